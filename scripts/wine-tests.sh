#!/usr/bin/env bash
# Cross-builds the libraries and their tests for Windows (mingw-w64, no Qt) and runs them under Wine in a
# private, temporary Wine prefix: the pure logic tests as they are, and the serial port's tests against
# pseudo-terminals that the Linux side (tests/serial_win32/wine_device.py) plays, with the controller
# simulator for the Modbus round trip. Quiet unless something fails.
#
#   scripts/wine-tests.sh [--sim PATH]     PATH: a Linux kestravon_sim (default: build/tools/kestravon_sim)
#
# The cross build goes to build-win64/ (another folder with KESTRAVON_WIN64_BUILD_DIR=...).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sim="${KESTRAVON_BUILD_DIR:-$here/build}/tools/kestravon_sim"
if [ "${1:-}" = "--sim" ]; then
    sim="$2"
fi
if [ ! -x "$sim" ]; then
    echo "wine-tests: no controller simulator at $sim; build the native tree first" >&2
    exit 1
fi

win="${KESTRAVON_WIN64_BUILD_DIR:-$here/build-win64}"
toolchain="$here/cmake/toolchain-mingw64.cmake"
gtest_prefix="$win/googletest-install"
jobs=2

# GoogleTest from Debian's source package, built once with the same toolchain.
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$win/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$win/googletest" -j"$jobs" --target install >/dev/null
fi
cmake -S "$here" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRAVON_BUILD_GUI=OFF -DCMAKE_PREFIX_PATH="$gtest_prefix" >/dev/null
cmake --build "$win" -j"$jobs" --target core_tests protocol_std_tests serial_wine_tests >/dev/null

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kestravon-wine.XXXXXX")"
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installer prompts while the prefix is made; the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

finish() {
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap finish EXIT

# One wine server for the whole run: COM1 is pointed at each test's pseudo-terminal by replacing the
# prefix's dosdevices/com1 link, which Wine's mount manager would put back at the start of a new session.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
timeout 180 wineboot -i >/dev/null 2>&1
# Only COM1 exists in the prefix, whatever serial devices this machine has.
rm -f "$WINEPREFIX"/dosdevices/com*

status=0
for exe in core_tests protocol_std_tests; do
    path="$(find "$win/tests" -name "$exe.exe" | head -n 1)"
    if ! out="$(timeout 120 wine "$path" 2>&1)"; then
        printf '%s\n' "$out"
        status=1
    else
        printf '%s\n' "$out" | grep -E '^\[  PASSED' | sed "s/^/$exe: /"
    fi
done
python3 "$here/tests/serial_win32/wine_device.py" --sim "$sim" --deadline "${KESTRAVON_WINE_DEADLINE:-180}" \
    "$win/tests/serial_win32/serial_wine_tests.exe" | sed 's/^/serial_wine_tests: /' || status=1
exit "$status"
