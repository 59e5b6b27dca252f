#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and runs
# it (the fuzz targets have their own script, fuzz.sh), then builds the serial tests and the end-to-end
# tests with ThreadSanitizer in build-tsan and runs those. Any finding fails the script.
#
#   scripts/sanitizers.sh          both
#   scripts/sanitizers.sh asan     only AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/sanitizers.sh tsan     only ThreadSanitizer
#
# Expects the packages of setup.sh to be installed. KESTRAVON_JOBS sets the parallelism (default: the number of processors).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KESTRAVON_JOBS:-$(nproc)}"
which="${1:-all}"

export QT_QPA_PLATFORM=offscreen
# Stop at the first report, so that a finding fails its test instead of scrolling past.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure() { # folder, flags
    cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRAVON_BUILD_FUZZ=OFF \
        -DCMAKE_CXX_FLAGS="$2" -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" >/dev/null
}

timed() { # label, command...
    local label="$1" start=$SECONDS
    shift
    "$@"
    echo "== $label: $((SECONDS - start)) s"
}

run_asan() {
    local build="$here/build-asan"
    configure "$build" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    timed "asan+ubsan build" cmake --build "$build" -j"$jobs"
    (cd "$build" && timed "asan+ubsan tests" ctest --output-on-failure -j"$jobs" --timeout 600 -LE fuzz)
}

run_tsan() {
    local build="$here/build-tsan"
    configure "$build" "-fsanitize=thread -fno-omit-frame-pointer"
    # Only the executables of the threaded tests: the serial port with its monitor thread, and the
    # end-to-end tests once they exist.
    local targets
    targets=$(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*\(serial\|e2e\)[A-Za-z0-9_]*_tests\?\): .*/\1/p')
    [ -n "$targets" ] || { echo "no serial or e2e test targets found" >&2; exit 1; }
    # shellcheck disable=SC2086
    timed "tsan build" cmake --build "$build" -j"$jobs" --target $targets
    (cd "$build" && timed "tsan tests" ctest --output-on-failure -j"$jobs" --timeout 600 -L 'serial|e2e')
}

case "$which" in
asan) run_asan ;;
tsan) run_tsan ;;
all) run_asan && run_tsan ;;
*) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
