#!/usr/bin/env bash
# Installs what is missing, builds the program optimised in build/ and plays the demo. Options
# are passed to the program (see build/tesmarak --help). Run it as yourself (it calls sudo for
# the packages) or through sudo (it then plays as the user who called sudo).
# Without a display it renders the demo into ./tesmarak.mp4 instead (./tesmarak-frames/, PNG
# frames and a WAV, when ffmpeg is missing) and says where it is.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target tesmarak

run() {
    if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        # Root's session has no display or sound of its own: hand the user's back.
        uid="$(id -u "$SUDO_USER")"
        home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
        session=(XDG_RUNTIME_DIR="/run/user/$uid" XAUTHORITY="${XAUTHORITY:-$home/.Xauthority}")
        [ -n "${DISPLAY:-}" ] && session+=(DISPLAY="$DISPLAY")
        [ -n "${WAYLAND_DISPLAY:-}" ] && session+=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
        [ -n "${ULTRASND+set}" ] && session+=(ULTRASND="$ULTRASND")
        runuser -u "$SUDO_USER" -- env "${session[@]}" "$root/build/tesmarak" "$@"
    else
        "$root/build/tesmarak" "$@"
    fi
}

# Options that choose the output or ask for a help text go straight to the program.
for arg in "$@"; do
    case "$arg" in
        --capture|--capture=*|--help|-h|--version) run "$@"; exit ;;
    esac
done

status=0
run "$@" || status=$?
[ "$status" -eq 1 ] || exit "$status"  # 1: the program found no display to open its window on

# No display: the capture instead, with the options that still mean something.
kept=()
for arg in "$@"; do
    case "$arg" in --no-sound|--timeline) kept+=("$arg") ;; esac
done
if command -v ffmpeg >/dev/null; then
    output="$PWD/tesmarak.mp4"
else
    output="$PWD/tesmarak-frames"
    echo "play.sh: ffmpeg is missing (Debian package ffmpeg): PNG frames and a WAV instead of a video" >&2
fi
echo "play.sh: no display here, so the demo is rendered into $output" >&2
run --capture "$output" --force "${kept[@]}"
echo "play.sh: the demo is in $output" >&2
