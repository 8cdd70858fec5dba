#!/usr/bin/env bash
# The Windows build's tests under Wine, after scripts/windows.sh --test has built them: the test
# programs through ctest (the whole-capture hashes among them), then the program itself: its
# options and usage, a video name, a directory capture into a non-ASCII name against the whole
# demo's hashes with its timeline beside the native one, and the window under Xvfb with F12, Esc
# and Ctrl+C. Exits non-zero when a test fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-windows"
cmake_dir="$out/cmake"
program="$cmake_dir/tesmarak.exe"
jobs="$(nproc)"
[ "$jobs" -gt 6 ] && jobs=6
say() { echo "windows-test.sh: $*" >&2; }
fail() { say "$*"; exit 1; }
[ -f "$program" ] && [ -f "$cmake_dir/tests/capture/whole_capture_test.exe" ] \
    || fail "the Windows build and its tests are missing: run scripts/windows.sh --test"
version="$(sed -n 's/^project(tesmarak VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEPATH="$out/prefix/bin"
export WINEDLLOVERRIDES="mscoree,mshtml="  # no prompt for Wine's .NET and HTML add-ons
unset DISPLAY WAYLAND_DISPLAY
# One Wine server and its services for the whole run, started here with no pipe of ours open:
# programs started at the same moment then share them instead of racing to start them, and a
# service started by a test would keep that test's output pipe open, so ctest would wait for it
# for good.
"$root/scripts/wine-up.sh"
trap 'wineserver -k 2>/dev/null || true' EXIT

status=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports a failure and goes on
    local what="$1"
    shift
    if "$@"; then say "ok: $what"; else say "FAILED: $what"; status=1; fi
}

say "the test programs under Wine"
check "ctest under Wine" ctest --test-dir "$cmake_dir" -j"$jobs" --output-on-failure --repeat until-pass:2

# The native reference: the hash reader and the native program's timeline.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$jobs" --target tesmarak capture_hashes >/dev/null || fail "the native build failed"

work="$out/test"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# run STATUS STDOUT-PATTERN STDERR-PATTERN ARGS...: the program's status and what it printed
# (an empty pattern: that stream is empty).
run() {
    local want="$1" out_pattern="$2" err_pattern="$3" got=0
    shift 3
    wine "$program" "$@" >stdout.txt 2>stderr.txt || got=$?
    [ "$got" -eq "$want" ] || { say "$*: status $got, not $want"; cat stderr.txt >&2; return 1; }
    if [ -n "$out_pattern" ]; then grep -qE -- "$out_pattern" stdout.txt; else [ ! -s stdout.txt ]; fi \
        || { say "$*: stdout is not /$out_pattern/:"; cat stdout.txt >&2; return 1; }
    if [ -n "$err_pattern" ]; then grep -qE -- "$err_pattern" stderr.txt; else [ ! -s stderr.txt ]; fi \
        || { say "$*: stderr is not /$err_pattern/:"; cat stderr.txt >&2; return 1; }
}
options() {
    run 0 "^tesmarak $version\$" "" --version &&
    run 0 "--capture FILE" "" --help &&
    run 2 "" "unknown option '--bogus'" --bogus &&
    run 2 "" "Usage:" --scale 9 &&
    run 2 "" "Usage:" --capture a --capture b &&
    run 2 "" "Usage:" --capture --help &&
    run 2 "" "Usage:" --fullscreen --capture a &&
    [ ! -e a ]
}
check "options and usage: status 0 or 2, the right stream, nothing written" options
video_name() {
    run 1 "" "video capture is in the Linux build.*tesmarak --capture x-frames, then ffmpeg -framerate 60 -i x-frames/frame_%06d.png -i x-frames/audio.wav .* x.mp4" \
        --capture x.mp4 &&
    [ "$(wc -l < stderr.txt)" -eq 1 ] && [ ! -e x.mp4 ]
}
check "a .mp4 name says in one line how a directory capture makes the video" video_name

# One whole capture: the frames and the WAV written in binary mode, into a name with non-ASCII
# letters, the timeline's lines ending in LF as natively.
directory_capture() {
    local dir="kaptür-ñ"
    wine "$program" --timeline --capture "$dir" >timeline.txt 2>capture.log || { cat capture.log >&2; return 1; }
    "$root/build/tests/capture/capture_hashes" "$dir" || return 1
    "$root/build/tesmarak" --timeline --capture native-frames >native-timeline.txt 2>/dev/null
    rm -rf native-frames
    cmp timeline.txt native-timeline.txt || { say "the timeline differs from the native one"; return 1; }
    rm -rf "$dir"
}
check "a directory capture under Wine has the whole demo's hashes, and the native timeline" directory_capture

# The window, on an X server of its own.
xvfb_display=""
start_xvfb() {
    exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r -u "$display_fd" line && xvfb_pid="${line#pid }"
    read -r -u "$display_fd" xvfb_display
    [ -n "$xvfb_display" ] || fail "Xvfb did not start (Debian package xvfb)"
}
window_of() {  # the id of the program's window, waiting up to 20 s for it
    local w i
    for i in $(seq 1 80); do
        w="$(DISPLAY=":$xvfb_display" xdotool search --name '^tesmarak' 2>/dev/null | head -n1)"
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.25
    done
    return 1
}
ends_with_status() {  # ends_with_status PID STATUS: within 10 s, with that status
    local i got=0
    for i in $(seq 1 40); do kill -0 "$1" 2>/dev/null || break; sleep 0.25; done
    kill -0 "$1" 2>/dev/null && { say "still running after 10 s"; kill -KILL "$1"; return 1; }
    wait "$1" || got=$?
    [ "$got" -eq "$2" ] || { say "status $got, not $2"; return 1; }
}
window_keys() {
    local pid w
    rm -f tesmarak-screenshot-*.png
    DISPLAY=":$xvfb_display" wine "$program" --no-sound >/dev/null 2>window.log & pid=$!
    w="$(window_of)" || { say "no window"; kill "$pid"; return 1; }
    sleep 1
    DISPLAY=":$xvfb_display" xdotool key --window "$w" F12 2>/dev/null
    for _ in $(seq 1 20); do [ -s tesmarak-screenshot-001.png ] && break; sleep 0.25; done
    [ "$(identify -format '%m %wx%h' tesmarak-screenshot-001.png 2>/dev/null)" = "PNG 320x240" ] \
        || { say "no 320 x 240 screenshot"; cat window.log >&2; return 1; }
    grep -q "screenshot saved to tesmarak-screenshot-001.png" window.log || { say "the screenshot is not named"; return 1; }
    DISPLAY=":$xvfb_display" xdotool key --window "$w" Escape 2>/dev/null
    ends_with_status "$pid" 0
}
window_ctrl_c() {
    local pid
    DISPLAY=":$xvfb_display" wine "$program" --no-sound >/dev/null 2>window.log & pid=$!
    window_of >/dev/null || { say "no window"; kill "$pid"; return 1; }
    sleep 1
    kill -INT "$pid"  # Wine turns it into the console's Ctrl+C event
    ends_with_status "$pid" 0
}
start_xvfb
check "a window under Xvfb: F12 saves the picture, Esc ends it with status 0" window_keys
check "a window under Xvfb: Ctrl+C in the console ends it with status 0" window_ctrl_c
kill "$xvfb_pid" 2>/dev/null || true

cd "$root"
rm -rf "$work"
exit $status
