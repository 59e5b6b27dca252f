#!/usr/bin/env bash
# The Windows program from its zip and its setup program, under Wine on a virtual X display, talking over
# COM1 to the controller simulator on Linux, in both protocols: the way a technician uses it on a Windows PC.
#
#   scripts/wine-program.sh [--screenshot-dir DIR]
#
# 1. Makes the zip and the setup program (scripts/make-win64-zip.sh --setup; the first time on a machine
#    that builds Qt for Windows) and unpacks the zip into a scratch folder; a fresh Wine prefix.
# 2. The window's road test (tests/wine_program), put into the unpacked folder so that it loads the zip's
#    DLLs, plugins and texts: for each protocol, with COM1 pointed at a fresh simulator's pseudo-terminal,
#    it opens COM1 on the port page, sends a read and checks the frame, the counters, the receive display
#    and the values 500, HHHH, LLLL and -5.
# 3. The setup program, silently, for this user: the files of the zip in the user's programs folder, the
#    Start menu and desktop shortcuts, the entry in the list of installed programs (wine reg query).
# 4. The installed kestravon_tester.exe: real clicks and keys into its window (xdotool), where the road
#    test says its controls lie: open COM1, a standard read, then close, Modbus RTU, open and a Modbus read.
#    The simulator's log must show each request and its answer; the window is photographed after each read.
#    The session record of the run, in the Wine user's data folder, must hold both requests and their responses.
#    kestravon_run.exe from the unpacked zip, started by `wine cmd /c` as from a command prompt, runs the
#    example plan against the simulator on COM1 (exit status 0) and the plan with one expectation changed (1).
# 5. The silent uninstall: nothing of ours stays in the folder, the Start menu, the desktop or the registry,
#    while a folder of the user's own in the program's folder stays. Then for all users (as administrator,
#    which Wine's user is), installed twice to replace itself; the program started from there at 150 %
#    (144 DPI) must grow by half; uninstalled without a trace.
# With --screenshot-dir, the windows go to DIR: main_window_wine.png (standard read),
# page_modbus_rtu_wine.png, main_window_wine_144dpi.png and setup_wine.png (the setup program's first page,
# in Chinese).
#
# Quiet but for one line per step; anything that fails prints what it saw and ends the script with 1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shots=""
if [ "${1:-}" = "--screenshot-dir" ]; then
    shots="$(cd "$2" && pwd)"
fi
say() { printf 'wine-program: %s\n' "$*" >&2; }

packages=(wine wine64 xvfb xauth xdotool imagemagick fonts-wqy-zenhei fonts-arphic-ukai python3 locales)
source "$here/scripts/lib/packages.sh"
install_missing_packages "${packages[@]}"

# The Linux simulator, from the native build.
native="${KESTRAVON_BUILD_DIR:-$here/build}"
if [ ! -x "$native/tools/kestravon_sim" ]; then
    cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$native" -j"$(nproc)" --target kestravon_sim >/dev/null
fi
sim="$native/tools/kestravon_sim"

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

# The zip's path and the setup program's, one a line, in a file of ours; the builds' progress comes through.
"$here/scripts/make-win64-zip.sh" --setup --list "$scratch/made.txt" || fail "make-win64-zip.sh --setup failed"
mapfile -t made <"$scratch/made.txt"
zip="${made[0]:-}"
setup_exe="${made[1]:-}"
[ -f "$zip" ] && [ -f "$setup_exe" ] || fail "make-win64-zip.sh --setup made no zip and setup program: ${made[*]}"

cmake -E chdir "$scratch" cmake -E tar xf "$zip"
app_dir="$(find "$scratch" -maxdepth 1 -type d -name 'kestravon-tester-*-win64' | head -n 1)"
[ -x "$app_dir/kestravon_tester.exe" ] || fail "no kestravon_tester.exe in $zip"
zip_files="$(cd "$app_dir" && find . -type f | sort)"
# The road test and the one DLL it needs besides the program's; the program itself never loads Qt6Test.dll.
cp "$win/tests/wine_program/wine_program_test.exe" "${KESTRAVON_QT_WIN64:-/opt/kestravon-qt6-win64}/bin/Qt6Test.dll" \
    "$app_dir/"
say "unpacked $(basename "$zip") into $app_dir"

