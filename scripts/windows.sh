#!/usr/bin/env bash
# The Windows build: installs what is missing (scripts/windows-packages.txt: mingw-w64 with the
# posix thread model, Wine, Xvfb), cross-builds zlib, libpng, SDL2 and libxmp from Debian's
# source packages (fetched with a sources list and state folder of its own under
# build-windows/sources/, so the system's apt configuration stays as it is; built once into
# build-windows/prefix/, then kept), cross-builds tesmarak.exe into build-windows/cmake/ with
# cmake/mingw-w64-posix.cmake and packs dist/tesmarak-windows-<version>.zip.
#   --test   also builds the tests and runs them under Wine (scripts/windows-test.sh)
# Stops with the name of the package when a tool is missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-windows"
jobs="$(nproc)"
[ "$jobs" -gt 6 ] && jobs=6
test=0
while [ $# -gt 0 ]; do
    case "$1" in
        --test) test=1 ;;
        -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "windows.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "windows.sh: $*" >&2; }
trap 'say "failed at line $LINENO: $BASH_COMMAND"' ERR
fail() { say "$*"; exit 1; }

"$root/scripts/install-packages.sh" "$root/scripts/packages.txt" "$root/scripts/windows-packages.txt"
host=x86_64-w64-mingw32
need() {  # need TOOL PACKAGE
    command -v "$1" >/dev/null || fail "$1 is missing: install the Debian package $2"
}
need $host-gcc-posix gcc-mingw-w64-x86-64-posix
need $host-g++-posix g++-mingw-w64-x86-64-posix
need $host-windres binutils-mingw-w64-x86-64
need wine wine
need dpkg-source dpkg-dev
need zip zip
need apt-get apt

version="$(sed -n 's/^project(tesmarak VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project(tesmarak VERSION ...) in CMakeLists.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")"
fi
export SOURCE_DATE_EPOCH

mkdir -p "$out"
toolchain="$root/cmake/mingw-w64-posix.cmake"
prefix="$out/prefix"
packages=(zlib libpng1.6 libsdl2 libxmp)

# ---- The libraries, from Debian's source packages ----

