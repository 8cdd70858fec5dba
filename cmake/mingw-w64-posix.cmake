# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread model: std::thread over
# winpthreads), against the static libraries scripts/windows.sh builds into WIN_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR ${TOOLCHAIN_PREFIX}-gcc-ar-posix)
set(CMAKE_RANLIB ${TOOLCHAIN_PREFIX}-gcc-ranlib-posix)
if(NOT WIN_PREFIX)
  set(WIN_PREFIX "$ENV{WIN_PREFIX}")
endif()
set(WIN_PREFIX "${WIN_PREFIX}" CACHE PATH "Prefix of the cross-built libraries")
# try_compile reads this file again: it must see the prefix too, or pkg-config's directory below
# would point nowhere afterwards.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH "${WIN_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only the prefix's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_EXECUTABLE pkg-config CACHE FILEPATH "")
# libgcc, libstdc++ and winpthread linked in, so only libxmp's DLL goes beside the program; no
# link time stamp, so the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -Wl,--no-insert-timestamp")
# Test programs run through Wine (gtest_discover_tests, ctest), in a Wine prefix beside the
# libraries', finding libxmp's DLL in the prefix.
get_filename_component(WIN_WINEPREFIX "${WIN_PREFIX}/../wine" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${WIN_WINEPREFIX} WINEPATH=${WIN_PREFIX}/bin
    WINEDEBUG=-all wine)
