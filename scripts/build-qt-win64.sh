#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (qtbase: Core, Gui, Widgets, Test and the Windows platform and style
# plugins) from Debian's own source package, cross-compiled with mingw-w64 (POSIX threads) and using the
# machine's Qt 6 as its host tools. This is the one place that knows how our Qt for Windows is made.
#
#   scripts/build-qt-win64.sh            builds once into the prefix; does nothing when it is already there
#   scripts/build-qt-win64.sh --prepare  only what needs the network and the package manager: the packages,
#                                        the source and its change; the build then needs neither, so that
#                                        it can run beside another script's package installs (.ci/run)
#
# The prefix is /opt/kestravon-qt6-win64 unless KESTRAVON_QT_WIN64 names another; the sources and the
# build tree go beside it (PREFIX.src, PREFIX.build) and are removed once the prefix is installed. Beside
# the DLLs it keeps, in share/kestravon/, our change to Qt's source as a patch and the notices of the
# third-party code in Qt, which the Windows packages ship; a prefix built without them gets them from the
# same source, without building again. About 900 build steps, 25 to 35 minutes on two idle cores, with a line
# every 100 steps on standard error. It has nothing to say on standard output: what the tools it runs print
# there (apt-get, dpkg-source, cmake) goes to standard error too.
set -euo pipefail
exec 1>&2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${KESTRAVON_QT_WIN64:-/opt/kestravon-qt6-win64}"
stamp="$prefix/kestravon-qt-win64.stamp"

# What the shipped DLLs' notices need besides the prefix: the one change made to Debian's source, as a patch,
# and the notices of the third-party code inside qtbase's source (scripts/make-win64-zip.sh ships both).
notes="$prefix/share/kestravon"
say() { printf 'build-qt-win64: %s\n' "$*" >&2; }
prepare_only=0
case "${1:-}" in
"") ;;
--prepare) prepare_only=1 ;;
*) say "usage: $0 [--prepare]"; exit 2 ;;
esac
if [ -f "$stamp" ] && [ -f "$notes/qtbase.patch" ] && [ -f "$notes/qtbase-third-party.txt" ]; then
    exit 0
fi

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

# What the cross build needs: the compiler, the host Qt of the same version for moc, rcc, uic and the
# other host tools, and dpkg-source to unpack the source package.
packages=(cmake ninja-build perl dpkg-dev qt6-base-dev qt6-base-dev-tools python3
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
source "$here/scripts/lib/packages.sh"
install_missing_packages "${packages[@]}"

# The very version of the host Qt: its tools must match the libraries they generate code for. A prefix that is
# built already keeps the version it was built from.
version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
[ -f "$stamp" ] && version="$(sed -n 's/^qtbase \([^ ]*\) .*/\1/p' "$stamp")"
src_root="$prefix.src"
build="$prefix.build"
$sudo_cmd mkdir -p "$src_root" "$build" "$prefix"
[ -w "$prefix" ] || $sudo_cmd chown "$(id -u):$(id -g)" "$src_root" "$build" "$prefix"
# dpkg-source unpacks into qt6-base-<upstream version>, with Debian's patches applied.
find_src() { find "$src_root" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | sort | head -n 1; }
src="$(find_src)"
# Source entries for the same archives and suites the machine installs its binaries from (only where the
# source is still to be fetched: the build after --prepare touches no package list).
add_source_entries() {
    local src_list=/etc/apt/sources.list.d/kestravon-deb-src.sources tmp f
    apt-get source --print-uris qt6-base >/dev/null 2>&1 && return 0
    say "adding deb-src entries beside the machine's deb entries"
    tmp="$(mktemp)"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ "$f" = "$src_list" ] && continue
        grep -q 'debian' "$f" || continue
        # Deb822 stanzas: the same stanza with "Types: deb-src".
        sed -e 's/^Types:.*$/Types: deb-src/' "$f" >>"$tmp"
        echo >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed 's/^deb\([[:space:]]\)/deb-src\1/' >"$tmp.list" || true
        [ -s "$tmp.list" ] && $sudo_cmd cp "$tmp.list" /etc/apt/sources.list.d/kestravon-deb-src.list
        rm -f "$tmp.list"
    fi
    [ -s "$tmp" ] && $sudo_cmd cp "$tmp" "$src_list"
    rm -f "$tmp"
    $sudo_cmd apt-get update -q
}
if [ -z "$src" ]; then
    add_source_entries
    say "fetching the source of qt6-base $version"
    (cd "$src_root" && apt-get source -q "qt6-base=$version")
    src="$(find_src)"
    [ -n "$src" ] || { say "apt-get source gave no qt6-base $version"; exit 1; }
