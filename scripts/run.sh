#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
cmake --build build/release --target qor amp-sim
exec build/release/app/shell/qor "$@"
