#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: optimised (build/, with the
# benchmarks), and with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/, the
# whole demo on the virtual clock included). Then ThreadSanitizer (build-tsan/) on the live runs
# with the audio thread (the player's threads, the program in a window with SDL's dummy audio, its
# viewer's keys), on
# the render pool, and on the captures' worker threads (PNG workers, the encoder's writer, their failures). Every
# sanitizer halts on its first report. Then the Windows build under Wine (scripts/windows.sh
# --test) and the Debian package (scripts/package.sh --test: installed into a scratch root, run,
# removed). Last the web edition (scripts/web.sh --test): the whole
# demo in WebAssembly under node against the native hashes, and the site in headless Chromium.
# Exits non-zero when a build or a test fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-packages.sh" "$root/scripts/packages.txt" "$root/scripts/web-packages.txt" \
    "$root/scripts/web-test-packages.txt" "$root/scripts/windows-packages.txt"

configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}
configure_and_build "$root/build" -DCMAKE_BUILD_TYPE=Release -DTESMARAK_TESTS=ON -DTESMARAK_BENCH=ON
configure_and_build "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMARAK_TESTS=ON \
    -DTESMARAK_BENCH=OFF -DTESMARAK_SANITIZE=address,undefined
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMARAK_TESTS=ON \
    -DTESMARAK_BENCH=OFF -DTESMARAK_SANITIZE=thread >/dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target tesmarak player_tests parallel_test hardening_test capture_test host_run_test host_test

status=0
echo "== Tests, optimised build"
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure || status=1
echo "== Tests, sanitizer build"
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-sanitize" -j"$jobs" --output-on-failure || status=1
echo "== Live runs with the audio thread, thread sanitizer build"
TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:exitcode=66:suppressions=$root/scripts/tsan-suppressions.txt" \
    ctest --test-dir "$root/build-tsan" -j"$jobs" --output-on-failure -R '^(PlayerTest|HostRun|RenderPool|AudioLoss|IntAndTerm|Screenshot|Exit/WindowGoesAway|Encoder/|Disk/|DirectoryCapture\.|VideoCapture\.|TaskLimit\.|Program\.ViewerKeys)' \
    || status=1
echo "== The Windows build under Wine: its tests, a directory capture, the window"
"$root/scripts/windows.sh" --test || status=1
echo "== The Debian package: installed into a scratch root, run, checked by lintian, removed"
"$root/scripts/package.sh" --test || status=1
echo "== The web edition: the whole demo in WebAssembly, the site in headless Chromium"
"$root/scripts/web.sh" --test || status=1
exit $status
