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
#    example plan against the simulator on COM1 (exit status 0) and the plan with one expectation changed (1),
#    runs it again through ser2net over raw TCP, and scans COM1 for the simulated controller.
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
fail() {
    say "FAILED: $*"
    exit 1
}

packages=(wine wine64 xvfb xauth xdotool imagemagick fonts-wqy-zenhei fonts-arphic-ukai python3 locales)
# shellcheck source-path=SCRIPTDIR/lib
source "$here/scripts/lib/packages.sh"
source "$here/scripts/lib/program.sh"
source "$here/scripts/lib/wine.sh"
source "$here/scripts/lib/x11.sh"
source "$here/scripts/lib/simulator.sh"
source "$here/scripts/lib/setup-program.sh"
install_missing_packages "${packages[@]}"
title="$(program_title "$here")" || fail "the program's window title was not found in its source"

# The Linux simulator, from the native build.
native="${KESTRAVON_BUILD_DIR:-$here/build}"
if [ ! -x "$native/tools/kestravon_sim" ]; then
    cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$native" -j"$(nproc)" --target kestravon_sim >/dev/null
fi
win="${KESTRAVON_WIN64_GUI_BUILD_DIR:-$here/build-win64-gui}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kestravon-wine-program.XXXXXX")"
finish() {
    stop_wine_program
    stop_simulator
    stop_wine
    stop_virtual_screen
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT
use_simulator "$native/tools/kestravon_sim" "$scratch"
# A new simulator speaking PROTOCOL behind COM1.
simulator_on_com1() {
    start_simulator "$1"
    point_com_port 1 "$sim_port"
}

# 1. The zip and the setup program; the zip unpacked; a virtual screen and a fresh Wine prefix.
# The zip's path and the setup program's, one a line, in a file of ours; the builds' progress comes through.
"$here/scripts/make-win64-zip.sh" --setup --list "$scratch/made.txt" || fail "make-win64-zip.sh --setup failed"
mapfile -t made <"$scratch/made.txt"
zip="${made[0]:-}"
setup="${made[1]:-}"
[ -f "$zip" ] && [ -f "$setup" ] || fail "make-win64-zip.sh --setup made no zip and setup program: ${made[*]}"

cmake -E chdir "$scratch" cmake -E tar xf "$zip"
app_dir="$(find "$scratch" -maxdepth 1 -type d -name 'kestravon-tester-*-win64' | head -n 1)"
[ -x "$app_dir/kestravon_tester.exe" ] || fail "no kestravon_tester.exe in $zip"
use_setup_program "$setup" "$(basename "$zip" | sed -n 's/^kestravon-tester-\(.*\)-win64\.zip$/\1/p')" \
    "$(cd "$app_dir" && find . -type f | sort)"
# The road test and the one DLL it needs besides the program's; the program itself never loads Qt6Test.dll.
cp "$win/tests/wine_program/wine_program_test.exe" "${KESTRAVON_QT_WIN64:-/opt/kestravon-qt6-win64}/bin/Qt6Test.dll" \
    "$app_dir/"
say "unpacked $(basename "$zip") into $app_dir"

# A virtual screen of a common office size, with no window manager: Wine draws the window frames itself. At
# 150 % the window needs some 1,170 by 1,010 pixels.
start_virtual_screen 1920x1200x24 "$scratch"
make_wine_prefix "$scratch"

# 2. The road test, once per protocol; the first run also writes where the controls lie.
layout="$scratch/layout.txt"
for protocol in std modbus; do
    simulator_on_com1 "$protocol"
    result="$scratch/road-$protocol.txt"
    if ! (cd "$app_dir" && KESTRAVON_ROAD_PROTOCOL="$protocol" KESTRAVON_LAYOUT_OUT="$(winepath -w "$layout")" \
        KESTRAVON_PROFILE="$(winepath -w "$here/examples/simulator-parameters.toml")" \
        timeout 180 wine wine_program_test.exe -o "$(winepath -w "$result"),txt" >"$scratch/road.log" 2>&1); then
        cat "$result" "$scratch/road.log" >&2 || true
        echo "simulator log:" >&2
        cat "$(sim_log "$protocol")" >&2
        fail "the road test ($protocol) under Wine"
    fi
    say "road test ($protocol): $(grep -E '^Totals:' "$result" | tr -d '\r')"
    grep -E 'QINFO.*(sent|received|values|parameters):' "$result" |
        sed 's/^.*: \(sent\|received\|values\|parameters\)/  \1/' |
        tr -d '\r' >&2
done
[ -s "$layout" ] || fail "the road test wrote no layout"
use_layout "$layout"

# 3. The setup program, silently, for this user.
user_menu="$wine_user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
install_silently /CurrentUser
check_installed HKCU 'C:\users\'"$(basename "$wine_user_dir")"'\AppData\Local\Programs' "$user_menu" \
    "$wine_user_dir/Desktop"
say "installed for this user into $install_dir, with its shortcuts and its entry in HKCU"

# 4. The installed program, clicked and typed into as a technician does, where the road test measured its
# controls.
start_program() {
    start_in_wine "$install_dir" kestravon_tester.exe "$scratch/app.log"
    await_window "$title" 30 "the program's window did not appear"
    sleep 2
}
stop_program() {
    stop_wine_program
    await_no_window "$title" 5
}
simulator_on_com1 std
start_program
width_96="$(window_width "$title")"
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
photograph_window "$title" "$scratch/std.png"
say "standard read from the program: request and answer on the line"

# Modbus RTU: close COM1, choose the protocol and no parity, open COM1 on a Modbus simulator.
click tab0
click port_open
simulator_on_com1 modbus
click port_protocol_modbus
click port_parity
press_keys Home Return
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
photograph_window "$title" "$scratch/modbus.png"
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
# same plan with one expectation the simulator does not meet fails (exit status 1).
run_plan() {
    local status=0
    (cd "$app_dir" && timeout 120 wine cmd /c kestravon_run.exe "$(winepath -w "$1")" --port COM1 \
        --serial WINE-1 --report "$(winepath -w "$scratch/reports")" >"$scratch/run.log" 2>&1) || status=$?
    tr -d '\r' <"$scratch/run.log" >"$scratch/run.txt"
    if [ "$status" -ne "$2" ] || ! grep -q "^$3: " "$scratch/run.txt"; then
        cat "$scratch/run.txt" "$(sim_log std)" >&2
        fail "kestravon_run.exe $(basename "$1"): exit status $status, expected $2 and $3"
    fi
    say "kestravon_run.exe $(basename "$1"): exit status $status, $(grep "^$3: " "$scratch/run.txt")"
}
simulator_on_com1 std
cp "$here/examples/standard.toml" "$scratch/standard.toml"
sed 's/^expect = "400..600" /expect = "501..600" /' "$here/examples/standard.toml" >"$scratch/failing.toml"
run_plan "$scratch/standard.toml" 0 PASSED
run_plan "$scratch/failing.toml" 1 FAILED
grep -q ' FAIL ' "$scratch/run.txt" || fail "the failing plan names no failed step"
[ "$(find "$scratch/reports" -name report.html | wc -l)" -eq 2 ] || fail "kestravon_run.exe wrote no reports"

# kestravon_run.exe --scan over COM1 finds the simulated controller at its address and settings.
scan_status=0
(cd "$app_dir" && timeout 120 wine cmd /c kestravon_run.exe --scan --port COM1 --protocol std --baud 9600 \
    --parity E --data-bits 7 --stop-bits 1 --std-addresses 0-3 >"$scratch/scan.log" 2>&1) || scan_status=$?
tr -d '\r' <"$scratch/scan.log" >"$scratch/scan.txt"
if [ "$scan_status" -ne 0 ] ||
    ! grep -q '^found: KESTRAVON Standard address 1 at 9600,E,7,1 standard, good' "$scratch/scan.txt"; then
    cat "$scratch/scan.txt" "$(sim_log std)" >&2
    fail "kestravon_run.exe --scan: exit status $scan_status, expected 0 and the simulator found"
fi
say "kestravon_run.exe --scan: $(grep '^found: ' "$scratch/scan.txt")"

# kestravon_run.exe over a device server: ser2net serves the simulator's pseudo-terminal on the loopback by
# raw TCP and by RFC 2217 (Winsock under Wine is the host's sockets), and the example plan passes over each.
# ser2net reads a configuration whose name ends in .yaml as YAML.
if command -v ser2net >/dev/null 2>&1 || [ -x /usr/sbin/ser2net ]; then
    ser2net_program="$(command -v ser2net || echo /usr/sbin/ser2net)"
    free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
    raw_port="$(free_port)"
    rfc2217_port="$(free_port)"
    for accepter in "tcp,127.0.0.1,$raw_port" "telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port"; do
        printf 'connection: &c%s\n  accepter: %s\n  connector: serialdev,%s,9600e71,local\n  options:\n    kickolduser: true\n' \
            "${accepter##*,}" "$accepter" "$sim_port"
    done >"$scratch/ser2net.yaml"
    "$ser2net_program" -n -u -c "$scratch/ser2net.yaml" -P "$scratch/ser2net.pid" 2>"$scratch/ser2net.log" &
    ser2net_pid=$!
    listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
    wait_until 10 listening "$raw_port" || { cat "$scratch/ser2net.log" >&2; fail "ser2net did not listen"; }
    for url in "tcp://127.0.0.1:$raw_port" "rfc2217://127.0.0.1:$rfc2217_port"; do
        net_status=0
        (cd "$app_dir" && timeout 120 wine cmd /c kestravon_run.exe "$(winepath -w "$scratch/standard.toml")" \
            --port "$url" --report "$(winepath -w "$scratch/reports")" >"$scratch/net.log" 2>&1) || net_status=$?
        tr -d '\r' <"$scratch/net.log" >"$scratch/net.txt"
        if [ "$net_status" -ne 0 ] || ! grep -q '^PASSED: ' "$scratch/net.txt"; then
            cat "$scratch/net.txt" "$scratch/ser2net.log" >&2
            kill "$ser2net_pid" 2>/dev/null || true
            fail "kestravon_run.exe over $url: exit status $net_status, expected 0 and PASSED"
        fi
        say "kestravon_run.exe over $url: $(grep '^PASSED: ' "$scratch/net.txt")"
    done
    kill "$ser2net_pid" 2>/dev/null || true
    wait "$ser2net_pid" 2>/dev/null || true
else
    say "ser2net is not installed: the network lines were not tried under Wine"
fi

# 5. The silent uninstall leaves a folder of the user's own, and nothing of ours.
mkdir -p "$install_dir/records"
echo "the user's own" >"$install_dir/records/kept.txt"
uninstall_silently "$install_dir" "$(printf './records\n./records/kept.txt')" HKCU "$user_menu" \
    "$wine_user_dir/Desktop"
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
        iconv -f UTF-8 -t UTF-16 | import_registry "the fonts"
    mkdir -p "$scratch/locale"
    localedef -i zh_CN -f UTF-8 "$scratch/locale/zh_CN.UTF-8" >/dev/null 2>&1 || true
    (LOCPATH="$scratch/locale" LC_ALL=zh_CN.UTF-8 exec wine "$setup_exe" >/dev/null 2>&1) 2>/dev/null &
    setup_pid=$!
    setup_title='KESTRAVON.*(安装|Setup)'
    await_window "$setup_title" 30 "the setup program's window did not appear"
    sleep 2
    photograph_window "$setup_title" "$shots/setup_wine.png"
    kill "$setup_pid" 2>/dev/null || true
    wait "$setup_pid" 2>/dev/null || true
fi

# At 150 %, as on many technicians' laptops: the window, its texts and icons grow by half. Wine reads the
# screen's DPI when a program starts.
import_registry "the DPI" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Desktop]
"LogPixels"=dword:00000090


REG
start_program
width_144="$(window_width "$title")"
photograph_window "$title" "$scratch/dpi144.png"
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
