#!/usr/bin/env bash
# Installs what building needs (only what is missing), builds the release build and starts the
# program with the arguments given. `scripts/run.sh --package` builds the Debian package
# instead and names its file.
#
#   JOBS=N scripts/run.sh   build with N jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
jobs=${JOBS:-$(nproc)}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
if [ "${1:-}" = --package ]; then
  cmake --build build/release -j "$jobs" --target package
  exit
fi
cmake --build build/release -j "$jobs" --target qor amp-sim
exec build/release/app/shell/qor "$@"
