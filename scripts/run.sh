#!/usr/bin/env bash
# Installs what building needs (only what is missing), builds the release build and starts the
# program. `scripts/run.sh --package` builds the Debian package instead and names its file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
if [ "${1:-}" = --package ]; then
  cmake --build build/release --target package
  exit
fi
cmake --build build/release --target qor amp-sim
exec build/release/app/shell/qor "$@"
