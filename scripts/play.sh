#!/usr/bin/env bash
# Installs what is missing, builds the program optimised in build/ and plays the demo. Options
# are passed to the program (see build/tesmarak --help).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTESMARAK_TESTS=OFF -DTESMARAK_BENCH=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target tesmarak
exec "$root/build/tesmarak" "$@"
