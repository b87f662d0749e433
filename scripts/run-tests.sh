#!/usr/bin/env bash
# Installs what is missing, builds Kavo and runs the whole test suite on an X server of its own:
# once in a plain build, once with AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# tests once more with ThreadSanitizer. Warnings are errors in every build.
set -euo pipefail
KAVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KAVO_ROOT/scripts/dependencies.sh"
JOBS=$(nproc)

kavo_install_dependencies

# Tests that exercise threads; the ThreadSanitizer build runs these.
THREADED_TESTS='ObjectModel\.|JobQueue\.|StateTrackerCacheThreads\.|VrClient\.Threads|VulkanImplicitListThreads\.|VulkanVrSystem\.QueriesNeverCopyAHalfWrittenPose|OfflineShaderCompiler\.CompilesOnSeveralThreads'

run_suite() {
  local dir=$1
  shift
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$JOBS" "$@")
}

echo "== plain build"
kavo_build "$KAVO_ROOT/build" -DKAVO_BUILD_TESTS=ON
run_suite "$KAVO_ROOT/build"
"$KAVO_ROOT/scripts/check-install.sh" "$KAVO_ROOT/build"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
kavo_build "$KAVO_ROOT/build-asan" -DKAVO_BUILD_TESTS=ON -DKAVO_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$KAVO_ROOT/tests/sanitizers/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$KAVO_ROOT/build-asan"

echo "== ThreadSanitizer"
kavo_build "$KAVO_ROOT/build-tsan" -DKAVO_BUILD_TESTS=ON -DKAVO_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite "$KAVO_ROOT/build-tsan" -R "$THREADED_TESTS"
