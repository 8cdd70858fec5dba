#!/usr/bin/env bash
# The web edition: installs what is missing, builds libxmp for WebAssembly from Debian's source
# package (once, kept in build-web/libxmp/), builds the site into build-web/site/ and then
#   --serve [PORT]  serves it on 127.0.0.1 (default port 8000, from 1 to 65535) until Ctrl+C
#   --host ADDR     with --serve: on the address ADDR of this machine instead (0.0.0.0: all)
#   --test          runs the whole demo in WebAssembly under node against the native hashes, and
#                   the browser tests in headless Chromium
#   --bench         each scene's frame time in WebAssembly under node beside native, and the
#                   site's size raw and gzip
# Stops with the name of the package when a tool is missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-web"
jobs="$(nproc)"
[ "$jobs" -gt 6 ] && jobs=6

usage() { echo "web.sh: $* (see --help)" >&2; exit 2; }
serve=0 port=8000 host=127.0.0.1 host_given=0 test=0 bench=0
while [ $# -gt 0 ]; do
    case "$1" in
        --serve)
            serve=1
            if [ $# -gt 1 ] && [[ "$2" != -* ]]; then
                [[ "$2" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$2))" -ge 1 ] && [ "$((10#$2))" -le 65535 ] \
                    || usage "--serve takes a port from 1 to 65535, not $2"
                port="$((10#$2))"
                shift
            fi ;;
        --host)
            [ $# -gt 1 ] && [[ "$2" =~ ^[A-Za-z0-9.:-]+$ ]] || usage "--host takes an address of this machine, such as 0.0.0.0 or 192.168.1.20"
            host="$2" host_given=1
            shift ;;
        --test) test=1 ;;
        --bench) bench=1 ;;
        -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) usage "unknown option $1" ;;
    esac
    shift
done
[ "$host_given" -eq 0 ] || [ "$serve" -eq 1 ] || usage "--host goes with --serve"

say() { echo "web.sh: $*" >&2; }
trap 'say "failed at line $LINENO: $BASH_COMMAND"' ERR
fail() { say "$*"; exit 1; }

# ---- What the build, the server and the tests need ----

# Building and serving need the packages of web-packages.txt; only the tests need Chromium and npm.
lists=("$root/scripts/web-packages.txt")
[ "$test" -eq 1 ] && lists+=("$root/scripts/web-test-packages.txt")
"$root/scripts/install-packages.sh" "${lists[@]}"
# npm comes with some builds of node; Debian has it as a package of its own.
if [ "$test" -eq 1 ] && ! command -v npm >/dev/null; then
    npm_list="$(mktemp)"
    echo npm > "$npm_list"
    "$root/scripts/install-packages.sh" "$npm_list" || { rm -f "$npm_list"; fail "npm is missing: install the Debian package npm"; }
    rm -f "$npm_list"
fi
need() {  # need TOOL PACKAGE
    command -v "$1" >/dev/null || fail "$1 is missing: install the Debian package $2"
}
need em++ emscripten
need emcmake emscripten
need emconfigure emscripten
need node nodejs
need python3 python3
need tar tar
need xz xz-utils
need apt-get apt
if [ "$test" -eq 1 ]; then need chromium chromium; need npm npm; fi

# A port in use (or an address not of this machine) is said now, before the build.
if [ "$serve" -eq 1 ]; then
    trap - ERR
    python3 "$root/scripts/web-serve.py" --check "$out" "$host" "$port" || exit 1
    trap 'say "failed at line $LINENO: $BASH_COMMAND"' ERR
fi

# Emscripten's optimiser runs under node and needs Debian's acorn module, which a node not built
# by Debian does not look for.
acorn_dir="$(dpkg -L node-acorn 2>/dev/null | grep -m1 '/nodejs$' || true)"
[ -n "$acorn_dir" ] || fail "acorn is missing: install the Debian package node-acorn"
export NODE_PATH="$acorn_dir${NODE_PATH:+:$NODE_PATH}"

mkdir -p "$out"

# ---- libxmp for WebAssembly, from Debian's source package ----

