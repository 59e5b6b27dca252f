#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KESTRAVON_BUILD_DIR="${KESTRAVON_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
cd "$KESTRAVON_BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" --timeout 300
