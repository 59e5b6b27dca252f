#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KESTRAVON_BUILD_DIR="${KESTRAVON_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh" test
cd "$KESTRAVON_BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" --timeout 300
# The Debian package: built, checked by lintian, unpacked into a scratch root and started on Xvfb.
"$here/scripts/package.sh" --check
# The fuzz targets need clang, so they build in their own folder; each runs 20 s, one after another.
"$here/scripts/fuzz.sh"
# The suite again under AddressSanitizer and UBSan, the threaded tests under ThreadSanitizer (about five
# minutes from clean folders); KESTRAVON_SKIP_SANITIZERS=1 leaves them out.
if [ "${KESTRAVON_SKIP_SANITIZERS:-0}" != 1 ]; then
    "$here/scripts/sanitizers.sh"
fi
