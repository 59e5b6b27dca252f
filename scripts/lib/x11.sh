# shellcheck shell=bash
# Sourced by the scripts that drive a program's window as a user does: a virtual X display (Xvfb) without a
# window manager, windows found by their title (xdotool), clicks and keys, photographs (ImageMagick).
# The caller defines fail MESSAGE, which reports and ends the script.
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

x11_screen_pid=""
x11_layout=""

# Starts a virtual screen of GEOMETRY (WIDTHxHEIGHTxDEPTH) and points DISPLAY at it; FOLDER takes the file
# through which Xvfb names its display.
start_virtual_screen() {
    local number="$2/display"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 3>"$number" &
    x11_screen_pid=$!
    wait_until 10 test -s "$number" || fail "Xvfb did not start"
    DISPLAY=":$(head -n 1 "$number")"
    export DISPLAY
}
stop_virtual_screen() {
    [ -z "$x11_screen_pid" ] || kill "$x11_screen_pid" 2>/dev/null || true
    x11_screen_pid=""
}

# The first window whose title matches PATTERN (an extended regular expression); nothing when there is none.
window_named() {
    xdotool search --name "$1" 2>/dev/null | head -n 1 || true
}
window_shown() {
    [ -n "$(window_named "$1")" ]
}
window_gone() {
    ! window_shown "$1"
}
# Waits up to SECONDS for a window titled PATTERN; fails with MESSAGE when none appears.
await_window() {
    wait_until "$2" window_shown "$1" || fail "$3"
}
# Waits up to SECONDS for the windows titled PATTERN to close; no failure when they stay.
await_no_window() {
    wait_until "$2" window_gone "$1" || true
}
# The geometry of the window titled PATTERN as shell assignments: X=, Y=, WIDTH=, HEIGHT=.
window_geometry() {
    local window
    window="$(window_named "$1")"
    [ -n "$window" ] || fail "no window titled $1"
    xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)='
}
window_width() {
    window_geometry "$1" | sed -n 's/^WIDTH=//p'
}
# Writes the part of the screen that the window titled PATTERN covers to the PNG file FILE.
photograph_window() {
    local X Y WIDTH HEIGHT geometry
    geometry="$(window_geometry "$1")"
    eval "$geometry"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# Where the controls lie: a file of one control a line, "NAME X Y" in screen pixels.
use_layout() {
    x11_layout="$1"
}
# Clicks control NAME of the layout.
click() {
    local xy
    xy="$(awk -v n="$1" '$1 == n { print $2, $3 }' "$x11_layout")"
    [ -n "$xy" ] || fail "no place for $1 in the layout"
    # shellcheck disable=SC2086 # two numbers
    xdotool mousemove $xy click 1
    sleep 0.4
}
# Clicks edit NAME of the layout, empties it and types TEXT.
type_into() {
    click "$1"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 60 "$2"
    sleep 0.2
}
# Presses KEYs (xdotool's names) in the window that has the focus.
press_keys() {
    xdotool key "$@"
    sleep 0.4
}
