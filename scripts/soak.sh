#!/usr/bin/env bash
# The soak with the long run: an hour of cyclic sessions against the simulator unless
# KESTRAVON_SOAK_SECONDS says otherwise (the CTest run lasts 100 seconds). Builds first, as scripts/test.sh
# does, then runs the test program directly, so that no CTest time-out cuts the run short. Each phase
# prints one line (requests, responses, faults, boxes, mismatches, memory, descriptors, threads), the end
# two lines of totals. The simulator's journals and logs, and both sides of any phase that disagreed, go
# to KESTRAVON_SOAK_LOG_DIR (default: soak/ in the build folder).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KESTRAVON_BUILD_DIR="${KESTRAVON_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
export KESTRAVON_SOAK_SECONDS="${KESTRAVON_SOAK_SECONDS:-3600}"
export KESTRAVON_SOAK_LOG_DIR="${KESTRAVON_SOAK_LOG_DIR:-$KESTRAVON_BUILD_DIR/soak}"
# Qt Test ends a test function after five minutes unless told otherwise.
export QTEST_FUNCTION_TIMEOUT="$(((KESTRAVON_SOAK_SECONDS + 900) * 1000))"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$KESTRAVON_SOAK_LOG_DIR"
exec "$KESTRAVON_BUILD_DIR/tests/soak/soak_test" "$@"
