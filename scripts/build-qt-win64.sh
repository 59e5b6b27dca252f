#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (qtbase: Core, Gui, Widgets, Test and the Windows platform and style
# plugins) from Debian's own source package, cross-compiled with mingw-w64 (POSIX threads) and using the
# machine's Qt 6 as its host tools. This is the one place that knows how our Qt for Windows is made.
#
#   scripts/build-qt-win64.sh          builds once into the prefix; does nothing when it is already there
#
# The prefix is /opt/kestravon-qt6-win64 unless KESTRAVON_QT_WIN64 names another; the sources and the
# build tree go beside it (PREFIX.src, PREFIX.build) and are removed once the prefix is installed.
# About 1,100 build steps, some 25 minutes on two cores.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${KESTRAVON_QT_WIN64:-/opt/kestravon-qt6-win64}"
stamp="$prefix/kestravon-qt-win64.stamp"

if [ -f "$stamp" ]; then
    exit 0
fi
say() { printf 'build-qt-win64: %s\n' "$*" >&2; }

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

# What the cross build needs: the compiler, the host Qt of the same version for moc, rcc, uic and the
# other host tools, and dpkg-source to unpack the source package.
packages=(cmake ninja-build perl dpkg-dev qt6-base-dev qt6-base-dev-tools
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
source "$here/scripts/lib/packages.sh"
install_missing_packages "${packages[@]}"

# Source entries for the same archives and suites the machine installs its binaries from.
src_list=/etc/apt/sources.list.d/kestravon-deb-src.sources
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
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
fi

# The very version of the host Qt: its tools must match the libraries they generate code for.
version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
src_root="$prefix.src"
build="$prefix.build"
$sudo_cmd mkdir -p "$src_root" "$build" "$prefix"
[ -w "$prefix" ] || $sudo_cmd chown "$(id -u):$(id -g)" "$src_root" "$build" "$prefix"
# dpkg-source unpacks into qt6-base-<upstream version>, with Debian's patches applied.
find_src() { find "$src_root" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | sort | head -n 1; }
src="$(find_src)"
if [ -z "$src" ]; then
    say "fetching the source of qt6-base $version"
    (cd "$src_root" && apt-get source -q "qt6-base=$version")
    src="$(find_src)"
fi

# Qt 6.4.2's Windows platform plugin reaches for the dynamic OpenGL loader whenever that feature is on, which
# it is on Windows even with OpenGL off; the plugin then does not compile. The loader is only of use with
# OpenGL, so those two places ask for both.
sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$src/src/plugins/platforms/windows/qwindowswindow.cpp"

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
# Tablet events need the Wacom header that Debian's tarball leaves out; the tool needs none of the
# modules switched off here.
cmake -G Ninja -S "$src" -B "$build" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_xml=OFF >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log" >&2; exit 1; }

say "building (about 1,100 steps; progress every 100)"
start=$SECONDS
cmake --build "$build" -j"$(nproc)" 2>&1 | tee "$build/build.log" |
    awk '/^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), a, "/"); if (a[1] % 100 == 0 || a[1] == a[2]) { print "build-qt-win64: " $1; fflush() } }
         /error:|FAILED:/ { print; fflush() }'
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
    say "the build failed; see $build/build.log"
    exit 1
fi
cmake --install "$build" >/dev/null
say "built and installed in $((SECONDS - start)) s: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "qtbase $version for x86_64-w64-mingw32, built $(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$stamp"
rm -rf "$src_root" "$build"
