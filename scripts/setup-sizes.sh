#!/usr/bin/env bash
# Measures what each package set of setup.sh costs on a machine that has none of it: apt is asked what it
# would install on a minimal Debian (the packages of priority required, the essential ones and apt, with
# their dependencies, as this machine has them installed) and prints its download and installed sizes.
# Changes nothing on the machine; apt's lists should be fresh (apt-get update).
#
#   scripts/setup-sizes.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kestravon-sizes.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/archives/partial"

# The minimal system's dpkg status: this machine's entries for the base packages and their dependencies.
python3 - >"$scratch/status" <<'PY'
import re, sys
entries, provides = {}, {}
for stanza in open('/var/lib/dpkg/status').read().split('\n\n'):
    fields, key = {}, None
    for line in stanza.splitlines():
        if line[:1] in (' ', '\t') and key:
            fields[key] += line
        elif ':' in line:
            key, _, value = line.partition(':')
            fields[key] = value.strip()
    if 'Package' not in fields or 'install ok installed' not in fields.get('Status', ''):
        continue
    entries[fields['Package']] = (stanza, fields)
    for name in fields.get('Provides', '').split(','):
        name = re.sub(r'\(.*?\)', '', name).strip()
        if name:
            provides.setdefault(name, fields['Package'])
todo = [n for n, (_, f) in entries.items() if f.get('Priority') == 'required' or f.get('Essential') == 'yes']
todo.append('apt')
base = set()
while todo:
    name = todo.pop()
    if name in base or name not in entries:
        continue
    base.add(name)
    fields = entries[name][1]
    for dep in (fields.get('Pre-Depends', '') + ',' + fields.get('Depends', '')).split(','):
        for alternative in dep.split('|'):
            alternative = re.sub(r'\(.*?\)|\[.*?\]', '', alternative).strip().split(':')[0]
            if alternative in entries or alternative in provides:
                todo.append(alternative if alternative in entries else provides[alternative])
                break
sys.stdout.write('\n\n'.join(entries[n][0] for n in sorted(base)) + '\n')
PY

measure() { # set name
    local out
    # shellcheck disable=SC2046 # one package a line
    out="$(apt-get -o Dir::State::status="$scratch/status" -o Dir::Cache::archives="$scratch/archives" \
        -o Debug::NoLocking=1 install --assume-no --no-install-recommends \
        $("$here/scripts/setup.sh" --list "$1") 2>&1 || true)"
    local count get after
    count="$(sed -n 's/.* \([0-9]*\) newly installed.*/\1/p' <<<"$out")"
    get="$(sed -n 's/^Need to get \(.*\) of archives\./\1/p' <<<"$out")"
    after="$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' <<<"$out")"
    if [ -z "$count" ] || [ -z "$get" ]; then
        printf '%s\n' "$out" >&2
        echo "setup-sizes: apt could not plan the $1 set" >&2
        exit 1
    fi
    printf '%-5s %4s packages, download %s, installed %s\n' "$1" "$count" "$get" "$after"
}
echo "On a minimal Debian $(cat /etc/debian_version) ($(wc -l < <(grep '^Package:' "$scratch/status")) packages):"
measure run
measure test
