#!/usr/bin/env bash
# The program's icon for desktops: the title scene at refresh 1300 (the name over the lit plane),
# 4:3 kept on a transparent square, in the sizes of the hicolor theme, into assets/icons/.
#   tools/icon/make_icons.sh [PROGRAM]    PROGRAM defaults to build/tesmarak
# The output is the same bytes on every run with the same ImageMagick (no time chunks).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
program="${1:-$root/build/tesmarak}"
[ -x "$program" ] || { echo "make_icons: $program is missing: build it first" >&2; exit 1; }
command -v convert >/dev/null || { echo "make_icons: convert is missing: install the Debian package imagemagick" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$program" --no-sound --capture "$work/frames" 2>/dev/null
for size in 16 32 48 64 128 256; do
    convert "$work/frames/frame_001300.png" -filter Box -resize "${size}x$((size * 3 / 4))" \
        -background none -gravity center -extent "${size}x${size}" \
        -strip -define png:exclude-chunks=date,time "$root/assets/icons/tesmarak-$size.png"
done
echo "make_icons: wrote assets/icons/tesmarak-{16,32,48,64,128,256}.png"
