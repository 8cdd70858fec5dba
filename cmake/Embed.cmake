# embed_asset(<target> <symbol> <file> [OFFSET n])
# Adds to <target> a generated source that defines
#   extern const unsigned char <symbol>[];  extern const std::size_t <symbol>_size;
# holding the bytes of <file> from OFFSET on (OFFSET skips an image header, for instance).
function(embed_asset target symbol file)
  cmake_parse_arguments(EMBED "" "OFFSET" "" ${ARGN})
  if(NOT EMBED_OFFSET)
    set(EMBED_OFFSET 0)
  endif()
  get_filename_component(file_abs "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file_abs} -DOUT=${out} -DSYMBOL=${symbol} -DOFFSET=${EMBED_OFFSET}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${file_abs}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
