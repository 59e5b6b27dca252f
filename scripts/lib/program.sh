# shellcheck shell=bash
# Sourced by the scripts: facts of the program that they need, read from where the program defines them, so
# that a change there reaches the scripts too.
#   program_title ROOT    the main window's title (kProgramTitle in ROOT/src/ui)
program_title() {
    local titles
    titles="$(grep -rhoE --include='*.cpp' --include='*.h' 'kProgramTitle[^=;"]*= *"[^"]+"' "$1/src/ui" |
        sed -E 's/^[^"]*"(.*)"$/\1/' | sort -u)"
    if [ -z "$titles" ] || [ "$(wc -l <<<"$titles")" -ne 1 ]; then
        echo "program_title: expected one definition of kProgramTitle in $1/src/ui, found: ${titles:-none}" >&2
        return 1
    fi
    printf '%s\n' "$titles"
}
