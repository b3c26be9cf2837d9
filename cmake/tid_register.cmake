# Turns the mask designer register (tab-separated: kind, mdid, tmn, name) into a C++ table.
# Run as: cmake -DINPUT=<tsv> -DOUTPUT=<header> -P tid_register.cmake
file(STRINGS ${INPUT} lines ENCODING UTF-8)
set(rows "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^(maker|model)\t([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])\t([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]|-)\t([^\t]+)$")
    message(FATAL_ERROR "${INPUT}: a line is not kind<TAB>mdid<TAB>tmn<TAB>name: ${line}")
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(mdid ${CMAKE_MATCH_2})
  set(tmn ${CMAKE_MATCH_3})
  set(name "${CMAKE_MATCH_4}")
  if(kind STREQUAL "maker" AND NOT tmn STREQUAL "-")
    message(FATAL_ERROR "${INPUT}: a maker line names a model number: ${line}")
  endif()
  if(kind STREQUAL "model" AND tmn STREQUAL "-")
    message(FATAL_ERROR "${INPUT}: a model line has no model number: ${line}")
  endif()
  if(tmn STREQUAL "-")
    set(tmn "-1")
  else()
    set(tmn "0x${tmn}")
  endif()
  string(REPLACE "\\" "\\\\" name "${name}")
  string(REPLACE "\"" "\\\"" name "${name}")
  string(APPEND rows "    {0x${mdid}, ${tmn}, \"${name}\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from the mask designer register by cmake/tid_register.cmake; do not edit.\n"
  "#pragma once\n\n"
  "namespace uhf::epc::generated {\n\n"
  "struct RegisterRow {\n  int mdid;\n  int tmn;  // -1: the designer itself\n  const char* name;\n};\n\n"
  "inline constexpr RegisterRow kRegister[${count}] = {\n${rows}};\n\n"
  "}  // namespace uhf::epc::generated\n")
# Leave the header untouched when nothing changed, so nothing rebuilds.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
