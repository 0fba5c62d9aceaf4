#!/usr/bin/env bash
# run-fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS: runs a libFuzzer target for a bounded time;
# new inputs go to WORK_DIR, the seeds are only read. Fails on any crash or sanitizer report.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work"
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work" "$seeds"
