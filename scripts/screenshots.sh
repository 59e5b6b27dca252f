#!/usr/bin/env bash
# Draws the main window and each of its four pages, and the trend window after a set-point change, into
# docs/*.png, without a display. The trend of a set-point change read from the simulator and the scan
# window with its finds come from the end-to-end tests that make them (trend_road_test, scan_test), when
# they are built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRAVON_BUILD_DIR:-$here/build}"
if [ ! -x "$build/src/ui/kestravon_ui_screenshots" ]; then
    KESTRAVON_BUILD_DIR="$build" "$here/scripts/setup.sh"
fi
mkdir -p "$here/docs"
QT_QPA_PLATFORM=offscreen "$build/src/ui/kestravon_ui_screenshots" "$here/docs"
if [ -x "$build/tests/e2e/trend_road_test" ]; then
    KESTRAVON_TREND_SCREENSHOT_DIR="$here/docs" QT_QPA_PLATFORM=offscreen "$build/tests/e2e/trend_road_test" >/dev/null
    echo "$here/docs/trend_window_road.png"
fi
if [ -x "$build/tests/e2e/scan_test" ]; then
    KESTRAVON_SCAN_SCREENSHOT_DIR="$here/docs" QT_QPA_PLATFORM=offscreen "$build/tests/e2e/scan_test" \
        FindsEveryInstrumentAndUseReadsFromIt >/dev/null
    echo "$here/docs/scan_window.png"
fi
