#!/usr/bin/env bash
# Builds the three downloads of a release into dist/, with a SHA256SUMS file beside them:
#   tesmarak-windows-<version>.zip   the Windows program (scripts/windows.sh)
#   tesmarak_<version>_<arch>.deb    the Debian package (scripts/package.sh)
#   tesmarak-web-<version>.zip       the site, for any static host (scripts/web.sh)
# The version is CMake's project(VERSION). Every date in them is the commit's time
# (SOURCE_DATE_EPOCH), the archives' entries are sorted and no build path reaches a binary, so the
# same commit gives the same bytes. Refuses a checkout with changes that are not committed.
#   --allow-changes   build from a checkout with uncommitted changes (the dates are still the
#                     last commit's; not for a release)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
allow_changes=0
while [ $# -gt 0 ]; do
    case "$1" in
        --allow-changes) allow_changes=1 ;;
        -h|--help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "release.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "release.sh: $*" >&2; }
trap 'say "failed at line $LINENO: $BASH_COMMAND"' ERR
fail() { say "$*"; exit 1; }

command -v git >/dev/null || fail "git is missing: install the Debian package git"
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || fail "$root is not a git checkout"
if [ "$allow_changes" -eq 0 ] && [ -n "$(git -C "$root" status --porcelain --untracked-files=normal)" ]; then
    git -C "$root" status --short >&2
    fail "the checkout has changes that are not committed (commit them, or --allow-changes)"
fi
version="$(sed -n 's/^project(tesmarak VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project(tesmarak VERSION ...) in CMakeLists.txt"
SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
export SOURCE_DATE_EPOCH
say "release $version of commit $(git -C "$root" rev-parse --short HEAD)"

dist="$root/dist"
rm -rf "$dist"
mkdir -p "$dist"

"$root/scripts/windows.sh"
"$root/scripts/package.sh"
"$root/scripts/web.sh"

# The site in a folder of its own, for a static host; files 0644, dates the commit's, sorted.
site_zip="$dist/tesmarak-web-$version.zip"
stage="$root/build-web/release"
rm -rf "$stage"
mkdir -p "$stage"
cp -r "$root/build-web/site" "$stage/tesmarak-web-$version"
find "$stage" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
find "$stage" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$stage" && find "tesmarak-web-$version" | LC_ALL=C sort | TZ=UTC zip -q -X -9 -@ "$site_zip")
rm -rf "$stage"

(cd "$dist" && ls | grep -v '^SHA256SUMS$' | LC_ALL=C sort | xargs sha256sum > SHA256SUMS)
say "the downloads are in $dist:"
(cd "$dist" && ls -l | tail -n +2) >&2
