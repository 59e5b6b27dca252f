#!/usr/bin/env bash
# Scans the simulated line of the scan's tests again and again, from the console and through the window's
# real clicks, and counts the runs that found exactly its instruments with their settings and nothing else.
#
#   scripts/scan-repeat.sh [RUNS]     20 runs of each unless given; needs a built tree (scripts/test.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRAVON_BUILD_DIR:-$here/build}"
runs="${1:-20}"
export QT_QPA_PLATFORM=offscreen
export XDG_DATA_HOME="$build/data"

tally() { # what, command...
    local what="$1" good=0
    shift
    for _ in $(seq "$runs"); do
        if "$@" >/dev/null 2>&1; then
            good=$((good + 1))
        fi
    done
    echo "$what: $good of $runs runs found exactly the line's instruments"
    [ "$good" -eq "$runs" ]
}
status=0
tally "console (kestravon_run --scan)" "$build/tests/run/run_plan_tests" \
    --gtest_filter=RunScan.FindsEveryInstrumentOnTheLineWithItsSettingsAndNothingElse || status=1
tally "window (clicks on 搜索仪表..., 开始搜索 and 使用)" "$build/tests/e2e/scan_test" \
    FindsEveryInstrumentAndUseReadsFromIt || status=1
exit "$status"
