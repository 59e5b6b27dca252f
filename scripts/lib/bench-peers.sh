# shellcheck shell=bash
# Sourced by scripts/bench.sh: the line-rate CPU of the tool beside a plain serial terminal's, in the same
# run. On one virtual X screen (Xvfb), one after the other: the tool's window taking the line-rate stream
# (kestravon_bench_ui linecpu on Qt's xcb platform), then GtkTerm's text view taking the same stream on a
# pseudo-terminal for the same seconds (kestravon_bench_ui linepeer). Each gives its own CPU and the X
# server's over those seconds, since the X server does their drawing. (mbpoll's round trip is measured by
# kestravon_bench_ui modbus itself, beside libmodbus's.)
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"

# How many times the two take turns (KESTRAVON_PEER_ROUNDS); the table gives the mean of each figure.
peer_rounds="${KESTRAVON_PEER_ROUNDS:-3}"

# measure_beside_peers KESTRAVON_BENCH_UI: runs the two in turn with bench.sh's run, as "xcb_" and
# "gtkterm_"; a peer that is missing or does not start leaves its rows n/a and the bench goes on. In a
# subshell of its own: its screen ends with it, whatever happens.
measure_beside_peers() (
    local bench_ui="$1" folder gtkterm="" round
    fail() {
        echo "peers: $*" >&2
        exit 0
    }
    folder="$(mktemp -d)"
    trap 'stop_virtual_screen; rm -rf "$folder"' EXIT
    command -v Xvfb >/dev/null || fail "Xvfb is not installed: the rows on an X server say n/a"
    start_virtual_screen 1280x1024x24 "$folder"
    export KESTRAVON_BENCH_X_PID="$x11_screen_pid"

    gtkterm="$(command -v gtkterm)" || echo "peers: GtkTerm is not installed (Debian gtkterm): its row says n/a" >&2
    # Without a configuration of its own GtkTerm writes one and says so in a box that waits for a click: it
    # gets one in a home folder of its own (its font is the one setting it cannot do without).
    mkdir -p "$folder/home/.config"
    printf '[default]\nfont\t= "Monospace 12"\n' >"$folder/home/.config/.gtktermrc"
    for ((round = 1; round <= peer_rounds; round++)); do
        prefix=xcb_ QT_QPA_PLATFORM=xcb run "$bench_ui" linecpu
        [ -z "$gtkterm" ] || prefix=gtkterm_ run "$bench_ui" linepeer /usr/bin/env HOME="$folder/home" "$gtkterm" \
            --disable-port-lock --port '{port}' --speed 38400
    done
)
