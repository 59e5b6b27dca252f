#!/usr/bin/env bash
# Puts the licences into the Windows program's folder (scripts/make-win64-zip.sh): our own as LICENSE.txt, and
# in licenses/ the texts that cover every file we did not write, with THIRD-PARTY.txt saying for each file
# what it is, which Debian source package and version it comes from and which licence it carries.
#
#   win64-licenses.sh STAGE ORIGINS QT_PREFIX QT_VERSION
#
# ORIGINS lists the files that are not ours as "folder/file<TAB>file it was copied from". A file from a
# package this script has no licence for stops it: a new DLL needs its licence here before it is shipped.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
stage="$1"
origins="$2"
qt="$3"
qt_version="$4"
licenses="$stage/licenses"
notes="$qt/share/kestravon"
mkdir -p "$licenses"

cp "$here/LICENSE" "$stage/LICENSE.txt"
cp /usr/share/common-licenses/LGPL-3 "$licenses/LGPL-3.0.txt"
cp /usr/share/common-licenses/GPL-3 "$licenses/GPL-3.0.txt"
cp "$notes/qtbase.patch" "$licenses/qtbase.patch"
cp "$notes/qtbase-third-party.txt" "$licenses/Qt-third-party.txt"
# The GCC Runtime Library Exception, as Debian's GCC for mingw-w64 carries it.
sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/requirements of the license of GCC\.$/p' \
    /usr/share/doc/gcc-mingw-w64-base/copyright >"$licenses/GCC-exception-3.1.txt"
grep -q 'Grant of Additional Permission' "$licenses/GCC-exception-3.1.txt" ||
    { echo "win64-licenses: no GCC Runtime Library Exception in gcc-mingw-w64-base's copyright" >&2; exit 1; }
# winpthreads: its paragraphs of Debian's mingw-w64 copyright, and the licence texts they name.
copyright=/usr/share/doc/mingw-w64-common/copyright
{
    echo "winpthreads (libwinpthread-1.dll), from mingw-w64; the paragraphs of Debian's copyright file"
    echo "of mingw-w64 that cover it, and the licences they name."
    echo
    awk '/^Files: mingw-w64-libraries\/winpthreads\// { on = 1 } /^Files: / && !/winpthreads/ { on = 0 }
         on' "$copyright"
    for license in expat BSD-3-clause; do
        awk -v name="License: $license" '$0 == name { on = 1; print; next } on && /^[^ ]/ { exit } on' "$copyright"
        echo
    done
} >"$licenses/winpthreads.txt"
cp /usr/share/doc/qt6-translations-l10n/copyright "$licenses/qttranslations.txt"

# The Debian package a file of this machine comes from, and that package's source: "binary source version".
packages_of() {
    local package
    package="$(dpkg -S "$(realpath "$1")" | head -n 1 | cut -d: -f1)"
    dpkg-query -W -f='${Package} ${source:Package} ${source:Version}\n' "$package"
}
{
    echo "The files of this folder that were not written by the KESTRAVON serial interface tester developers"
    echo "(kestravon_*.exe, under the MIT licence in LICENSE.txt): what each is, where it comes from and its"
    echo "licence. Each Debian source package named here is at https://sources.debian.org/ and on Debian"
    echo "\"apt-get source <package>=<version>\" fetches it."
    echo
    while IFS=$'\t' read -r file from; do
        case "$from" in
        "$qt"/*)
            printf '%s\n    part of Qt %s (qtbase), built for Windows from Debian'"'"'s source package\n' \
                "$file" "${qt_version%%+*}"
            echo "    qt6-base $qt_version with the change in licenses/qtbase.patch."
            echo "    LGPL-3.0 (licenses/LGPL-3.0.txt, which adds to licenses/GPL-3.0.txt); the third-party"
            echo "    code inside Qt and its notices: licenses/Qt-third-party.txt."
            ;;
        *)
            read -r binary package package_version < <(packages_of "$from")
            case "$package:$(basename "$file")" in
            gcc-mingw-w64:libstdc++*) what="the C++ standard library of GCC (libstdc++)" ;;
            gcc-mingw-w64:libgcc*) what="the runtime support library of GCC (libgcc)" ;;
            mingw-w64:libwinpthread*) what="POSIX threads for Windows (winpthreads, part of mingw-w64)" ;;
            qt6-translations:*) what="Qt's Chinese texts (the boxes' standard buttons)" ;;
            *)
                echo "win64-licenses: no licence known for $file (from $binary, source $package)" >&2
                exit 1
                ;;
            esac
            case "$package" in
            gcc-mingw-w64) license="GPL-3.0 or later with the GCC Runtime Library Exception 3.1
    (licenses/GPL-3.0.txt, licenses/GCC-exception-3.1.txt)" ;;
            mingw-w64) license="MIT (Expat) and BSD notices (licenses/winpthreads.txt)" ;;
            qt6-translations) license="GPL-3.0 with The Qt Company GPL Exception 1.0
    (licenses/qttranslations.txt, licenses/GPL-3.0.txt)" ;;
            esac
            printf '%s\n    %s,\n    from Debian'"'"'s package %s (source package %s %s).\n    %s\n' \
                "$file" "$what" "$binary" "$package" "$package_version" "$license"
            ;;
        esac
        echo
    done <"$origins"
} >"$licenses/THIRD-PARTY.txt"

# Windows' own editors want CR LF.
sed -i 's/$/\r/' "$stage/LICENSE.txt" "$licenses"/*.txt
