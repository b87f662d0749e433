#!/usr/bin/env bash
# Installs what is missing, builds Kavo and runs the whole test suite on an X server of its own:
# once in a plain build (and each test binary once more as one whole process), once with
# AddressSanitizer and UndefinedBehaviorSanitizer, and once with ThreadSanitizer. Warnings are errors in
# every build.
set -euo pipefail
KAVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KAVO_ROOT/scripts/dependencies.sh"
JOBS=$(nproc)
# An X server resets when its last client disconnects, and refuses the clients that connect while it
# does: between two window tests ctest may run only tests without a display, and the next window test
# would then find no server (XOpenDisplay answering null). -noreset keeps the server up all the run.
XVFB_ARGS="-screen 0 1280x1024x24 -noreset"

kavo_install_dependencies

run_suite() {
  local dir=$1
  shift
  (cd "$dir" && xvfb-run -a -s "$XVFB_ARGS" ctest --output-on-failure --parallel "$JOBS" "$@")
}

# Each test binary once more as one process on the X server (so without the Headless suites, which ctest
# runs with no display), in an empty working directory that must stay empty, with the environment ctest
# gives the Vulkan tests (synchronization validation), read from the build's cache.
run_whole_binaries() {
  local binary work vulkan_environment
  vulkan_environment=$(sed -n 's/^KAVO_VULKAN_TEST_ENVIRONMENT:INTERNAL=//p' "$1/CMakeCache.txt")
  [ -n "$vulkan_environment" ] || { echo "no KAVO_VULKAN_TEST_ENVIRONMENT in $1/CMakeCache.txt"; exit 1; }
  for binary in $(find "$1/tests" -name 'kavo_*_tests' -type f -executable | sort); do
    work=$(mktemp -d)
    (cd "$work" && env "$vulkan_environment" \
       xvfb-run -a -s "$XVFB_ARGS" "$binary" --gtest_brief=1 "--gtest_filter=-Headless.*")
    [ -z "$(ls -A "$work")" ] || { echo "$binary left files in its working directory"; exit 1; }
    rm -rf "$work"
  done
}

echo "== plain build"
kavo_build "$KAVO_ROOT/build" -DKAVO_BUILD_TESTS=ON
run_suite "$KAVO_ROOT/build"
"$KAVO_ROOT/scripts/check-install.sh" "$KAVO_ROOT/build"
run_whole_binaries "$KAVO_ROOT/build"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
kavo_build "$KAVO_ROOT/build-asan" -DKAVO_BUILD_TESTS=ON -DKAVO_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$KAVO_ROOT/tests/sanitizers/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$KAVO_ROOT/build-asan"

echo "== ThreadSanitizer"
kavo_build "$KAVO_ROOT/build-tsan" -DKAVO_BUILD_TESTS=ON -DKAVO_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$KAVO_ROOT/tests/sanitizers/tsan.supp \
  run_suite "$KAVO_ROOT/build-tsan"
