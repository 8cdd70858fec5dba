#!/usr/bin/env bash
# The Debian package: builds the program optimised and hardened into build-package/ and makes
# dist/tesmarak_<version>_<arch>.deb (the program in /usr/games, its manual page, a desktop entry,
# the icon in the hicolor sizes, the copyright file; dependencies from dpkg-shlibdeps). The same
# commit gives the same bytes: every date is SOURCE_DATE_EPOCH (the commit's time unless set),
# and no build path reaches the binary.
#   --test   then installs it into a scratch root with dpkg, runs --version and a directory
#            capture from the installed program against the whole demo's hashes, checks the
#            manual page and lintian, and removes it again
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
[ "$jobs" -gt 6 ] && jobs=6
test=0
while [ $# -gt 0 ]; do
    case "$1" in
        --test) test=1 ;;
        -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "package.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "package.sh: $*" >&2; }
trap 'say "failed at line $LINENO: $BASH_COMMAND"' ERR
fail() { say "$*"; exit 1; }

"$root/scripts/install-packages.sh" "$root/scripts/packages.txt"
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev lintian:lintian gzip:gzip man:man-db; do
    command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} is missing: install the Debian package ${tool#*:}"
done

version="$(sed -n 's/^project(tesmarak VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project(tesmarak VERSION ...) in CMakeLists.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")"
fi
export SOURCE_DATE_EPOCH
arch="$(dpkg --print-architecture)"
deb="$root/dist/tesmarak_${version}_${arch}.deb"

# ---- The program ----

# Debian's hardening flags; the build folder's and the source's paths mapped to fixed names.
out="$root/build-package"
flags="-fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffile-prefix-map=$root=/usr/src/tesmarak -ffile-prefix-map=$out=/usr/src/tesmarak/build"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DTESMARAK_TESTS=OFF -DTESMARAK_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now -Wl,--build-id=sha1" >"$out.configure.log" 2>&1 \
    || { cat "$out.configure.log" >&2; fail "configuring $out failed"; }
rm -f "$out.configure.log"
say "building the program in $out"
cmake --build "$out" -j"$jobs" --target tesmarak >"$out/build.log" 2>&1 \
    || { grep -E 'error' "$out/build.log" | head -n 20 >&2; fail "the build failed (log: $out/build.log)"; }
if grep -q -a -F "$root" "$out/tesmarak"; then fail "$out/tesmarak holds the source path $root"; fi

# ---- The package's tree ----

stage="$out/stage"
rm -rf "$stage"
umask 022
install -d "$stage/DEBIAN" "$stage/usr/games" "$stage/usr/share/man/man6" "$stage/usr/share/applications" \
    "$stage/usr/share/doc/tesmarak"
install -m 0755 "$out/tesmarak" "$stage/usr/games/tesmarak"
strip --strip-unneeded --remove-section=.comment --remove-section=.note.gnu.gold-version "$stage/usr/games/tesmarak"

date_of_release="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date_of_release/g" "$root/packaging/tesmarak.6" \
    | gzip -9n > "$stage/usr/share/man/man6/tesmarak.6.gz"
install -m 0644 "$root/packaging/tesmarak.desktop" "$stage/usr/share/applications/tesmarak.desktop"
for icon in "$root"/assets/icons/tesmarak-*.png; do
    size="${icon##*-}"
    size="${size%.png}"
    install -D -m 0644 "$icon" "$stage/usr/share/icons/hicolor/${size}x${size}/apps/tesmarak.png"
