#!/usr/bin/env bash
# Sets up the machine, builds, and starts the tool.
#
#   scripts/run.sh                  the tool alone, for real controllers
#   scripts/run.sh --demo [std]     the tool with a simulated controller on COM1, standard protocol
#   scripts/run.sh --demo modbus    the same with the simulator answering Modbus RTU
#   scripts/run.sh --demo bus       COM1 a line with three instruments at settings of their own, to find
#                                   with "搜索仪表..."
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
    if [ "${1:-}" = "std" ] || [ "${1:-}" = "modbus" ] || [ "${1:-}" = "bus" ]; then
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
if [ "$demo" = bus ]; then
    protocol_args=(--instrument std:1:9600:E:7:1 --instrument modbus:17:19200:N:8:2
                   --instrument modbus:247:9600:O:8:1)
else
    protocol_args=(--protocol "$demo")
fi
coproc SIM { exec "$sim" "${protocol_args[@]}" "${sim_args[@]}"; }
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
if [ "$demo" = bus ]; then
    echo "Demo: COM1 is a simulated line of three instruments at $KESTRAVON_COM1; find them with \"搜索仪表...\"." >&2
else
    echo "Demo: COM1 is a simulated controller ($demo protocol) at $KESTRAVON_COM1." >&2
fi
# The tool starts with the standard protocol chosen, whatever the simulator speaks.
if [ "$demo" = modbus ]; then
    echo "Demo: choose \"MODBUS RTU\" on the 通信参数设定 page before opening COM1." >&2
fi
"$app" "$@"
