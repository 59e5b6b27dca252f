#!/usr/bin/env bash
# make-win64-zip.sh tells its caller what it made through the list file the caller names (or its standard
# output), and nothing else ever reaches them: on a machine without Qt for Windows it builds Qt first, and
# apt-get there prints its progress on standard output. Here apt-get and dpkg-query are stand-ins that
# print what the real ones print; apt-get source then fails, so the script stops before anything is
# cross-built. Its standard output must stay empty, the tools' output must come through on standard error,
# and no list of made files may be left behind.
set -euo pipefail
root="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/apt-get" <<'STUB'
#!/bin/sh
case "$*" in
*--print-uris*) exit 0 ;;
esac
echo "Get:1 http://deb.debian.org/debian bookworm InRelease [151 kB]"
echo "Reading package lists..."
echo "NOTICE: 'qt6-base' packaging is maintained in the 'Git' version control system at:"
exit 0
STUB
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/sh
case "$*" in
*source:Version*) echo "6.4.2+dfsg-10" ;;
*) echo "install ok installed" ;;
esac
STUB
printf '#!/bin/sh\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin/"*
echo stale >"$scratch/made.txt"

status=0
PATH="$scratch/bin:$PATH" KESTRAVON_QT_WIN64="$scratch/qt" KESTRAVON_OUT_DIR="$scratch/out" \
    KESTRAVON_WIN64_GUI_BUILD_DIR="$scratch/win" \
    bash "$root/scripts/make-win64-zip.sh" --setup --list "$scratch/made.txt" >"$scratch/out.txt" 2>"$scratch/err.txt" ||
    status=$?
result=0
if [ "$status" -eq 0 ]; then
    echo "make-win64-zip.sh succeeded without a Qt source"
    result=1
fi
if [ -s "$scratch/out.txt" ]; then
    echo "standard output is not empty:"
    cat "$scratch/out.txt"
    result=1
fi
if ! grep -q '^Get:1 ' "$scratch/err.txt"; then
    echo "apt-get's output did not come through on standard error:"
    cat "$scratch/err.txt"
    result=1
fi
if [ -e "$scratch/made.txt" ]; then
    echo "a failed run left a list of made files"
    result=1
fi
exit "$result"
