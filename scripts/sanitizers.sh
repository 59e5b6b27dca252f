#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and runs
# it (the fuzz targets have their own script, fuzz.sh), then builds the serial tests and the end-to-end
# tests with ThreadSanitizer in build-tsan and runs those. Any finding fails the script.
#
#   scripts/sanitizers.sh          both
#   scripts/sanitizers.sh asan     only AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/sanitizers.sh tsan     only ThreadSanitizer
#
# Expects the packages of setup.sh to be installed. KESTRAVON_JOBS sets the parallelism (default: the number
# of processors).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KESTRAVON_JOBS:-$(nproc)}"
which="${1:-all}"

export QT_QPA_PLATFORM=offscreen
# Stop at the first report, so that a finding fails its test instead of scrolling past.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# A smaller quarantine than the default 256 MB: the stress tests bound how far resident memory may grow
# during a flood, and freed blocks held back for use-after-free detection would count against that bound.
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1:quarantine_size_mb=16"
# die_after_fork=0: the end-to-end tests start the simulator with QProcess, which forks the threaded test
# process and execs in the child; ThreadSanitizer cannot follow a thread start in such a child and would
# kill it, so the check stops at the fork. It is not a suppression: every report still fails the test.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"

# -g1: a finding's stack names functions, files and lines, which is all a report needs; full debug information
# (local variables for a debugger) makes each compile about a quarter slower and the links larger.
configure() { # folder, flags
    cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
        -DKESTRAVON_BUILD_FUZZ=OFF -DKESTRAVON_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$2" -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" >/dev/null
}

timed() { # label, command...; fails as the command does
    local label="$1" start=$SECONDS status=0
    shift
    "$@" || status=$?
    echo "== $label: $((SECONDS - start)) s"
    return "$status"
}

run_asan() {
    local build="$here/build-asan"
    configure "$build" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    timed "asan+ubsan build" cmake --build "$build" -j"$jobs"
    cd "$build"
    # The Windows serial tests are a mingw-w64 build run under Wine, the same binary as in the plain run:
    # nothing in them is sanitized, so running them again here would only add time.
    timed "asan+ubsan tests" ctest --output-on-failure -j"$jobs" --timeout 600 -LE 'fuzz|wine'
}

run_tsan() {
    local build="$here/build-tsan"
    configure "$build" "-fsanitize=thread -fno-omit-frame-pointer"
    # Only the executables of the threaded tests: the serial port with its monitor thread (its GoogleTest
    # cases are known to CTest only once built, so it is found by name) and the end-to-end tests, each an
    # executable named as its test.
    local all targets
    all=$(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p')
    targets=$(
        grep -x '[A-Za-z0-9_]*serial[A-Za-z0-9_]*_tests\?' <<<"$all" || true
        (cd "$build" && ctest -N -L e2e) | sed -n 's/^ *Test *#[0-9]*: *//p' | grep -Fx -f <(echo "$all") || true
    )
    [ -n "$targets" ] || { echo "no serial or e2e test targets found" >&2; exit 1; }
    # shellcheck disable=SC2086
    timed "tsan build" cmake --build "$build" -j"$jobs" --target $targets
    cd "$build"
    timed "tsan tests" ctest --output-on-failure -j"$jobs" --timeout 600 -L 'serial|e2e'
}

case "$which" in
asan) run_asan ;;
tsan) run_tsan ;;
all)
    run_asan
    run_tsan
    ;;
*) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
