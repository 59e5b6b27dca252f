# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine: a fresh 64-bit prefix kept by one wine server
# for the whole run, its COM ports, its registry, and a program started in it.
# The caller defines fail MESSAGE, which reports and ends the script.

# Wine names the prefix's files in the locale's characters, and the program's shortcuts and folders carry
# Chinese names: UTF-8 whatever locale the run was started with (none, in a bare environment).
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
*UTF-8* | *utf8*) ;;
*) export LC_ALL=C.UTF-8 ;;
esac

wine_folder=""
wine_program_pid=""
# shellcheck disable=SC2034 # for the caller
wine_user_dir=""

# Makes a fresh prefix in FOLDER/prefix (FOLDER also takes the registry files imported) and sets
# wine_user_dir to the prefix user's folder.
make_wine_prefix() {
    wine_folder="$1"
    export WINEPREFIX="$wine_folder/prefix"
    export WINEDEBUG=-all
    export WINEARCH=win64
    # No Mono or Gecko prompts, and no menu entries or desktop files of this machine's own for the shortcuts.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    mkdir -p "$WINEPREFIX"
    # One wine server for the whole run: Wine's mount manager would point com1 back at /dev/ttyS0 at the
    # start of a new session.
    wineserver -p >/dev/null 2>&1
    timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot did not finish"
    # Text drawn as on a Windows installation of today: smoothed (ClearType), which the dialogs' CJK faces
    # need at their size; Wine's own default is unsmoothed text, which drops strokes of small CJK characters.
    import_registry "the font settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Desktop]
"FontSmoothing"="2"
"FontSmoothingType"=dword:00000002
"FontSmoothingGamma"=dword:00000578
"FontSmoothingOrientation"=dword:00000001

REG
    rm -f "$WINEPREFIX"/dosdevices/com*
    # Wine links the user's desktop to this machine's home folder; the prefix gets one of its own, so that
    # a desktop shortcut stays in the prefix.
    local desktop
    for desktop in "$WINEPREFIX"/drive_c/users/*/Desktop; do
        if [ -L "$desktop" ]; then
            rm "$desktop"
            mkdir "$desktop"
        fi
    done
    # shellcheck disable=SC2034 # for the caller
    wine_user_dir="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)"
}
stop_wine() {
    timeout 30 wineserver -k >/dev/null 2>&1 || true
}

# Imports the registry file on standard input (REGEDIT4, or UTF-16 "Windows Registry Editor"); WHAT names
# its settings when regedit refuses them.
import_registry() {
    cat >"$wine_folder/import.reg"
    timeout 60 wine regedit /S "$wine_folder/import.reg" >/dev/null 2>&1 || fail "regedit did not take $1"
}
# The data of value NAME under registry key KEY (with its hive: HKCU\..., HKLM\...); nothing when there is
# none.
registry_value() {
    { wine reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# Points the prefix's COMn (N) at the device PATH.
point_com_port() {
    ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}

# Starts PROGRAM (a .exe) from FOLDER in the background, its output into LOG.
start_in_wine() {
    (cd "$1" && exec wine "$2" >"$3" 2>&1) &
    wine_program_pid=$!
}
stop_wine_program() {
    [ -z "$wine_program_pid" ] && return 0
    kill "$wine_program_pid" 2>/dev/null || true
    wait "$wine_program_pid" 2>/dev/null || true
    wine_program_pid=""
}
