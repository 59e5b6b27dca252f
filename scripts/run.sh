#!/usr/bin/env bash
# Sets up the machine, builds, and starts the tool.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KESTRAVON_BUILD_DIR="${KESTRAVON_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
app="$KESTRAVON_BUILD_DIR/src/ui/kestravon_tester"
if [ ! -x "$app" ]; then
    echo "The program is not built yet." >&2
    exit 1
fi
exec "$app" "$@"
