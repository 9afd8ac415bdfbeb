# Writes one script file as a C++ header: `inline constexpr char <NAME>[]` in
# namespace `<NAMESPACE>`, the file's bytes and a closing NUL, so that what the
# program injects is exactly the file that was type-checked and tested.
#
#   cmake -DIN=<script> -DOUT=<header> -DNAME=<identifier> -DNAMESPACE=<ns> -P embed_script.cmake
file(READ "${IN}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}.tmp"
  "// Generated from ${source} when the program is built; do not edit.\n"
  "#pragma once\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "inline constexpr char ${NAME}[] = {\n    ${bytes}0x00};\n\n"
  "}  // namespace ${NAMESPACE}\n")
# An unchanged script leaves the header as it was, and what includes it unbuilt.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
