# Writes OUT, a C++ source holding the bytes of IN from OFFSET on as SYMBOL.
if(NOT EXISTS "${IN}")
  message(FATAL_ERROR "The embedded asset ${IN} is missing. It is made by ${MADE_BY} and committed: "
                      "restore it with git, or build and run that tool, then configure again.")
endif()
file(READ "${IN}" hex OFFSET ${OFFSET} HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n"
  "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}_size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[${size} + 1] = {\n${bytes}0};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n")
