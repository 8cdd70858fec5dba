# embed_asset(<target> <symbol> <file> [OFFSET n] [MADE_BY "tool"])
# Adds to <target> a generated source that defines
#   extern const unsigned char <symbol>[];  extern const std::size_t <symbol>_size;
# holding the bytes of <file> from OFFSET on (OFFSET skips an image header, for instance).
# A missing <file> stops the build of <target> with an error naming the file and the tool that
# makes it (the tools themselves still build, so the asset can be made again).
function(embed_asset target symbol file)
  cmake_parse_arguments(EMBED "" "OFFSET;MADE_BY" "" ${ARGN})
  if(NOT EMBED_OFFSET)
    set(EMBED_OFFSET 0)
  endif()
  get_filename_component(file_abs "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(depends "${file_abs}")
  if(NOT EXISTS "${file_abs}")
    message(WARNING "The embedded asset ${file_abs} is missing: ${target} will not build. It is made by "
                    "${EMBED_MADE_BY}; restore it with git or run that tool, then configure again.")
    set(depends "")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file_abs} -DOUT=${out} -DSYMBOL=${symbol} -DOFFSET=${EMBED_OFFSET}
            "-DMADE_BY=${EMBED_MADE_BY}" -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS ${depends} "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
