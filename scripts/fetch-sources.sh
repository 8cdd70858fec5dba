#!/usr/bin/env bash
# fetch-sources.sh DIR PACKAGE...: downloads Debian's source packages (the .dsc, the original
# tarball and Debian's changes) into DIR. apt gets a sources list, index and cache of its own
# under DIR/apt, so the system's configuration and its package lists stay as they are. The log
# is DIR/apt.log; a failure prints it and exits with status 1.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: fetch-sources.sh DIR PACKAGE..." >&2; exit 2; }
dir="$1"
shift
apt_dir="$dir/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
uri="$(grep -hsoE 'https?://[^ ]*/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources | head -n1 | tr -d ' ' || true)"
[ -n "$uri" ] || uri=http://deb.debian.org/debian
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $codename main" \
    > "$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "Dir::State::status=/var/lib/dpkg/status" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
log="$dir/apt.log"
apt-get "${apt_options[@]}" -q update >"$log" 2>&1 \
    || { cat "$log" >&2; echo "fetch-sources.sh: apt-get update of the source index failed" >&2; exit 1; }
(cd "$dir" && apt-get "${apt_options[@]}" -q source --download-only "$@") >>"$log" 2>&1 \
    || { cat "$log" >&2; echo "fetch-sources.sh: apt-get source $* failed" >&2; exit 1; }
