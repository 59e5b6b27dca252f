# shellcheck shell=bash
# Sourced by the scripts that try the Windows setup program under Wine (wine.sh sourced first): silent
# installs and uninstalls, and what an installation must show and an uninstall must leave.
# The caller defines fail MESSAGE, which reports and ends the script.
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

setup_uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\KESTRAVON Serial Tester'
setup_exe=""
setup_version=""
setup_files=""
install_dir=""

# The setup program to try, the VERSION its entry must say, and the FILES it must install (the zip's, as
# `find . -type f | sort` lists them in its folder).
use_setup_program() {
    setup_exe="$1"
    setup_version="$2"
    setup_files="$3"
}
# Value NAME of our entry in the list of installed programs of HIVE (HKCU or HKLM); nothing when there is none.
entry_value() {
    registry_value "$1\\$setup_uninstall_key" "$2"
}
# Silent install with the setup program's OPTIONs; the program's folder is where the entry says it is.
install_silently() {
    timeout 120 wine "$setup_exe" /S "$@" >/dev/null 2>&1 || fail "the setup program ($*) failed"
}
# What an installation must show: the entry in HIVE, the folder under PARENT holding the zip's files and the
# uninstaller, and the shortcuts in the start menu folder MENU and on the desktop DESKTOP. Sets install_dir.
check_installed() {
    local location
    location="$(entry_value "$1" InstallLocation)"
    [ -n "$location" ] || fail "no entry in $1 for the installed program"
    [ "$location" = "$2\\KESTRAVON Serial Tester" ] || fail "installed into $location, not under $2"
    [ "$(entry_value "$1" DisplayVersion)" = "$setup_version" ] || fail "the entry does not say version $setup_version"
    [ "$(entry_value "$1" Publisher)" = "the KESTRAVON serial interface tester developers" ] ||
        fail "the entry names another publisher: $(entry_value "$1" Publisher)"
    [ $(($(entry_value "$1" EstimatedSize))) -gt 10000 ] || fail "the entry gives no size"
    entry_value "$1" UninstallString | grep -q 'uninstall.exe' || fail "the entry has no uninstaller"
    entry_value "$1" DisplayName | grep -q '(KESTRAVON Serial Tester)$' || fail "the entry has another name"
    install_dir="$(winepath -u "$location")"
    [ "$(cd "$install_dir" && find . -type f ! -name uninstall.exe | sort)" = "$setup_files" ] ||
        fail "the installed files differ from the zip's"
    [ -f "$install_dir/uninstall.exe" ] || fail "no uninstall.exe in $install_dir"
    ls "$3"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "no shortcut in the start menu ($3)"
    ls "$4"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "no shortcut on the desktop ($4)"
}
uninstall_finished() {
    [ ! -e "$1/uninstall.exe" ] && [ -z "$(entry_value "$2" InstallLocation)" ]
}
# Silent uninstall from FOLDER; then nothing of ours is left there (but what KEPT names, `find . -mindepth 1
# | sort` in FOLDER), nor in HIVE, the start menu folder MENU or on the desktop DESKTOP.
uninstall_silently() {
    timeout 60 wine "$1/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
    # The uninstaller runs on from a copy of itself in the temporary folder; the entry goes last.
    wait_until --every 0.5 60 uninstall_finished "$1" "$3" || true
    sleep 1
    local left
    left="$( (cd "$1" 2>/dev/null && find . -mindepth 1 || true) | sort)"
    [ "$left" = "$2" ] || fail "the uninstall left in $1: $left"
    [ -z "$(entry_value "$3" InstallLocation)" ] || fail "the entry in $3 is still there"
    ! ls "$4"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "the start menu shortcut is still there"
    ! ls "$5"/*KESTRAVON*.lnk >/dev/null 2>&1 || fail "the desktop shortcut is still there"
}
