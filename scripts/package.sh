#!/usr/bin/env bash
# Builds the Debian package of the tool from the build folder with CPack.
#
#   scripts/package.sh           writes build/package/kestravon-tester_<version>_<arch>.deb
#   scripts/package.sh --check   the same, then checks the package: lintian finds no error or warning, its
#                                desktop entry passes desktop-file-validate, its AppStream metadata
#                                appstreamcli validate (and names the entry), and the program unpacked into a
#                                scratch root (dpkg -x) answers --version and --list-ports and opens its main
#                                window on a virtual display
#
# Expects a build folder that setup.sh has built (KESTRAVON_BUILD_DIR, default build/); --check expects the
# packages of the test set (scripts/setup.sh test).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRAVON_BUILD_DIR:-$here/build}"
check=0
[ "${1:-}" = "--check" ] && check=1
say() { printf 'package: %s\n' "$*"; }

cmake --build "$build" -j"$(nproc)" --target kestravon_tester kestravon_sim kestravon_run kestravon_install_files >/dev/null
rm -rf "$build/package"
if ! (cd "$build" && cpack -G DEB -B "$build/package" >"$build/cpack.log" 2>&1); then
    cat "$build/cpack.log" >&2
    exit 1
fi
deb="$(find "$build/package" -maxdepth 1 -name '*.deb' | head -n 1)"
[ -n "$deb" ] || { say "CPack made no package" >&2; exit 1; }
say "built $deb"
((check)) || exit 0

status=0
fail() { say "FAILED: $*" >&2; status=1; }

# Root runs the check in CI; lintian only warns about that.
if ! lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2); then
    fail "lintian"
else
    say "lintian: no errors or warnings"
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kestravon-deb.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
root="$scratch/root"
dpkg -x "$deb" "$root"
app="$root/usr/bin/kestravon_tester"
entry="$root/usr/share/applications/kestravon-tester.desktop"

desktop-file-validate "$entry" && say "desktop entry valid" || fail "desktop-file-validate"
metainfo="$(find "$root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null | head -n 1 || true)"
if [ -z "$metainfo" ]; then
    fail "no AppStream metadata in the package"
elif appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream.log" 2>&1; then
    say "AppStream metadata valid"
else
    cat "$scratch/appstream.log" >&2
    fail "appstreamcli validate"
fi
grep -qx "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" <(sed 's/^ *//' "$metainfo") ||
    fail "the AppStream metadata does not name the desktop entry $(basename "$entry")"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/kestravon-tester.svg" ] || fail "no scalable icon"
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "the entry's Exec ($exec_line) is not in the package"
# The computed dependencies must be ones this machine can satisfy (nothing is installed).
dpkg --simulate --install "$deb" >/dev/null || fail "dpkg would not install the package"

version="$(dpkg-deb -f "$deb" Version)"
[ "$("$app" --version)" = "kestravon_tester $version" ] || fail "--version does not say $version"
"$app" --help | grep -q -- '--list-ports' || fail "--help does not name --list-ports"
"$app" --list-ports | grep -q '^  COM8 ' || fail "--list-ports does not list COM8"

# The installed program opens its main window on a virtual display, found by its title.
source "$here/scripts/lib/program.sh"
title="$(program_title "$here")" || { fail "the program's window title was not found in its source"; exit 1; }
# The tests run with the offscreen platform; this one needs the real X11 one. xwininfo prints the title in
# the locale's characters: in UTF-8 whatever locale the run was started with (none, under CI).
if env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$1" & pid=$!
    for _ in $(seq 1 100); do
        if LC_ALL=C.UTF-8 xwininfo -root -tree 2>/dev/null | grep -qF "$2"; then kill "$pid"; wait "$pid"; exit 0; fi
        sleep 0.1
    done
    kill "$pid" 2>/dev/null; exit 1' _ "$app" "$title"; then
    say "the installed program opened \"$title\""
else
    fail "the installed program showed no main window within 10 s"
fi
exit "$status"