sources="$out/sources"
fetch_sources() {
    say "fetching Debian's source packages ${packages[*]}"
    "$root/scripts/fetch-sources.sh" "$sources" "${packages[@]}" || fail "the source packages could not be fetched"
}
# unpack PACKAGE: the source tree with Debian's patches applied, in $out/tree/PACKAGE
unpack() {
    local dsc
    dsc="$(ls "$sources/$1"_*.dsc | sort -V | tail -n1)"
    rm -rf "$out/tree/$1"
    mkdir -p "$out/tree"
    dpkg-source --no-check -x "$dsc" "$out/tree/$1" >/dev/null
}
cross_env() {
    # The source trees' paths (in assertions' file names) mapped to a fixed one.
    local map="-ffile-prefix-map=$out/tree=/usr/src"
    export CFLAGS="-O2 $map"
    export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix RC=$host-windres
    export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=
}
build_libraries() {
    rm -rf "$prefix"
    mkdir -p "$prefix"
    ls "$sources"/libxmp_*.dsc >/dev/null 2>&1 && ls "$sources"/libsdl2_*.dsc >/dev/null 2>&1 \
        && ls "$sources"/zlib_*.dsc >/dev/null 2>&1 && ls "$sources"/libpng1.6_*.dsc >/dev/null 2>&1 || fetch_sources
    local log="$out/libraries.log"
    : > "$log"
    say "cross-building zlib, libpng, SDL2 and libxmp into $prefix (a few minutes, log: $log)"
    # In the background and waited for, so that the first failing step stops it (errexit does
    # not hold in a subshell on the left of ||).
    (
        cross_env
        unpack zlib
        cd "$out/tree/zlib"
        CHOST=$host ./configure --static --prefix="$prefix"
        make -j"$jobs" libz.a
        make install

        unpack libpng1.6
        cd "$out/tree/libpng1.6"
        ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-tools \
            CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
        make -j"$jobs"
        make install

        # libxmp is under the LGPL: a DLL beside the program, which a user may replace.
        unpack libxmp
        cd "$out/tree/libxmp"
        ./configure --host=$host --prefix="$prefix" --enable-shared --disable-static LDFLAGS=-Wl,--no-insert-timestamp
        make -j"$jobs"
        make install

        unpack libsdl2
        cmake -S "$out/tree/libsdl2" -B "$out/tree/libsdl2-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWIN_PREFIX="$prefix" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
            -DCMAKE_C_FLAGS="$CFLAGS"
        cmake --build "$out/tree/libsdl2-build" -j"$jobs"
        cmake --install "$out/tree/libsdl2-build"

        # GoogleTest for the tests, from Debian's own source tree of it.
        cmake -S /usr/src/googletest -B "$out/tree/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWIN_PREFIX="$prefix" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
        cmake --build "$out/tree/googletest-build" -j"$jobs"
        cmake --install "$out/tree/googletest-build"
    ) >>"$log" 2>&1 &
    wait $! || { tail -n 40 "$log" >&2; fail "cross-building the libraries failed (log: $log)"; }
    # The licences that go into the zip, from each source tree.
    mkdir -p "$prefix/licences"
    cp "$out/tree/zlib/debian/copyright" "$prefix/licences/zlib.txt"
    cp "$out/tree/libpng1.6/LICENSE" "$prefix/licences/libpng.txt"
    cp "$out/tree/libsdl2/LICENSE.txt" "$prefix/licences/SDL2.txt"
    cp "$out/tree/libxmp/debian/copyright" "$prefix/licences/libxmp.txt"
    # The program has its own entry point and is a console program (Ctrl+C, its lines on the
    # console): no SDL2main, no renamed main, no GUI subsystem.
    sed -i -e 's/ -Dmain=SDL_main//g' -e 's/ -lSDL2main//g' -e 's/ -mwindows//g' "$prefix/lib/pkgconfig/sdl2.pc"
    if grep -qE -- '-mwindows|SDL2main|-Dmain=' "$prefix/lib/pkgconfig/sdl2.pc"; then
        fail "$prefix/lib/pkgconfig/sdl2.pc still names SDL2main or the GUI subsystem"
    fi
    rm -rf "$out/tree"
    library_key > "$prefix/key"
    rm -f "$out/cmake/CMakeCache.txt"  # it holds what pkg-config said of the previous prefix
}
# What the prefix was built from: the source packages, the compilers and the revision of the
# steps above (raise it when they change). Another key rebuilds it.
LIBRARIES_REVISION=2
library_key() {
    echo "revision $LIBRARIES_REVISION"
    (cd "$sources" && ls ./*.dsc | LC_ALL=C sort)
    $host-gcc-posix --version | head -n1
    dpkg-query -W -f='${Version}\n' googletest gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null || true
    sha256sum "$toolchain" | cut -d' ' -f1
}
if [ ! -f "$prefix/key" ] || ! ls "$sources"/*.dsc >/dev/null 2>&1 || ! cmp -s "$prefix/key" <(library_key); then
    build_libraries
fi

# ---- The program ----

cmake_dir="$out/cmake"
tests_flag=OFF
[ "$test" -eq 1 ] && tests_flag=ON
cmake -S "$root" -B "$cmake_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DTESMARAK_BENCH=OFF -DTESMARAK_TESTS=$tests_flag \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=/tesmarak" -DCMAKE_C_FLAGS="-ffile-prefix-map=$root=/tesmarak" \
    >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; fail "configuring the Windows build failed"; }
say "cross-building tesmarak.exe$([ "$test" -eq 1 ] && echo " and the tests") in $cmake_dir"
targets=(tesmarak)
if [ "$test" -eq 1 ]; then
    targets=(all)
    # The tests are listed through Wine while they build.
    WINEPREFIX="$out/wine" "$root/scripts/wine-up.sh"
    trap 'WINEPREFIX="$out/wine" wineserver -k 2>/dev/null || true' EXIT  # (windows-test.sh takes it over)
fi
cmake --build "$cmake_dir" -j"$jobs" --target "${targets[@]}" >"$out/build.log" 2>&1 \
    || { grep -E 'error' "$out/build.log" | head -n 40 >&2; fail "the Windows build failed (log: $out/build.log)"; }

cp "$prefix/bin/libxmp.dll" "$cmake_dir/"  # beside the program, as in the zip

# ---- The zip: the program, libxmp's DLL, the licences ----

pack="$out/zip/tesmarak-$version"
rm -rf "$out/zip"
mkdir -p "$pack/licences"
$host-strip --strip-unneeded -o "$pack/tesmarak.exe" "$cmake_dir/tesmarak.exe"
cp "$prefix/bin/libxmp.dll" "$pack/libxmp.dll"
cp "$prefix"/licences/*.txt "$pack/licences/"
cp "$root/packaging/copyright" "$pack/licences/tesmarak.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$pack/licences/mingw-w64.txt"  # winpthreads, linked in
cp "$root/packaging/windows-readme.txt" "$pack/README.txt"
find "$pack" -type f -exec chmod 0644 {} + && chmod 0755 "$pack/tesmarak.exe" "$pack/libxmp.dll"
find "$out/zip" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$root/dist"
zip_file="$root/dist/tesmarak-windows-$version.zip"
rm -f "$zip_file"
(cd "$out/zip" && find "tesmarak-$version" | LC_ALL=C sort | TZ=UTC zip -q -X -9 -@ "$zip_file")
say "the Windows zip is $zip_file"

if [ "$test" -eq 1 ]; then
    exec "$root/scripts/windows-test.sh"
fi
