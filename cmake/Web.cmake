# The web edition's build (TESMARAK_WEB), included by the top-level CMakeLists.txt in place of
# the native one. The compile options above (warnings, -ffp-contract=off) stay in force.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "TESMARAK_WEB needs the Emscripten toolchain: configure through emcmake (scripts/web.sh)")
endif()
if(NOT EXISTS "${TESMARAK_XMP_PREFIX}/lib/libxmp.a")
  message(FATAL_ERROR "No WebAssembly libxmp in TESMARAK_XMP_PREFIX (${TESMARAK_XMP_PREFIX}): scripts/web.sh builds it")
endif()

# libxmp under the name the native build finds it by. Its header includes <emscripten.h> inside
# an extern "C" block under Emscripten, which C++ refuses unless that header came first.
add_library(PkgConfig::XMP STATIC IMPORTED)
set_target_properties(PkgConfig::XMP PROPERTIES
  IMPORTED_LOCATION "${TESMARAK_XMP_PREFIX}/lib/libxmp.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TESMARAK_XMP_PREFIX}/include"
  INTERFACE_COMPILE_OPTIONS "SHELL:-include emscripten.h")
# No pthreads: the web edition runs on one thread and needs no cross-origin isolation.
add_library(Threads::Threads INTERFACE IMPORTED)

# WebAssembly SIMD lets the compiler vectorise the renderers' loops (exactness is untouched:
# no contraction, no fast-math), and -msse2 lets the renderers' SSE2 paths build on it through
# Emscripten's SSE2 headers (the same IEEE operations: the whole-run hash test holds).
add_compile_options(-msimd128 -msse2)
add_link_options(-msimd128)

include(cmake/Embed.cmake)
add_subdirectory(src)
add_subdirectory(tests/web)
add_subdirectory(bench/web)
