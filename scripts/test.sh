#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KESTRAVON_BUILD_DIR="${KESTRAVON_BUILD_DIR:-$here/build}"
# Each stage says how long it took, so that a slow run shows where its time went.
stage_start=$SECONDS
stage_done() {
    echo "== $1: $((SECONDS - stage_start)) s" >&2
    stage_start=$SECONDS
}
"$here/scripts/setup.sh" test
stage_done "packages and build"
cd "$KESTRAVON_BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" --timeout 300
stage_done "suite"
# The Debian package: built, checked by lintian, unpacked into a scratch root and started on Xvfb.
"$here/scripts/package.sh" --check
stage_done "Debian package"
# The fuzz targets need clang, so they build in their own folder; each runs 20 s, one after another.
"$here/scripts/fuzz.sh"
stage_done "fuzz targets"
# The suite again under AddressSanitizer and UBSan, the threaded tests under ThreadSanitizer (about five
# minutes from clean folders); KESTRAVON_SKIP_SANITIZERS=1 leaves them out.
if [ "${KESTRAVON_SKIP_SANITIZERS:-0}" != 1 ]; then
    "$here/scripts/sanitizers.sh"
    stage_done "sanitizers"
fi
