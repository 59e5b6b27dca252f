#!/usr/bin/env bash
# Sets up the machine, builds, and starts the tool.
#
#   scripts/run.sh                  the tool alone, for real controllers
#   scripts/run.sh --demo [std]     the tool with a simulated controller on COM1, standard protocol
#   scripts/run.sh --demo modbus    the same with the simulator answering Modbus RTU
#
# In a demo, KESTRAVON_SIM_ARGS passes further options to the simulator, for example
# KESTRAVON_SIM_ARGS="--fault bad-check". Other arguments go to the tool.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KESTRAVON_BUILD_DIR="${KESTRAVON_BUILD_DIR:-$here/build}"

demo=""
if [ "${1:-}" = "--demo" ]; then
    shift
    demo="std"
    if [ "${1:-}" = "std" ] || [ "${1:-}" = "modbus" ]; then
        demo="$1"
        shift
    fi
fi

"$here/scripts/setup.sh" run
app="$KESTRAVON_BUILD_DIR/src/ui/kestravon_tester"
if [ ! -x "$app" ]; then
    echo "The program is not built yet." >&2
    exit 1
fi
if [ -z "$demo" ]; then
    exec "$app" "$@"
fi

sim="$KESTRAVON_BUILD_DIR/tools/kestravon_sim"
read -r -a sim_args <<<"${KESTRAVON_SIM_ARGS:-}"
# The simulator prints the device to open as its first line on stdout and logs every frame on stderr.
coproc SIM { exec "$sim" --protocol "$demo" "${sim_args[@]}"; }
# shellcheck disable=SC2153 # SIM_PID is set by coproc
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
line=""
read -r -t 10 line <&"${SIM[0]}" || true
case "$line" in
KESTRAVON_SIM_PORT=*) ;;
*)
    echo "The simulator did not start." >&2
    exit 1
    ;;
esac
export KESTRAVON_COM1="${line#KESTRAVON_SIM_PORT=}"
echo "Demo: COM1 is a simulated controller ($demo protocol) at $KESTRAVON_COM1." >&2
# The tool starts with the standard protocol chosen, whatever the simulator speaks.
if [ "$demo" = modbus ]; then
    echo "Demo: choose \"MODBUS RTU\" on the 通信参数设定 page before opening COM1." >&2
fi
"$app" "$@"
