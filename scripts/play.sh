#!/usr/bin/env bash
# Installs what is missing, builds the program optimised in build/ and plays the demo. Options
# are passed to the program (see build/tesmarak --help). Run it as yourself (it calls sudo for
# the packages) or through sudo (it then plays as the user who called sudo).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target tesmarak

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    # Root's session has no display or sound of its own: hand the user's back.
    uid="$(id -u "$SUDO_USER")"
    home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
    session=(XDG_RUNTIME_DIR="/run/user/$uid" XAUTHORITY="${XAUTHORITY:-$home/.Xauthority}")
    [ -n "${DISPLAY:-}" ] && session+=(DISPLAY="$DISPLAY")
    [ -n "${WAYLAND_DISPLAY:-}" ] && session+=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
    [ -n "${ULTRASND+set}" ] && session+=(ULTRASND="$ULTRASND")
    exec runuser -u "$SUDO_USER" -- env "${session[@]}" "$root/build/tesmarak" "$@"
fi
exec "$root/build/tesmarak" "$@"
