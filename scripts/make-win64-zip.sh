#!/usr/bin/env bash
# Makes the Windows program as a zip that a technician unpacks into any folder and starts by double-click,
# and with --setup also as a setup program that installs it (NSIS), from the same files:
#
#   scripts/make-win64-zip.sh [--setup] [--list FILE]
#       ->  out/kestravon-tester-<version>-win64.zip
#           out/kestravon-tester-<version>-win64-setup.exe (--setup)
#
# It builds Qt for Windows first where it is not built yet (scripts/build-qt-win64.sh, some 40 minutes),
# cross-builds the programs with mingw-w64 into build-win64-gui/ (KESTRAVON_WIN64_GUI_BUILD_DIR), and puts
# into the zip the programs (those the build lists in shipped-programs.txt) and exactly the DLLs they load:
# those their imports name, followed through every DLL they name in turn (Qt's and the compiler's runtime;
# Windows' own DLLs stay out), the Windows platform and style plugins, Qt's Chinese texts for the standard
# buttons, a qt.conf that makes the folder Qt's home, our licence and, in licenses/, the licences of every
# DLL with the change made to Qt's source.
# The paths of the files made, one a line, go to FILE with --list (what a calling script reads), else to
# standard output. Everything else, this script's progress and whatever the tools it runs print (apt-get,
# dpkg-source, cmake, ninja, makensis), goes to standard error: standard output is taken over at once, so no
# tool can ever write to it, also on a machine where Qt for Windows is built first.
set -euo pipefail
exec 3>&1 1>&2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
qt="${KESTRAVON_QT_WIN64:-/opt/kestravon-qt6-win64}"
win="${KESTRAVON_WIN64_GUI_BUILD_DIR:-$here/build-win64-gui}"
out="${KESTRAVON_OUT_DIR:-$here/out}"
triplet=x86_64-w64-mingw32
say() { printf 'make-win64-zip: %s\n' "$*" >&2; }
setup=0
list=""
while (($#)); do
    case "$1" in
    --setup) setup=1 ;;
    --list) list="${2:?--list needs a file}"; shift ;;
    *) say "usage: $0 [--setup] [--list FILE]"; exit 2 ;;
    esac
    shift
done
# The list names what this run made, and nothing when it fails.
[ -z "$list" ] || rm -f "$list"
made=()
report_made() {
    if [ -n "$list" ]; then
        printf '%s\n' "${made[@]}" >"$list"
    else
        printf '%s\n' "${made[@]}" >&3
    fi
}

KESTRAVON_QT_WIN64="$qt" "$here/scripts/build-qt-win64.sh"

# The build machine's tools for the icons, Qt's Chinese texts, the licence texts and the setup program.
packages=(librsvg2-bin python3 qt6-translations-l10n base-files nsis)
source "$here/scripts/lib/packages.sh"
install_missing_packages "${packages[@]}"

say "building the programs for Windows in $win"
cmake -S "$here" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw64.cmake" \
    -DKESTRAVON_QT_WIN64="$qt" -DCMAKE_BUILD_TYPE=Release >"$win.configure.log" 2>&1 ||
    { cat "$win.configure.log" >&2; exit 1; }
mapfile -t programs <"$win/shipped-programs.txt"
targets=()
for program in "${programs[@]}"; do
    targets+=("$(basename "$program" .exe)")
done
source "$here/scripts/lib/build-progress.sh"
if ! cmake --build "$win" -j"$(nproc)" --target "${targets[@]}" wine_program_test 2>&1 | tee "$win.build.log" |
    build_progress make-win64-zip 50; then
    tail -n 40 "$win.build.log" >&2
    exit 1
fi

version="$(sed -n 's/^project(kestravon_tester VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
name="kestravon-tester-$version-win64"
stage="$win/zip/$name"
rm -rf "$win/zip"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/licenses" "$out"

cp "${programs[@]}" "$stage/"
# Every file that is not ours, with where it came from, for the licence notices: "folder/file<TAB>source".
origins="$win/zip/origins.txt"
: >"$origins"
take() {
    cp "$1" "$stage/$2"
    printf '%s\t%s\n' "$2" "$1" >>"$origins"
}
take "$qt/plugins/platforms/qwindows.dll" platforms/qwindows.dll
take "$qt/plugins/styles/qwindowsvistastyle.dll" styles/qwindowsvistastyle.dll
take /usr/share/qt6/translations/qtbase_zh_CN.qm translations/qtbase_zh_CN.qm
# Qt takes the folder of the program as its prefix: plugins beside the program, texts in translations/.
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$stage/qt.conf"

# Where the DLLs that are not Windows' own come from: our Qt, and the compiler's runtime.
runtime_dirs=("$qt/bin"
    "$(dirname "$($triplet-g++-posix -print-file-name=libstdc++-6.dll)")"
    "$(dirname "$($triplet-g++-posix -print-file-name=libwinpthread-1.dll)")")