done
install -m 0644 "$root/packaging/copyright" "$stage/usr/share/doc/tesmarak/copyright"
{
    echo "tesmarak ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- tesmarak developers <dev@tesmarak.invalid>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n > "$stage/usr/share/doc/tesmarak/changelog.gz"

# dpkg-shlibdeps reads the package's name from a debian/control; it gets a throwaway one.
shlibs="$out/shlibs"
rm -rf "$shlibs" && mkdir -p "$shlibs/debian"
printf 'Source: tesmarak\n\nPackage: tesmarak\nArchitecture: any\n' > "$shlibs/debian/control"
depends="$(cd "$shlibs" && dpkg-shlibdeps -O "$stage/usr/games/tesmarak" 2>"$shlibs/log")" \
    || { cat "$shlibs/log" >&2; fail "dpkg-shlibdeps failed"; }
depends="${depends#shlibs:Depends=}"
rm -rf "$shlibs"

installed_size="$(du -s --apparent-size --block-size=1024 "$stage/usr" | cut -f1)"
cat > "$stage/DEBIAN/control" <<EOF
Package: tesmarak
Version: $version
Architecture: $arch
Maintainer: tesmarak developers <dev@tesmarak.invalid>
Installed-Size: $installed_size
Depends: $depends
Recommends: ffmpeg
Section: games
Priority: optional
Description: real-time audiovisual demo of the mid-1990s, rebuilt
 Seven software-rendered scenes (a textured plane, a deforming grid, particles
 inside a textured sphere, quadrant flashes, greetings, a textured object in a
 tunnel and a closing scene) on a 320 x 240 display in 16-bit colour, with a
 tracker soundtrack whose sync commands drive the timeline. It runs about two
 and a half minutes in a window, or renders offline into a video (with ffmpeg)
 or a directory of PNG frames and a WAV.
EOF
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$root/dist"
dpkg-deb --root-owner-group -Zxz -z9 --build "$stage" "$deb" >/dev/null
say "the package is $deb"

[ "$test" -eq 1 ] || exit 0

# ---- Tests: install, run, remove ----

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$jobs" --target capture_hashes >/dev/null || fail "the native build of capture_hashes failed"

scratch="$out/scratch"
rm -rf "$scratch"
mkdir -p "$scratch/root/var/lib/dpkg/info" "$scratch/root/var/lib/dpkg/updates"
touch "$scratch/root/var/lib/dpkg/status"
# The scratch root's dpkg database is empty, so the dependencies (installed on this machine, where
# the program runs) are not there to check.
dpkg_scratch=(dpkg --root="$scratch/root" --log="$scratch/dpkg.log" --force-depends --force-not-root)
quietly() {  # runs a command with its output in a log shown only when it fails
    "$@" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; return 1; }
}
status=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports a failure and goes on
    local what="$1"
    shift
    if "$@"; then say "ok: $what"; else say "FAILED: $what"; status=1; fi
}
check "dpkg installs the package into a scratch root" quietly "${dpkg_scratch[@]}" -i "$deb"
program="$scratch/root/usr/games/tesmarak"
check "--version prints the version of CMakeLists.txt" \
    test "$("$program" --version)" = "tesmarak $version"
check "a directory capture by the installed program has the whole demo's hashes" \
    bash -c '"$1" --capture "$2" 2>/dev/null; "$3" "$2"' _ "$program" "$scratch/frames" \
    "$root/build/tests/capture/capture_hashes"
rm -rf "$scratch/frames"
man_warnings() {
    local warnings
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man6/tesmarak.6.gz" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || { echo "$warnings" >&2; return 1; }
}
check "the manual page formats without a warning" man_warnings
check "the installed files are those of the package" \
    bash -c 'cd "$1" && md5sum --quiet -c var/lib/dpkg/info/tesmarak.md5sums' _ "$scratch/root"
lintian_clean() {  # it prints every tag it finds, info and pedantic ones too; it fails on warnings
    lintian --allow-root --info --pedantic --fail-on error,warning "$deb"
}
check "lintian finds no error and no warning" lintian_clean
check "dpkg removes it again" quietly "${dpkg_scratch[@]}" --purge tesmarak
check "nothing of it is left" test -z "$(find "$scratch/root/usr" -type f 2>/dev/null)"
rm -rf "$scratch"
exit $status
