#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing) and the
# page tests' npm packages. Runs as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # libraries
  libfmt-dev nlohmann-json3-dev libboost1.81-dev libbrotli-dev
  # desktop window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests, fuzzing, benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev
  # the form of the C++ files
  clang-format-19
  xvfb xauth
  # the remote server's tests: a real WebSocket client
  python3 python3-websockets
  # the page tests: Debian's browser, driven by playwright-core
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere with its own npm; Debian's packages only when it is absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tests' packages, installed again whenever the lockfile differs from the one they
# were installed from.
if [ -f ui/package-lock.json ] && ! cmp -s ui/package-lock.json ui/node_modules/.qor-installed-lock; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.qor-installed-lock)
fi
