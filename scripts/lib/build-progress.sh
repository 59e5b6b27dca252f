# shellcheck shell=bash
# Sourced by the scripts: follows a Ninja build's output on standard input and reports on standard error, so
# that a caller's $(…) capturing standard output still lets it through.
#   ... | build_progress NAME STEP
# Prints "NAME: step N of TOTAL, M min S s" every STEP steps and at the last step, with the time since the
# function started, and passes error lines (compiler errors, FAILED:) through as they come.
build_progress() {
    local name="$1" every="$2" start=$SECONDS line step total
    while IFS= read -r line; do
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
            step=${BASH_REMATCH[1]}
            total=${BASH_REMATCH[2]}
            if ((step % every == 0 || step == total)); then
                printf '%s: step %d of %d, %d min %02d s\n' "$name" "$step" "$total" \
                    $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)) >&2
            fi
        elif [[ $line == *error:* || $line == FAILED:* ]]; then
            printf '%s\n' "$line" >&2
        fi
    done
}
