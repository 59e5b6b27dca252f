#!/usr/bin/env bash
# Draws the main window and each of its four pages, and the trend window after a set-point change, into
# docs/*.png, without a display.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRAVON_BUILD_DIR:-$here/build}"
if [ ! -x "$build/src/ui/kestravon_ui_screenshots" ] || [ ! -x "$build/src/ui/kestravon_trend_screenshots" ]; then
    KESTRAVON_BUILD_DIR="$build" "$here/scripts/setup.sh"
fi
mkdir -p "$here/docs"
QT_QPA_PLATFORM=offscreen "$build/src/ui/kestravon_ui_screenshots" "$here/docs"
QT_QPA_PLATFORM=offscreen "$build/src/ui/kestravon_trend_screenshots" "$here/docs"
