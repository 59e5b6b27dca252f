#!/usr/bin/env bash
# The long builds' progress: a fake Ninja output of 250 steps through build_progress must report steps 100,
# 200 and the last one, with the elapsed time, and an error line, all on standard error and nothing on
# standard output (which callers capture with $(…)).
set -euo pipefail
source "$1/scripts/lib/build-progress.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
{
    for i in $(seq 1 250); do
        printf '[%d/250] Building CXX object src/part%d.cpp.obj\n' "$i" "$i"
        # A second passes between steps 150 and 151, so the time at step 200 and at the end is at least 1 s.
        if [ "$i" -eq 150 ]; then
            sleep 1
        fi
        if [ "$i" -eq 120 ]; then
            printf 'src/part120.cpp:3:1: error: expected declaration\nFAILED: src/part120.cpp.obj\n'
        fi
    done
} | build_progress fake 100 >"$scratch/out" 2>"$scratch/err"
expected='fake: step 100 of 250, 0 min 0[0-9] s
src/part120.cpp:3:1: error: expected declaration
FAILED: src/part120.cpp.obj
fake: step 200 of 250, 0 min 0[1-9] s
fake: step 250 of 250, 0 min 0[1-9] s'
status=0
if [ -s "$scratch/out" ]; then
    echo "standard output is not empty:"
    cat "$scratch/out"
    status=1
fi
# shellcheck disable=SC2053 # the expected text is a pattern (the seconds)
if [[ "$(cat "$scratch/err")" != $expected ]]; then
    echo "standard error:"
    cat "$scratch/err"
    status=1
fi
exit "$status"
