# shellcheck shell=bash
# Sourced by the scripts that drive a program against the controller simulator (kestravon_sim) on a new
# pseudo-terminal, one simulator at a time, each protocol with a log of its frames ("rx: ..." and "tx: ..."
# lines). The caller defines fail MESSAGE, which reports and ends the script.
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

sim_program=""
sim_folder=""
sim_pid=""
sim_port=""

# The simulator program to run, and the FOLDER that takes its output and logs.
use_simulator() {
    sim_program="$1"
    sim_folder="$2"
}
# The log of the frames of the simulator that speaks PROTOCOL (std or modbus).
sim_log() {
    printf '%s/sim-%s.log\n' "$sim_folder" "$1"
}
# Stops the simulator running, starts one for PROTOCOL with an empty log and sets sim_port to the end of
# its pseudo-terminal that a program opens.
start_simulator() {
    stop_simulator
    local out="$sim_folder/sim-$1.out"
    : >"$(sim_log "$1")"
    "$sim_program" --protocol "$1" >"$out" 2>>"$(sim_log "$1")" &
    sim_pid=$!
    wait_until 10 grep -q '^KESTRAVON_SIM_PORT=' "$out" 2>/dev/null || true
    sim_port="$(sed -n 's/^KESTRAVON_SIM_PORT=//p' "$out")"
    [ -n "$sim_port" ] || fail "the simulator ($1) did not start"
}
stop_simulator() {
    [ -z "$sim_pid" ] && return 0
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

sim_answered() {
    [ "$(grep -c '^tx:' "$(sim_log "$1")")" -ge "$2" ]
}
# Waits until the simulator of PROTOCOL has logged COUNT answers; prints its log when it does not.
await_answers() {
    wait_until 10 sim_answered "$1" "$2" && return 0
    cat "$(sim_log "$1")" >&2
    fail "the simulator ($1) logged no answer from the program's request"
}
# The simulator of PROTOCOL must have received the request BYTES ("02 30 ..."); prints its log when not.
expect_request() {
    grep -qE "^rx: $2 ?\$" "$(sim_log "$1")" || { cat "$(sim_log "$1")" >&2; fail "the simulator ($1) did not receive $2"; }
}
