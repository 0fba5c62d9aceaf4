#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing), and for the
# tests the page tests' npm packages. Runs as root or through sudo.
#
#   scripts/setup.sh [SET...]   SET: build (what building and running the program needs),
#                               test (build, and what the test command needs; the default),
#                               icons (the tools of scripts/make-icons.sh only)
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # libraries
  libfmt-dev nlohmann-json3-dev libboost1.81-dev libbrotli-dev
  # desktop window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the GL renderer read at start
  libegl-dev libgles-dev
  # the Debian package: its dependencies read from the binary
  dpkg-dev file
)
test_packages=(
  # tests, fuzzing, benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev
  # the ThreadSanitizer build: a quicker linker, and a symbolizer for its reports
  lld llvm
  # the form of the C++ files
  clang-format-19
  xvfb xauth
  # the remote server's tests: a real WebSocket client
  python3 python3-websockets
  # the page tests: Debian's browser, driven by playwright-core
  chromium
  # the install and package test: validators, lintian, the window's properties, the icons'
  # pixels
  desktop-file-utils appstream lintian x11-utils python3-pil
)
icon_packages=(librsvg2-bin icoutils icnsutils)

sets=("$@")
((${#sets[@]})) || sets=(test)
packages=()
npm=false
for set in "${sets[@]}"; do
  case "$set" in
  build) packages+=("${build_packages[@]}") ;;
  test)
    packages+=("${build_packages[@]}" "${test_packages[@]}")
    npm=true
    ;;
  icons) packages+=("${icon_packages[@]}") ;;
  *)
    echo "setup: unknown set '$set' (build, test, icons)" >&2
    exit 2
    ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere with its own npm; Debian's packages only when it is absent.
if $npm; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  # Another apt may hold the lock for a while; wait for it rather than fail.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi

# The page tests' packages, installed again whenever the lockfile differs from the one they
# were installed from.
if $npm && [ -f ui/package-lock.json ] && ! cmp -s ui/package-lock.json ui/node_modules/.qor-installed-lock; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.qor-installed-lock)
fi
