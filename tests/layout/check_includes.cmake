# Checks that the includes of src/ follow the order of the house: each folder includes only the
# folders listed for it (its own included). Run as cmake -DSOURCE_DIR=<repo> -P check_includes.cmake.
#
#   host                                 anything
#   driver                               everything below the host
#   scenes    common pc parallel content effects object3d, driver/frame.h driver/demo_context.h,
#             player/music.h
#   object3d  common pc parallel content effects   common parallel content
#   content   common parallel            video     common pc
#   player    common pc music            music     common
#   pc        common                     parallel  common
#   common    (nothing)
# Below the host, the player is reached only through player/music.h.
#
# The libraries' own headers stay where their library is used, in src/ and tools/:
#   SDL         src/host/sdl/
#   libxmp      src/player/xmp_engine.cpp (the player's module engine), tools/soundtrack/
#   libpng      src/host/png_writer.cpp
#   Emscripten  src/host/web/
# (tests/ and bench/ may use them to look at what the program makes.)
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repo> -P check_includes.cmake")
endif()

set(allowed_common "")
set(allowed_pc common)
set(allowed_parallel common)
set(allowed_music common)
set(allowed_player common pc music)
set(allowed_video common pc)
set(allowed_content common parallel)
set(allowed_effects common parallel content)
set(allowed_object3d common pc parallel content)
set(allowed_scenes common pc parallel content effects object3d driver player)
set(allowed_driver common pc parallel music player video content effects object3d scenes)
set(demo_folders pc parallel music player video content effects object3d scenes driver common)
# Single headers a folder may take from one it otherwise stands below.
set(only_scenes_driver "driver/frame.h" "driver/demo_context.h")
set(only_demo_player "player/music.h")

set(faults 0)
set(files_read 0)
foreach(folder ${demo_folders})
  file(GLOB_RECURSE sources "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cpp")
  foreach(source ${sources})
    math(EXPR files_read "${files_read} + 1")
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" target "${header}")
      if(header STREQUAL target OR target STREQUAL folder)
        continue()  # a header beside the file, or of its own folder
      endif()
      set(ok FALSE)
      if(target IN_LIST allowed_${folder})
        set(ok TRUE)
        if(folder STREQUAL "scenes" AND target STREQUAL "driver" AND NOT header IN_LIST only_scenes_driver)
          set(ok FALSE)
        endif()
        if(target STREQUAL "player" AND NOT folder STREQUAL "player" AND NOT header IN_LIST only_demo_player)
          set(ok FALSE)
        endif()
      endif()
      if(NOT ok)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        message(SEND_ERROR "${shown} includes \"${header}\": src/${folder} may not include it")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
# A library's headers (a pattern on the name in <...>) and the paths, relative to SOURCE_DIR,
# where they may be included (a path ending in / is a folder).
set(libraries sdl xmp png emscripten)
set(headers_sdl "^SDL")
set(places_sdl src/host/sdl/)
set(headers_xmp "^xmp\\.h$")
set(places_xmp src/player/xmp_engine.cpp tools/soundtrack/)
set(headers_png "^png(conf)?\\.h$")
set(places_png src/host/png_writer.cpp)
set(headers_emscripten "^emscripten(\\.h$|/)")
set(places_emscripten src/host/web/)

file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/tools/*.h"
     "${SOURCE_DIR}/tools/*.cpp")
foreach(source ${sources})
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" header "${line}")
    foreach(library ${libraries})
      if(NOT header MATCHES "${headers_${library}}")
        continue()
      endif()
      set(ok FALSE)
      foreach(place ${places_${library}})
        string(LENGTH "${place}" length)
        string(SUBSTRING "${shown}" 0 ${length} start)
        if(shown STREQUAL place OR (place MATCHES "/$" AND start STREQUAL place))
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        string(REPLACE ";" " and " places "${places_${library}}")
        message(SEND_ERROR "${shown} includes <${header}>: only ${places} may")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(files_read EQUAL 0)
  message(FATAL_ERROR "no sources found below ${SOURCE_DIR}/src")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the order of the house")
endif()
message(STATUS "${files_read} files of src/ include only what their folder may, and libraries' headers are where they belong")
