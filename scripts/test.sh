#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: optimised (build/, with the
# benchmarks), and with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/).
# Exits non-zero when a build or a test fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-packages.sh"

configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}
configure_and_build "$root/build" -DCMAKE_BUILD_TYPE=Release -DTESMARAK_TESTS=ON -DTESMARAK_BENCH=ON
configure_and_build "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMARAK_TESTS=ON \
    -DTESMARAK_BENCH=OFF -DTESMARAK_SANITIZE=address,undefined

status=0
echo "== Tests, optimised build"
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure || status=1
echo "== Tests, sanitizer build"
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-sanitize" -j"$jobs" --output-on-failure || status=1
exit $status
