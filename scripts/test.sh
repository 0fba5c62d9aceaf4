#!/usr/bin/env bash
# Builds and runs every test suite, set-up first. Each suite runs even when an earlier one
# failed; the end lists every suite that failed, and the exit status is non-zero if any did.
#
#   JOBS=N scripts/test.sh   build and test with N jobs (default: every core)
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test || exit

jobs=${JOBS:-$(nproc)}
# The window's tests need a display: a virtual one when there is none.
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1920x1200x24")

# build DIR CMAKE-ARGS...: configures and builds the build folder DIR.
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

# ctest_in DIR CTEST-ARGS...: runs the tests of DIR. A test that needs a fixed TCP port is
# skipped, with a line naming the port, while another program holds that port.
fixed_port_tests=(8455:remote_clients_Port8455)
ctest_in() {
  local dir=$1 skip=() entry
  shift
  for entry in "${fixed_port_tests[@]}"; do
    if ! port_free "${entry%%:*}"; then
      echo "test: SKIP ${entry#*:}: TCP port ${entry%%:*} is taken by another program" >&2
      skip+=("${entry#*:}")
    fi
  done
  local exclude=()
  ((${#skip[@]})) && exclude=(-E "^($(IFS='|'; echo "${skip[*]}"))\$")
  "${display[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 \
    "${exclude[@]}" "$@"
}

# build_and_ctest DIR CMAKE-ARGS... [-- CTEST-ARGS...]: builds DIR, then runs its tests.
build_and_ctest() {
  local dir=$1 cmake_args=()
  shift
  while (($#)) && [ "$1" != -- ]; do
    cmake_args+=("$1")
    shift
  done
  (($#)) && shift
  build "$dir" "${cmake_args[@]}" && ctest_in "$dir" "$@"
}

# port_free PORT: whether a TCP server could listen on PORT on every address now.
port_free() {
  python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("0.0.0.0", int(sys.argv[1])))
    s.listen()
except OSError:
    sys.exit(1)
EOF
}

# The fuzz targets, which the sanitizer build's tests run for a bounded time.
suite_fuzz_build() {
  build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DQOR_FUZZ=ON -DQOR_TESTS=OFF -DQOR_BENCH=OFF -DQOR_SHELL=OFF
}

# The sanitizer build with warnings as errors: every CTest test (the window under Xvfb, the
# remote server against a real WebSocket client, the fuzz targets).
suite_tests() {
  build_and_ctest build/test -DCMAKE_BUILD_TYPE=Debug -DQOR_WERROR=ON -DQOR_SANITIZE=ON \
    -DQOR_FUZZ_BUILD_DIR="$PWD/build/fuzz"
}

# The release build installed into a temporary folder, its Debian package, the installed
# program's window.
suite_install() {
  build build/release -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF -DQOR_BENCH=OFF &&
    "${display[@]}" packaging/tests/install_test.sh build/release
}

# The page: its lint, then the page in Debian's Chromium, against the page files themselves.
suite_page() { (cd ui && npm test); }

# ThreadSanitizer: a build of its own, with clang (the quicker build here), of every test that
# runs threads: the CTest label "threads" (a test that starts a thread without it fails in
# the sanitizer build).
suite_tsan() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DQOR_WERROR=ON -DQOR_TSAN=ON -DQOR_BENCH=OFF -DQOR_SHELL=OFF >/dev/null &&
    cmake --build build/tsan -j "$jobs" --target qor_threaded_tests &&
    ctest_in build/tsan -L '^threads$'
}

# name, then the command that runs the suite (a function above or a program, with its
# arguments split at spaces); one more suite is one more line.
suites=(
  "format     scripts/format-check.sh"
  "fuzz-build suite_fuzz_build"
  "tests      suite_tests"
  "install    suite_install"
  "tsan       suite_tsan"
  "page       suite_page"
)

failed=()
for entry in "${suites[@]}"; do
  read -r name rest <<<"$entry"
  read -ra command <<<"$rest"
  echo "test: ==== $name" >&2
  # Each suite in a subshell of its own that stops at its first failing command.
  (
    set -e
    "${command[@]}"
  )
  status=$?
  ((status == 0)) || failed+=("$name (exit $status)")
done

if ((${#failed[@]})); then
  echo "test: FAILED suites: ${failed[*]}" >&2
  exit 1
fi
echo "test: every suite passed" >&2
