#!/usr/bin/env bash
# Installs the Debian packages of the given lists (scripts/packages.txt when none is given) that
# are not installed yet, with one apt-get update. Runs apt-get as root, through sudo when the
# caller is not root.
set -euo pipefail

[ $# -gt 0 ] || set -- "$(dirname "$0")/packages.txt"
missing=()
for list in "$@"; do
    while read -r package; do
        package="${package%%#*}"
        package="${package//[[:space:]]/}"
        [ -n "$package" ] || continue
        if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
            missing+=("$package")
        fi
    done < "$list"
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "install-packages: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
