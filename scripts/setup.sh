#!/usr/bin/env bash
# Installs the Debian packages of one set that are missing, then configures and builds.
#
#   scripts/setup.sh run      what building and running the tool need; builds the tool and the simulator
#   scripts/setup.sh test     that and what the tests add; builds everything (the default)
#   scripts/setup.sh --list run|test     prints the packages of the set, one a line, and changes nothing
#
# Idempotent and non-interactive: safe to run again on a machine that already has everything.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running the tool need: the compiler and build tools, Qt, rsvg-convert for the icons
# (rendered to PNG at build time), help2man for the manual pages made from a program's --help, libmodbus for
# the controller simulator, toml++ (header-only) for the test-plan reader, and the fonts that stand in for
# the Windows faces of the windows.
run_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev librsvg2-bin help2man
    libmodbus-dev libtomlplusplus-dev
    fonts-wqy-zenhei fonts-arphic-ukai fontconfig
)

# What the tests add: GoogleTest and Google Benchmark; a virtual display and screenshots; clang for the
# fuzz targets and the sanitizers; mingw-w64 and Wine for the Windows serial tests, NSIS for the Windows setup
# program; building and checking the Debian package and its AppStream metadata; ser2net, the serial device server
# that the network-line tests put in front of the simulator's pseudo-terminal; pymodbus, a second Modbus RTU
# peer beside the simulator's libmodbus; GtkTerm and mbpoll, the serial terminal and the Modbus poller that
# scripts/bench.sh measures beside the tool.
test_packages=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth x11-apps x11-utils xdotool imagemagick
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 python3 nsis
    file lintian desktop-file-utils appstream
    ser2net python3-pymodbus
    gtkterm mbpoll
)

set_name="test"
list_only=0
if [ "${1:-}" = "--list" ]; then
    list_only=1
    shift
fi
case "${1:-test}" in
run) set_name=run ;;
test) set_name=test ;;
*) echo "usage: $0 [--list] [run|test]" >&2; exit 2 ;;
esac
packages=("${run_packages[@]}")
[ "$set_name" = test ] && packages+=("${test_packages[@]}")
if ((list_only)); then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

source "$here/scripts/lib/packages.sh"
install_missing_packages "${packages[@]}"

build="${KESTRAVON_BUILD_DIR:-$here/build}"
if [ "$set_name" = run ]; then
    # Without the test set there is no GoogleTest to build the tests with; a folder that the test command
    # has configured keeps its tests, and only the tool and the simulator are brought up to date.
    tests=()
    [ -f "$build/CMakeCache.txt" ] || tests=(-DKESTRAVON_BUILD_TESTS=OFF)
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KESTRAVON_BUILD_TYPE:-RelWithDebInfo}" "${tests[@]}"
    cmake --build "$build" -j"$(nproc)" --target kestravon_tester kestravon_sim
else
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KESTRAVON_BUILD_TYPE:-RelWithDebInfo}" \
        -DKESTRAVON_BUILD_TESTS=ON
    cmake --build "$build" -j"$(nproc)"
fi