fi

# Our one change to Debian's source. Qt 6.4.2's Windows platform plugin reaches for the dynamic OpenGL loader
# whenever that feature is on, which it is on Windows even with OpenGL off; the plugin then does not compile.
# The loader is only of use with OpenGL, so those two places ask for both.
edited=src/plugins/platforms/windows/qwindowswindow.cpp
edit_source() {
    sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$1/$edited"
}
# The change as a patch against Debian's source (with Debian's patches applied), made by the same edit on a
# copy of the file; it is what the Windows packages name as the change to Qt. A tree that an earlier run left
# behind may be edited already (and built in part): Debian's file is then the edit undone, and the tree is
# kept, so that nothing is built again.
if [ ! -f "$src_root/qtbase.patch" ]; then
    tmp="$(mktemp -d)"
    mkdir -p "$tmp/a/$(dirname "$edited")" "$tmp/b/$(dirname "$edited")"
    sed 's/^#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)$/#if QT_CONFIG(dynamicgl)/' "$src/$edited" >"$tmp/a/$edited"
    cp "$tmp/a/$edited" "$tmp/b/$edited"
    edit_source "$tmp/b"
    {
        printf 'Qt for Windows (x86_64-w64-mingw32) is built from Debian'"'"'s source package qt6-base %s\n' "$version"
        printf 'with this one change, made by scripts/build-qt-win64.sh before configuring:\n'
        printf 'the Windows platform plugin uses the dynamic OpenGL loader only where OpenGL\n'
        printf 'is on (it is off in this build, and the plugin does not compile otherwise).\n\n'
        (cd "$tmp" && diff -u --label "a/$edited" --label "b/$edited" "a/$edited" "b/$edited") || [ "$?" -eq 1 ]
    } >"$src_root/qtbase.patch"
    grep -q '^+#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)$' "$src_root/qtbase.patch" ||
        { say "the change no longer applies to $edited"; exit 1; }
    rm -rf "$tmp"
    edit_source "$src"
fi

# The notices of the third-party code in qtbase's source (Qt's qt_attribution.json files), for those who
# receive the DLLs.
python3 "$here/scripts/lib/qt-attributions.py" "$src" "$version" >"$src_root/qtbase-third-party.txt"
mkdir -p "$notes"
cp "$src_root/qtbase.patch" "$src_root/qtbase-third-party.txt" "$notes/"
if [ -f "$stamp" ]; then
    # A prefix built before its notes were kept: they are made from the same source, and Qt is not built again.
    say "kept the change to Qt and the third-party notices in $notes"
    rm -rf "$src_root" "$build"
    exit 0
fi
((prepare_only)) && exit 0

# A toolchain of its own: Qt's DLLs link the shared mingw runtime, which the program ships beside them.
cat >"$build/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

say "configuring $src for x86_64-w64-mingw32 into $prefix"
# Tablet events need the Wacom header that Debian's tarball leaves out. Neither program nor the tests under
# Wine use the rest that is switched off: the modules; the Direct2D platform plugin (the window draws through
# the Windows plugin) and with it DirectWrite 3, whose font database Gui builds only beside Direct2D while
# the Windows plugin would still ask for it (the plugin's default, GDI's font database, stays); FreeType (Windows draws text through GDI and DirectWrite); JPEG, GIF and ICO images
# (the icons are PNG, the program's icon is a resource); Markdown and ODF text; the item model tester. That
# leaves 909 build steps of 1,117.
cmake -G Ninja -S "$src" -B "$build" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_xml=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF \
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF \
    -DFEATURE_itemmodeltester=OFF >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log" >&2; exit 1; }

say "building (about 900 steps; progress every 100)"
start=$SECONDS
source "$here/scripts/lib/build-progress.sh"
if ! cmake --build "$build" -j"$(nproc)" 2>&1 | tee "$build/build.log" | build_progress build-qt-win64 100; then
    say "the build failed; see $build/build.log"
    exit 1
fi
cmake --install "$build" >/dev/null
say "built and installed in $((SECONDS - start)) s: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "qtbase $version for x86_64-w64-mingw32, built $(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$stamp"
rm -rf "$src_root" "$build"