xmp="$out/libxmp"
xmp_prefix="$xmp/prefix"
build_libxmp() {
    local src="$xmp/src"
    mkdir -p "$src"
    if ! ls "$src"/libxmp_*.orig.tar.* >/dev/null 2>&1; then
        say "fetching Debian's source package libxmp"
        "$root/scripts/fetch-sources.sh" "$src" libxmp || fail "the source package libxmp could not be fetched"
    fi
    local tarball
    tarball="$(ls "$src"/libxmp_*.orig.tar.* | head -n1)"
    rm -rf "$xmp/tree" && mkdir -p "$xmp/tree"
    tar -xf "$tarball" -C "$xmp/tree" --strip-components=1
    say "building libxmp for WebAssembly (configure and make, about a minute)"
    (
        cd "$xmp/tree"
        # Only the loaders the player needs: no depackers, no ProWizard converters.
        emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$xmp_prefix" \
            --disable-shared --enable-static --disable-depackers --disable-prowizard CFLAGS=-O2
        emmake make -j"$jobs"
        emmake make install
    ) >"$xmp/build.log" 2>&1 || { tail -n 40 "$xmp/build.log" >&2; fail "the libxmp build failed (log: $xmp/build.log)"; }
    rm -rf "$xmp/tree"
}
[ -f "$xmp_prefix/lib/libxmp.a" ] || build_libxmp

# ---- The WebAssembly build ----

wasm="$out/cmake"
if [ ! -f "$wasm/CMakeCache.txt" ]; then
    emcmake cmake -S "$root" -B "$wasm" -DTESMARAK_WEB=ON -DCMAKE_BUILD_TYPE=Release \
        -DTESMARAK_XMP_PREFIX="$xmp_prefix" >"$out/configure.log" 2>&1 \
        || { cat "$out/configure.log" >&2; fail "configuring the WebAssembly build failed"; }
else
    # Generated again from the cache (a second or so), so that targets new since then are known.
    cmake "$wasm" >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; fail "configuring the WebAssembly build failed"; }
fi
targets=(web_site)
[ "$bench" -eq 1 ] && targets+=(scene_frames scene_frames_asyncify)
say "building ${targets[*]} for WebAssembly in $wasm"
cmake --build "$wasm" -j"$jobs" --target "${targets[@]}" >"$out/build.log" 2>&1 || { grep -E 'error|Error' "$out/build.log" | head -n 40 >&2; fail "the WebAssembly build failed (log: $out/build.log)"; }

# build-web/site/ follows the build file by file: a file already right is left as it is, another is
# replaced whole (copied beside it and renamed), and one the build no longer makes is removed, so a
# server may go on serving the folder meanwhile.
site="$out/site"
mkdir -p "$site"
for file in "$wasm/site"/*; do
    name="$(basename "$file")"
    cmp -s "$file" "$site/$name" && continue
    cp "$file" "$site/.$name.part"
    mv -f "$site/.$name.part" "$site/$name"
done
for file in "$site"/* "$site"/.*.part; do
    [ -e "$file" ] || continue
    [ -e "$wasm/site/$(basename "$file")" ] || rm -rf "$file"
done
say "the site is in $site"

# ---- Tests and benchmarks ----

node_modules_ready() {  # the browser driver, pinned in tests/web/package-lock.json
    local dir="$root/tests/web"
    if [ ! -f "$dir/node_modules/.package-lock.json" ] || ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.package-lock.json.source"; then
        (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) || fail "npm ci in tests/web failed"
        cp "$dir/package-lock.json" "$dir/node_modules/.package-lock.json.source"
    fi
}
native_ready() {  # the native reference program, in the native build folder
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build" -j"$jobs" --target "$@" >/dev/null || fail "the native build of $* failed"
}

status=0
if [ "$test" -eq 1 ]; then
    native_ready demo_hashes
    node_modules_ready
    say "tests: the whole demo in WebAssembly, and the site in headless Chromium"
    (cd "$root/tests/web" && node --test whole_run.test.mjs browser.test.mjs controls.test.mjs flashes.test.mjs whole_play.test.mjs serve.test.mjs) || status=1
fi
if [ "$bench" -eq 1 ]; then
    native_ready scene_frames
    node "$root/bench/web/compare.mjs" || status=1
fi

if [ "$serve" -eq 1 ]; then
    trap - ERR
    exec python3 "$root/scripts/web-serve.py" "$site" "$host" "$port"
fi
exit $status
