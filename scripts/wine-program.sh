#!/usr/bin/env bash
# The Windows program from its zip, under Wine on a virtual X display, talking over COM1 to the controller
# simulator on Linux, in both protocols: the way a technician uses it on a Windows PC.
#
#   scripts/wine-program.sh [--screenshot-dir DIR]
#
# 1. Makes the zip (scripts/make-win64-zip.sh; the first time on a machine that builds Qt for Windows) and
#    unpacks it into a scratch folder.
# 2. The window's road test (tests/wine_program), put into the unpacked folder so that it loads the zip's
#    DLLs, plugins and texts: for each protocol, with COM1 pointed at a fresh simulator's pseudo-terminal,
#    it opens COM1 on the port page, sends a read and checks the frame, the counters, the receive display
#    and the values 500, HHHH, LLLL and -5.
# 3. The program itself, kestravon_tester.exe from the zip: real clicks and keys into its window (xdotool),
#    where the road test says its controls lie: open COM1, a standard read, then close, Modbus RTU, open
#    and a Modbus read. The simulator's log must show each request and its answer; the window is
#    photographed after each read (with --screenshot-dir, the standard read goes to DIR/main_window_wine.png).
# 4. kestravon_run.exe from the zip, started by `wine cmd /c` as from a command prompt, runs the example plan
#    against the simulator on COM1 (exit status 0), and the plan with one expectation changed (exit status 1).
#
# Quiet but for one line per step; anything that fails prints what it saw and ends the script with 1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shots=""
if [ "${1:-}" = "--screenshot-dir" ]; then
    shots="$(cd "$2" && pwd)"
fi
say() { printf 'wine-program: %s\n' "$*" >&2; }

packages=(wine wine64 xvfb xauth xdotool imagemagick fonts-wqy-zenhei fonts-arphic-ukai python3)
source "$here/scripts/lib/packages.sh"
install_missing_packages "${packages[@]}"

# The Linux simulator, from the native build.
native="${KESTRAVON_BUILD_DIR:-$here/build}"
if [ ! -x "$native/tools/kestravon_sim" ]; then
    cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$native" -j"$(nproc)" --target kestravon_sim >/dev/null
fi
sim="$native/tools/kestravon_sim"

zip="$("$here/scripts/make-win64-zip.sh" | tail -n 1)"
win="${KESTRAVON_WIN64_GUI_BUILD_DIR:-$here/build-win64-gui}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kestravon-wine-program.XXXXXX")"
sim_pid=""
app_pid=""
xvfb_pid=""
finish() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT
fail() {
    say "FAILED: $*"
    exit 1
}

cmake -E chdir "$scratch" cmake -E tar xf "$zip"
app_dir="$(find "$scratch" -maxdepth 1 -type d -name 'kestravon-tester-*-win64' | head -n 1)"
[ -x "$app_dir/kestravon_tester.exe" ] || fail "no kestravon_tester.exe in $zip"
# The road test and the one DLL it needs besides the program's; the program itself never loads Qt6Test.dll.
cp "$win/tests/wine_program/wine_program_test.exe" "${KESTRAVON_QT_WIN64:-/opt/kestravon-qt6-win64}/bin/Qt6Test.dll" \
    "$app_dir/"
say "unpacked $(basename "$zip") into $app_dir"

# A virtual screen of a common office size, with no window manager: Wine draws the window frames itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 3>"$scratch/display" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$scratch/display")"

export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One wine server for the whole run: Wine's mount manager would point com1 back at /dev/ttyS0 at the start of
# a new session.
wineserver -p >/dev/null 2>&1
timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot did not finish"
# Text drawn as on a Windows installation of today: smoothed (ClearType), which the dialogs' CJK faces need
# at their size; Wine's own default is unsmoothed text, which drops strokes of small CJK characters.
cat >"$scratch/fonts.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Desktop]
"FontSmoothing"="2"
"FontSmoothingType"=dword:00000002
"FontSmoothingGamma"=dword:00000578
"FontSmoothingOrientation"=dword:00000001

EOF
timeout 60 wine regedit /S "$scratch/fonts.reg" >/dev/null 2>&1 || fail "regedit did not take the font settings"
rm -f "$WINEPREFIX"/dosdevices/com*

# Starts the simulator for protocol $1 on a new pseudo-terminal and points COM1 at it.
start_sim() {
    [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }
    : >"$scratch/sim-$1.log"
    "$sim" --protocol "$1" >"$scratch/sim-$1.out" 2>>"$scratch/sim-$1.log" &
    sim_pid=$!
    for _ in $(seq 100); do
        grep -q '^KESTRAVON_SIM_PORT=' "$scratch/sim-$1.out" 2>/dev/null && break
        sleep 0.1
    done
    local port
    port="$(sed -n 's/^KESTRAVON_SIM_PORT=//p' "$scratch/sim-$1.out")"
    [ -n "$port" ] || fail "the simulator ($1) did not start"
    ln -sfn "$port" "$WINEPREFIX/dosdevices/com1"
}

