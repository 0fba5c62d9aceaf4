#!/usr/bin/env bash
# Fails on every C++ file of the tree that is not in the form .clang-format describes, and
# names it; with --fix, puts the files in that form instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)

# The files git tracks; outside a checkout, the sources without the build output.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.hpp' '*.h'
else
  find . \( -path ./build -o -name node_modules \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0
fi | xargs -0 -r clang-format-19 --style=file "${mode[@]}"
