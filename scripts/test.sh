#!/usr/bin/env bash
# Builds and runs every test: the form of the C++ files, the sanitizer build with warnings as
# errors, the fuzz targets for a bounded time, the page's lint and tests. Set-up first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format-check.sh

jobs=$(nproc)
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DQOR_FUZZ=ON -DQOR_TESTS=OFF -DQOR_BENCH=OFF -DQOR_SHELL=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQOR_WERROR=ON -DQOR_SANITIZE=ON -DQOR_FUZZ_BUILD_DIR="$PWD/build/fuzz" >/dev/null
cmake --build build/test -j "$jobs"
# The window's tests need a display: a virtual one when there is none.
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1920x1200x24")
"${display[@]}" ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 900

# The page: its lint, then the page in Debian's Chromium, against the page files themselves.
(cd ui && npm test)

# ThreadSanitizer: a build of its own, with clang (the quicker build here), of the threaded
# tests only: the platform's threads, the sessions, the command executor, the remote server.
tsan_tests=(platform_channel_test platform_event_sink_test platform_guarded_test
  platform_wakeup_test platform_worker_pool_test session_jobs_test session_worker_test
  commands_dispatcher_test remote_event_hub_test remote_remote_server_test
  remote_tablet_requests_test)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DQOR_WERROR=ON -DQOR_TSAN=ON -DQOR_BENCH=OFF -DQOR_SHELL=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 900 \
  -L "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
