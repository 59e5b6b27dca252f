#!/usr/bin/env bash
# The helpers that scripts/wine-program.sh stands on, which only the Windows run uses: the window title read
# from the program's source (one definition, found wherever in src/ui it stands), and wait_until, which must
# succeed once its condition holds and fail after its time when it never does.
set -euo pipefail
root="$1"
source "$root/scripts/lib/program.sh"
source "$root/scripts/lib/wait.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
problem() {
    echo "$*"
    status=1
}

title="$(program_title "$root")" || problem "program_title found no title in $root/src/ui"
[ -n "$title" ] && [ "$(wc -l <<<"$title")" -eq 1 ] || problem "program_title gave not one title: $title"
mkdir -p "$scratch/two/src/ui"
printf 'const char* const kProgramTitle = "A";\n' >"$scratch/two/src/ui/a.cpp"
printf 'inline constexpr char kProgramTitle[] = "B";\n' >"$scratch/two/src/ui/b.h"
if program_title "$scratch/two" >/dev/null 2>&1; then
    problem "program_title took one of two different titles"
fi

# A file that appears while wait_until waits; a condition that never holds is tried 0.3 s / 0.1 s = 3 times
# with a pause after each, and once more at the end.
(sleep 0.3 && touch "$scratch/appeared") &
wait_until 10 test -e "$scratch/appeared" || problem "wait_until did not see the file appear"
wait
never() {
    echo try >>"$scratch/tries"
    return 1
}
if wait_until --every 0.1 0.3 never; then
    problem "wait_until succeeded on a condition that never held"
fi
[ "$(wc -l <"$scratch/tries")" -eq 4 ] || problem "wait_until tried $(wc -l <"$scratch/tries") times, not 4"
exit "$status"
