#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz, replays their committed corpora and fuzzes each
# target in turn (CTest label fuzz), one fuzzer process at a time.
#
#   scripts/fuzz.sh                 every target for 20 s, as the test command does
#   scripts/fuzz.sh 600             every target for 600 s
#   scripts/fuzz.sh 600 fuzz_std_receiver
#
# Inputs found along the way stay in build-fuzz/fuzz/corpus/<target> and are used again by the next run;
# a crashing input is written to build-fuzz/fuzz/artifacts/<target>/. KESTRAVON_FUZZ_BUILD_DIR names another
# build folder. Expects the packages of setup.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
only="${2:-}"
build="${KESTRAVON_FUZZ_BUILD_DIR:-$here/build-fuzz}"
jobs="${KESTRAVON_JOBS:-$(nproc)}"

# Line tables only: a crash's stack needs no more, and the build is quicker.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DKESTRAVON_BUILD_GUI=OFF -DKESTRAVON_BUILD_FUZZ=ON -DKESTRAVON_FUZZ_SECONDS="$seconds" >/dev/null
start=$SECONDS
cmake --build "$build" -j"$jobs" --target fuzz_targets
echo "== fuzz targets build: $((SECONDS - start)) s"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$build"
start=$SECONDS
# -j1: each target runs alone, so that a run gets the time it is given.
ctest --output-on-failure -j1 -L fuzz ${only:+-R "^${only}_"}
echo "== fuzz runs: $((SECONDS - start)) s"