# A virtual screen of a common office size, with no window manager: Wine draws the window frames itself. At
# 150 % the window needs some 1,170 by 1,010 pixels.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 3>"$scratch/display" &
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
# No Mono or Gecko prompts, and no menu entries or desktop files of this machine's own for the shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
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
# Wine links the user's desktop to this machine's home folder; the prefix gets one of its own, so that the
# desktop shortcut stays in the prefix.
for desktop in "$WINEPREFIX"/drive_c/users/*/Desktop; do
    if [ -L "$desktop" ]; then
        rm "$desktop"
        mkdir "$desktop"
    fi
done
user_dir="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)"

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

# 3. The setup program, silently, for this user.
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\KESTRAVON Serial Tester'
version="$(basename "$zip" | sed -n 's/^kestravon-tester-\(.*\)-win64\.zip$/\1/p')"
# Value $2 of our entry in the list of installed programs of hive $1 (HKCU or HKLM); empty when there is none.
entry_value() {
    { wine reg query "$1\\$uninstall_key" /v "$2" 2>/dev/null || true; } | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# Silent install with the options $@; the program's folder is where the entry says it is.
install_silently() {
    timeout 120 wine "$setup_exe" /S "$@" >/dev/null 2>&1 || fail "the setup program ($*) failed"
}
# What an installation must show: the entry in hive $1, the folder under $2 holding the zip's files and the
# uninstaller, and the shortcuts in start menu folder $3 and desktop $4. Sets install_dir.
check_installed() {
    local location
    location="$(entry_value "$1" InstallLocation)"
    [ -n "$location" ] || fail "no entry in $1 for the installed program"
    [ "$location" = "$2\\KESTRAVON Serial Tester" ] || fail "installed into $location, not under $2"
    [ "$(entry_value "$1" DisplayVersion)" = "$version" ] || fail "the entry does not say version $version"
    [ "$(entry_value "$1" Publisher)" = "the KESTRAVON serial interface tester developers" ] ||
        fail "the entry names another publisher: $(entry_value "$1" Publisher)"
    [ $(($(entry_value "$1" EstimatedSize))) -gt 10000 ] || fail "the entry gives no size"
    entry_value "$1" UninstallString | grep -q 'uninstall.exe' || fail "the entry has no uninstaller"
    entry_value "$1" DisplayName | grep -q '(KESTRAVON Serial Tester)$' || fail "the entry has another name"
    install_dir="$(winepath -u "$location")"
    [ "$(cd "$install_dir" && find . -type f ! -name uninstall.exe | sort)" = "$zip_files" ] ||
        fail "the installed files differ from the zip's"
    [ -f "$install_dir/uninstall.exe" ] || fail "no uninstall.exe in $install_dir"
    ls "$3"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "no shortcut in the start menu ($3)"
    ls "$4"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "no shortcut on the desktop ($4)"
}
# Silent uninstall from folder $1; then nothing of ours is left there (but what $2 names), nor in hive $3,
# start menu folder $4 or desktop $5.
uninstall_silently() {
    timeout 60 wine "$1/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
    # The uninstaller runs on from a copy of itself in the temporary folder; the entry goes last.
    for _ in $(seq 120); do
        [ ! -e "$1/uninstall.exe" ] && [ -z "$(entry_value "$3" InstallLocation)" ] && break
        sleep 0.5
    done
    sleep 1
    local left
    left="$( (cd "$1" 2>/dev/null && find . -mindepth 1 || true) | sort)"
    [ "$left" = "$2" ] || fail "the uninstall left in $1: $left"
    [ -z "$(entry_value "$3" InstallLocation)" ] || fail "the entry in $3 is still there"
    ! ls "$4"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "the start menu shortcut is still there"
    ! ls "$5"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "the desktop shortcut is still there"
}
user_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
install_silently /CurrentUser
check_installed HKCU 'C:\users\'"$(basename "$user_dir")"'\AppData\Local\Programs' "$user_menu" "$user_dir/Desktop"
say "installed for this user into $install_dir, with its shortcuts and its entry in HKCU"

# 4. The installed program, clicked and typed into as a technician does.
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
# Starts the installed program and waits for its window.
start_program() {
    (cd "$install_dir" && exec wine kestravon_tester.exe >"$scratch/app.log" 2>&1) &
    app_pid=$!
    for _ in $(seq 300); do
        xdotool search --name '日本KESTRAVON温控器通信功能测试软件' >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdotool search --name '日本KESTRAVON温控器通信功能测试软件' >/dev/null 2>&1 || fail "the program's window did not appear"
    sleep 2
}
stop_program() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    for _ in $(seq 50); do
        xdotool search --name '日本KESTRAVON温控器通信功能测试软件' >/dev/null 2>&1 || return 0
        sleep 0.1
    done
}
window_width() {
    xdotool getwindowgeometry --shell "$(xdotool search --name '日本KESTRAVON温控器通信功能测试软件' | head -n 1)" |
        sed -n 's/^WIDTH=//p'
}
start_program
width_96="$(window_width)"
say "kestravon_tester.exe started from its installed folder"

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
stop_program
say "Modbus RTU read from the program: request and answer on the line"

# The session record of this run, in the Wine user's data folder (%LOCALAPPDATA%\kestravon_tester\records):
# both requests and both good responses with their values.
record="$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/kestravon_tester/records/*_COM1.jsonl' -printf '%T@ %p\n' |
    sort -n | tail -n 1 | cut -d' ' -f2-)"
[ -n "$record" ] || fail "no session record under the Wine user's data folder"
for request in "02 30 31 31 52 30 31 30 30 33 03 44 44 0d" "01 03 01 00 00 04 45 f5"; do
    grep -q "\"dir\":\"sent\",\"protocol\":\"[a-z-]*\",\"bytes\":\"$request\"" "$record" ||
        { cat "$record" >&2; fail "the session record lacks the request $request"; }
done
[ "$(grep -c '"verdict":"good","values":\["500","HHHH","LLLL","-5"\]' "$record")" -eq 2 ] ||
    { cat "$record" >&2; fail "the session record lacks the two good responses"; }
say "session record in the Wine user's data folder: ${record#"$WINEPREFIX"/}"

# kestravon_run.exe from the zip, from a command prompt: the example plan passes (exit status 0), and the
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

# 5. The silent uninstall leaves a folder of the user's own, and nothing of ours.
mkdir -p "$install_dir/records"
echo "the user's own" >"$install_dir/records/kept.txt"
uninstall_silently "$install_dir" "$(printf './records\n./records/kept.txt')" HKCU "$user_menu" "$user_dir/Desktop"
rm -rf "$install_dir"
say "uninstalled: nothing of ours left in the folder, the start menu, the desktop or HKCU; the user's folder stayed"

# For all users, as Wine's user is an administrator; installed twice, the second replacing the first.
public_dir="$(winepath -u 'C:\users\Public')"
common_menu="$(winepath -u 'C:\ProgramData')/Microsoft/Windows/Start Menu/Programs"
install_silently
install_silently
check_installed HKLM 'C:\Program Files' "$common_menu" "$public_dir/Desktop"
say "for all users: installed into $install_dir, and installed again over it"

if [ -n "$shots" ]; then
    # The setup program's first page as a Chinese Windows shows it: the prefix's user locale from a Chinese
    # locale that localedef makes for this run alone. Its pages ask for 宋体 (SimSun), which Wine does not
    # have; the face Wine takes instead, WenQuanYi Zen Hei, loses strokes at their size even with smoothed
    # text (its bitmaps), so AR PL UKai stands in for it here.
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"宋体"="AR PL UKai CN"\r\n"SimSun"="AR PL UKai CN"\r\n' |
        iconv -f UTF-8 -t UTF-16 >"$scratch/setup-fonts.reg"
    timeout 60 wine regedit /S "$scratch/setup-fonts.reg" >/dev/null 2>&1 || fail "regedit did not take the fonts"
    mkdir -p "$scratch/locale"
    localedef -i zh_CN -f UTF-8 "$scratch/locale/zh_CN.UTF-8" >/dev/null 2>&1 || true
    (LOCPATH="$scratch/locale" LC_ALL=zh_CN.UTF-8 exec wine "$setup_exe" >/dev/null 2>&1) 2>/dev/null &
    setup_pid=$!
    for _ in $(seq 300); do
        setup_window="$(xdotool search --name 'KESTRAVON.*(安装|Setup)' 2>/dev/null | head -n 1 || true)"
        [ -n "$setup_window" ] && break
        sleep 0.1
    done
    [ -n "$setup_window" ] || fail "the setup program's window did not appear"
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$setup_window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/setup_wine.png"
    kill "$setup_pid" 2>/dev/null || true
    wait "$setup_pid" 2>/dev/null || true
fi

# At 150 %, as on many technicians' laptops: the window, its texts and icons grow by half. Wine reads the
# screen's DPI when a program starts.
cat >"$scratch/dpi.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Desktop]
"LogPixels"=dword:00000090

EOF
timeout 60 wine regedit /S "$scratch/dpi.reg" >/dev/null 2>&1 || fail "regedit did not take the DPI"
start_program
width_144="$(window_width)"
shoot "$scratch/dpi144.png"
stop_program
[ $((width_144 * 100)) -ge $((width_96 * 140)) ] ||
    fail "at 144 DPI the window is $width_144 pixels wide, at 96 DPI $width_96: it did not grow by half"
say "at 144 DPI the window is $width_144 pixels wide (at 96 DPI $width_96)"

uninstall_silently "$install_dir" "" HKLM "$common_menu" "$public_dir/Desktop"
say "for all users: uninstalled without a trace"

if [ -n "$shots" ]; then
    cp "$scratch/std.png" "$shots/main_window_wine.png"
    cp "$scratch/modbus.png" "$shots/page_modbus_rtu_wine.png"
    cp "$scratch/dpi144.png" "$shots/main_window_wine_144dpi.png"
    say "screenshots in $shots"
fi
say "passed"