find_dll() {
    local dir
    for dir in "${runtime_dirs[@]}"; do
        if [ -f "$dir/$1" ]; then
            echo "$dir/$1"
            return
        fi
    done
}
# Follows the import tables from the program and the plugins; a DLL found in none of the folders above is
# one of Windows' own (KERNEL32.dll, USER32.dll, ...).
pending=("$stage"/*.exe "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll")
while ((${#pending[@]})); do
    file="${pending[0]}"
    pending=("${pending[@]:1}")
    while read -r dll; do
        [ -n "$dll" ] || continue
        [ -f "$stage/$dll" ] && continue
        source_dll="$(find_dll "$dll")"
        [ -n "$source_dll" ] || continue
        take "$source_dll" "$dll"
        pending+=("$stage/$dll")
    done < <($triplet-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
# Smaller DLLs; the program keeps its symbols in the build folder.
$triplet-strip --strip-unneeded "$stage"/*.dll "$stage"/*/*.dll "$stage"/*.exe

# The licences: ours, and in licenses/ those of every DLL, with where each DLL comes from.
qt_version="$(sed -n 's/^qtbase \([^ ]*\).*/\1/p' "$qt/kestravon-qt-win64.stamp")"
"$here/scripts/lib/win64-licenses.sh" "$stage" "$origins" "$qt" "$qt_version"

cat >"$stage/README.txt" <<EOF
KESTRAVON serial interface tester $version for 64-bit Windows

Start kestravon_tester.exe (double-click). Nothing needs to be installed: the program runs from this folder
and uses only the files beside it. It keeps no settings, but it records every session's exchanges, one file
a session, in %LOCALAPPDATA%\kestravon_tester\records (the oldest go when the folder holds too many or too
much); "记录..." opens the record window, which shows the folder. The setup program
kestravon-tester-$version-win64-setup.exe installs the same files, with a Start menu entry and an
uninstaller, which leaves the records.

On the page "通信参数设定" choose the COM port (COM1 to COM8), the line settings and the protocol, then
click "打开串口". Then compose a command on "KESTRAVON标准协议" or "MODBUS RTU通信协议" and click Send.

kestravon_run.exe runs a test plan (a TOML file) without the window, from a command prompt, and writes a
report folder (report.html, junit.xml, exchanges.jsonl) beside the plan:
    kestravon_run.exe plan.toml --port COM3 --serial SN --operator NAME
kestravon_run.exe --help says the rest.

The programs are free software under the MIT licence (LICENSE.txt). Contents: the two programs; Qt
(Qt6Core, Qt6Gui, Qt6Widgets and the Windows platform and style plugins, LGPL-3.0), built from Debian's
source package qt6-base $qt_version with the change in licenses/qtbase.patch; Qt's Chinese texts for the
standard buttons; and the GCC runtime of mingw-w64 (libstdc++, libgcc, winpthreads).
licenses/THIRD-PARTY.txt says what each DLL is, where it comes from and which licence it carries; the
licence texts are beside it.
EOF
sed -i 's/$/\r/' "$stage/README.txt"

zip="$out/$name.zip"
rm -f "$zip"
(cd "$win/zip" && cmake -E tar cf "$zip" --format=zip "$name")
say "$(find "$stage" -type f | wc -l) files, $(du -sh "$stage" | cut -f1) unpacked, $(du -h "$zip" | cut -f1) zipped"
made+=("$zip")
if ! ((setup)); then
    report_made
    exit 0
fi
# The setup program installs the same folder. The lists of files it installs and removes are made from the
# folder, deepest folders removed last; names and publisher are those of the Linux desktop entry and
# licence.
nsis="$win/setup"
rm -rf "$nsis"
mkdir -p "$nsis"
(
    cd "$stage"
    find . -type d | sed 's|^\./\?||' | sort | while read -r dir; do
        printf 'SetOutPath "$INSTDIR%s"\n' "${dir:+\\${dir//\//\\}}"
        find "./$dir" -maxdepth 1 -type f | sort | while read -r file; do
            printf 'File "%s"\n' "$stage/${file#./}"
        done
    done >"$nsis/files.nsh"
    find . -type f | sed 's|^\./||' | sort | while read -r file; do
        printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
    done >"$nsis/unfiles.nsh"
    find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r dir; do
        printf 'RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
    done >>"$nsis/unfiles.nsh"
)
entry="$here/packaging/linux/kestravon-tester.desktop"
publisher="$(sed -n 's/^Copyright (c) [0-9]* \(.*\)$/\1/p' "$here/LICENSE")"
setup_exe="$out/$name-setup.exe"
vi_version="$version"
while [ "$(tr -cd . <<<"$vi_version" | wc -c)" -lt 3 ]; do vi_version="$vi_version.0"; done
# makensis reads its arguments (the Chinese name among them) in the locale's characters, and stops at once
# ("main argv conversion failed") when the run has no locale: UTF-8 whatever the run was started with.
LC_ALL=C.UTF-8 makensis -V2 -INPUTCHARSET UTF8 \
    -DVERSION="$version" -DVI_VERSION="$vi_version" \
    -DNAME_EN="$(sed -n 's/^Name=//p' "$entry")" -DNAME_ZH="$(sed -n 's/^Name\[zh_CN\]=//p' "$entry")" \
    -DPUBLISHER="$publisher" -DSTAGE="$stage" -DFILES="$nsis/files.nsh" -DUNFILES="$nsis/unfiles.nsh" \
    -DICON="$win/src/ui/kestravon_tester.ico" -DSIZE_KB="$(du -sk "$stage" | cut -f1)" \
    -DOUTFILE="$setup_exe" "$here/packaging/windows/kestravon-tester.nsi"
say "setup program: $(du -h "$setup_exe" | cut -f1)"
made+=("$setup_exe")
report_made
