# Sourced by the scripts: installs those of the named Debian packages that are missing, with sudo when not
# root, non-interactively, after refreshing the package lists. Does nothing when all are installed. apt-get's
# output goes to standard error, so that a caller's standard output carries only what the caller says.
#   install_missing_packages PACKAGE...
install_missing_packages() {
    local missing=() p sudo_cmd=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    echo "installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}
