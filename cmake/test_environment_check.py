#!/usr/bin/env python3
"""Every CTest test of a build folder runs with the sanitizers' options in its environment, as
`ctest --show-only=json-v1` lists them.

    test_environment_check.py CTEST BUILD_DIR VARIABLE...
"""
import json
import subprocess
import sys

ctest, build, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                         capture_output=True, text=True, check=True)
tests = json.loads(listing.stdout)["tests"]
failures = []
for test in tests:
    environment = next((p["value"] for p in test.get("properties", []) if p["name"] == "ENVIRONMENT"), [])
    given = {entry.split("=", 1)[0] for entry in environment}
    missing = [v for v in wanted if v not in given]
    if missing:
        failures.append(f"{test['name']}: no {', '.join(missing)} in its environment {environment}")
for f in failures:
    print("FAIL", f)
print(f"{len(tests)} tests, {len(failures)} without {' and '.join(wanted)}")
sys.exit(1 if failures or not tests else 0)