# 2. The road test, once per protocol; the first run also writes where the controls lie.
layout="$scratch/layout.txt"
for protocol in std modbus; do
    start_sim "$protocol"
    result="$scratch/road-$protocol.txt"
    if ! (cd "$app_dir" && KESTRAVON_ROAD_PROTOCOL="$protocol" KESTRAVON_LAYOUT_OUT="$(winepath -w "$layout")" \
        timeout 180 wine wine_program_test.exe -o "$(winepath -w "$result"),txt" >"$scratch/road.log" 2>&1); then
        cat "$result" "$scratch/road.log" >&2 || true
        echo "simulator log:" >&2
        cat "$scratch/sim-$protocol.log" >&2
        fail "the road test ($protocol) under Wine"
    fi
    say "road test ($protocol): $(grep -E '^Totals:' "$result" | tr -d '\r')"
    grep -E 'QINFO.*(sent|received|values):' "$result" | sed 's/^.*: \(sent\|received\|values\)/  \1/' |
        tr -d '\r' >&2
done
[ -s "$layout" ] || fail "the road test wrote no layout"

# 3. The program from the zip, clicked and typed into as a technician does.
at() { awk -v n="$1" '$1 == n { print $2, $3 }' "$layout"; }
click() {
    local xy
    xy="$(at "$1")"
    [ -n "$xy" ] || fail "no place for $1 in the layout"
    # shellcheck disable=SC2086 # two numbers
    xdotool mousemove $xy click 1
    sleep 0.4
}
type_into() {
    click "$1"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 60 "$2"
    sleep 0.2
}
# Waits until the simulator has logged `count` answers ("tx:" lines); prints the log when it does not.
await_answers() {
    for _ in $(seq 100); do
        [ "$(grep -c '^tx:' "$scratch/sim-$1.log")" -ge "$2" ] && return 0
        sleep 0.1
    done
    cat "$scratch/sim-$1.log" >&2
    fail "the simulator ($1) logged no answer from the program's request"
}
expect_request() {
    grep -qE "^rx: $2 ?\$" "$scratch/sim-$1.log" || { cat "$scratch/sim-$1.log" >&2; fail "the simulator ($1) did not receive $2"; }
}
shoot() {
    local window
    window="$(xdotool search --name '日本KESTRAVON温控器通信功能测试软件' | head -n 1)"
    [ -n "$window" ] || fail "no window of the program to photograph"
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

start_sim std
(cd "$app_dir" && exec wine kestravon_tester.exe >"$scratch/app.log" 2>&1) &
app_pid=$!
for _ in $(seq 300); do
    xdotool search --name '日本KESTRAVON温控器通信功能测试软件' >/dev/null 2>&1 && break
    sleep 0.1
done
xdotool search --name '日本KESTRAVON温控器通信功能测试软件' >/dev/null 2>&1 || fail "the program's window did not appear"
sleep 2
say "kestravon_tester.exe started from the zip"

click port_open
click tab1
click std_read
type_into std_1017 1
type_into std_1020 1
type_into std_1031 0100
type_into std_1032 3
click std_send
await_answers std 1
expect_request std "02 30 31 31 52 30 31 30 30 33 03 44 44 0d"
sleep 1
shoot "$scratch/std.png"
say "standard read from the program: request and answer on the line"

# Modbus RTU: close COM1, choose the protocol and no parity, open COM1 on a Modbus simulator.
click tab0
click port_open
start_sim modbus
click port_protocol_modbus
click port_parity
xdotool key Home Return
sleep 0.4
click port_open
click tab2
type_into modbus_1018 1
type_into modbus_1021 03
type_into modbus_1049 0100
type_into modbus_1061 4
click modbus_send
await_answers modbus 1
expect_request modbus "01 03 01 00 00 04 45 f5"
sleep 1
shoot "$scratch/modbus.png"
say "Modbus RTU read from the program: request and answer on the line"

# 4. kestravon_run.exe from the zip, from a command prompt: the example plan passes (exit status 0), and the
#    same plan with one expectation the simulator does not meet fails (exit status 1).
run_plan() {
    local status=0
    (cd "$app_dir" && timeout 120 wine cmd /c kestravon_run.exe "$(winepath -w "$1")" --port COM1 \
        --serial WINE-1 --report "$(winepath -w "$scratch/reports")" >"$scratch/run.log" 2>&1) || status=$?
    tr -d '\r' <"$scratch/run.log" >"$scratch/run.txt"
    if [ "$status" -ne "$2" ] || ! grep -q "^$3: " "$scratch/run.txt"; then
        cat "$scratch/run.txt" "$scratch/sim-std.log" >&2
        fail "kestravon_run.exe $(basename "$1"): exit status $status, expected $2 and $3"
    fi
    say "kestravon_run.exe $(basename "$1"): exit status $status, $(grep "^$3: " "$scratch/run.txt")"
}
start_sim std
cp "$here/examples/standard.toml" "$scratch/standard.toml"
sed 's/^expect = "400..600" /expect = "501..600" /' "$here/examples/standard.toml" >"$scratch/failing.toml"
run_plan "$scratch/standard.toml" 0 PASSED
run_plan "$scratch/failing.toml" 1 FAILED
grep -q ' FAIL ' "$scratch/run.txt" || fail "the failing plan names no failed step"
[ "$(find "$scratch/reports" -name report.html | wc -l)" -eq 2 ] || fail "kestravon_run.exe wrote no reports"

if [ -n "$shots" ]; then
    cp "$scratch/std.png" "$shots/main_window_wine.png"
    cp "$scratch/modbus.png" "$shots/page_modbus_rtu_wine.png"
    say "screenshots in $shots"
fi
say "passed"
