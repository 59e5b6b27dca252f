#!/usr/bin/env bash
# Makes the Windows program as a zip that a technician unpacks into any folder and starts by double-click:
#
#   scripts/make-win64-zip.sh        ->  out/kestravon-tester-<version>-win64.zip
#
# It builds Qt for Windows first where it is not built yet (scripts/build-qt-win64.sh, some 25 minutes),
# cross-builds the program with mingw-w64 into build-win64-gui/ (KESTRAVON_WIN64_GUI_BUILD_DIR), and puts
# into the zip the program and exactly the DLLs it loads: those its imports name, followed through every DLL
# they name in turn (Qt's and the compiler's runtime; Windows' own DLLs stay out), the Windows platform and
# style plugins, Qt's Chinese texts for the standard buttons, and a qt.conf that makes the folder Qt's home.
# The last line on stdout is the zip's path.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
qt="${KESTRAVON_QT_WIN64:-/opt/kestravon-qt6-win64}"
win="${KESTRAVON_WIN64_GUI_BUILD_DIR:-$here/build-win64-gui}"
out="${KESTRAVON_OUT_DIR:-$here/out}"
triplet=x86_64-w64-mingw32
say() { printf 'make-win64-zip: %s\n' "$*" >&2; }

KESTRAVON_QT_WIN64="$qt" "$here/scripts/build-qt-win64.sh"

# The build machine's tools for the icons and for Qt's Chinese texts.
packages=(librsvg2-bin python3 qt6-translations-l10n)
source "$here/scripts/lib/packages.sh"
install_missing_packages "${packages[@]}"

say "building the program for Windows in $win"
cmake -S "$here" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw64.cmake" \
    -DKESTRAVON_QT_WIN64="$qt" -DCMAKE_BUILD_TYPE=Release >"$win.configure.log" 2>&1 ||
    { cat "$win.configure.log" >&2; exit 1; }
cmake --build "$win" -j"$(nproc)" --target kestravon_tester wine_program_test

version="$(sed -n 's/^project(kestravon_tester VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
name="kestravon-tester-$version-win64"
stage="$win/zip/$name"
rm -rf "$win/zip"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$out"

cp "$win/src/ui/kestravon_tester.exe" "$stage/"
cmake --build "$win" --target kestravon_run && cp "$win/src/run/kestravon_run.exe" "$stage/" && $triplet-strip --strip-unneeded "$stage/kestravon_run.exe"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/"qwindowsvistastyle.dll "$stage/styles/"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/"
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
pending=("$stage/kestravon_tester.exe" "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll")
while ((${#pending[@]})); do
    file="${pending[0]}"
    pending=("${pending[@]:1}")
    while read -r dll; do
        [ -n "$dll" ] || continue
        [ -f "$stage/$dll" ] && continue
        source_dll="$(find_dll "$dll")"
        [ -n "$source_dll" ] || continue
        cp "$source_dll" "$stage/$dll"
        pending+=("$stage/$dll")
    done < <($triplet-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
# Smaller DLLs; the program keeps its symbols in the build folder.
$triplet-strip --strip-unneeded "$stage"/*.dll "$stage"/*/*.dll "$stage/kestravon_tester.exe"

cat >"$stage/README.txt" <<EOF
KESTRAVON serial interface tester $version for 64-bit Windows

Start kestravon_tester.exe (double-click). Nothing needs to be installed: the program runs from this folder
and uses only the files beside it. It keeps no files and no settings.

On the page "通信参数设定" choose the COM port (COM1 to COM8), the line settings and the protocol, then
click "打开串口". Then compose a command on "KESTRAVON标准协议" or "MODBUS RTU通信协议" and click Send.

Contents: the program; Qt (Qt6Core, Qt6Gui,
Qt6Widgets and the Windows platform and style plugins, LGPL-3.0, built unchanged from Debian's source
package qt6-base $(sed -n 's/^qtbase \([^ ]*\).*/\1/p' "$qt/kestravon-qt-win64.stamp")), Qt's Chinese texts
for the standard buttons, and the GCC runtime of mingw-w64 (libstdc++, libgcc, winpthreads).
EOF
sed -i 's/$/\r/' "$stage/README.txt"

zip="$out/$name.zip"
rm -f "$zip"
(cd "$win/zip" && cmake -E tar cf "$zip" --format=zip "$name")
say "$(find "$stage" -type f | wc -l) files, $(du -sh "$stage" | cut -f1) unpacked, $(du -h "$zip" | cut -f1) zipped"
echo "$zip"
