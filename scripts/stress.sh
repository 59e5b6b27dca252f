#!/usr/bin/env bash
# The stress tests with the long flood: two minutes of random bytes at full speed unless
# KESTRAVON_STRESS_SECONDS says otherwise (the CTest run floods for 15 seconds). Builds first, as
# scripts/test.sh does, then runs the test program directly, so that no CTest time-out cuts a long flood
# short; the figures (bytes, responses, resident memory, CPU) appear as QINFO lines.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KESTRAVON_BUILD_DIR="${KESTRAVON_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
export KESTRAVON_STRESS_SECONDS="${KESTRAVON_STRESS_SECONDS:-120}"
export QT_QPA_PLATFORM=offscreen
exec "$KESTRAVON_BUILD_DIR/tests/stress/stress_test" "$@"
