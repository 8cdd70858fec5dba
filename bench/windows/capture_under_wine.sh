#!/usr/bin/env bash
# A PNG-directory capture of the whole demo by the native program and by the Windows build under
# Wine, taken in turn, on the same processors:
#   bench/windows/capture_under_wine.sh [ROUNDS] [CPUS]     (default 3 rounds, CPUS 0-3)
# Needs build/tesmarak and scripts/windows.sh's build. Prints each run's wall time, the best of
# each and their ratio; the Wine runs then once more under strace -c to count the file-listing
# calls (getdents64) Wine makes per new file.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
rounds="${1:-3}"
cpus="${2:-0-3}"
native="$root/build/tesmarak"
windows="$root/build-windows/cmake/tesmarak.exe"
[ -x "$native" ] && [ -f "$windows" ] || { echo "build build/tesmarak and run scripts/windows.sh first" >&2; exit 1; }
export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all WINEPATH="$root/build-windows/prefix/bin"
unset DISPLAY
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
threads="$(taskset -c "$cpus" nproc)"

work="$(mktemp -d "$root/build-windows/bench.XXXXXX")"
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
seconds() {  # seconds COMMAND...: the wall time of one capture into $work/frames
    rm -rf "$work/frames"
    local start end
    start="$(date +%s.%N)"
    taskset -c "$cpus" "$@" --threads "$threads" --capture "$work/frames" 2>/dev/null
    end="$(date +%s.%N)"
    echo "$end - $start" | bc
}
best_native="" best_wine=""
for round in $(seq 1 "$rounds"); do
    n="$(seconds "$native")"
    w="$(seconds wine "$windows")"
    echo "round $round: native $n s, Wine $w s"
    if [ -z "$best_native" ] || [ "$(echo "$n < $best_native" | bc)" -eq 1 ]; then best_native="$n"; fi
    if [ -z "$best_wine" ] || [ "$(echo "$w < $best_wine" | bc)" -eq 1 ]; then best_wine="$w"; fi
done
printf 'best of %d on CPUs %s, %d threads: native %.2f s, Wine %.2f s, ratio %.2f\n' "$rounds" "$cpus" "$threads" \
    "$best_native" "$best_wine" "$(echo "$best_wine / $best_native" | bc -l)"
if command -v strace >/dev/null; then
    rm -rf "$work/frames"
    taskset -c "$cpus" strace -f -c -e trace=getdents64,openat,read -o "$work/strace.txt" \
        wine "$windows" --threads "$threads" --capture "$work/frames" 2>/dev/null
    echo "system calls of one Wine capture (strace -f -c):"
    grep -E 'getdents64|openat|read|total' "$work/strace.txt"
fi
