# shellcheck shell=bash
# Sourced by the scripts: the one way they wait for something to happen.
#   wait_until [--every PAUSE] SECONDS COMMAND [ARGUMENT...]
# Runs COMMAND until it succeeds, every PAUSE seconds (0.1 unless given), for up to SECONDS, and once more at
# the end; succeeds as soon as COMMAND does, fails when it never did. COMMAND is a command or a function,
# never a string to evaluate.
wait_until() {
    local pause=0.1 tries i
    if [ "$1" = "--every" ]; then
        pause="$2"
        shift 2
    fi
    tries="$(awk -v seconds="$1" -v pause="$pause" 'BEGIN { print int(seconds / pause + 0.5) }')"
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep "$pause"
    done
    "$@"
}
