# Files compiled into norvane_core and found at run time by their resource name
# (app/embedded_resources.h).
#
#   norvane_embed_resource(<name> <file> [SEALED])
#
# adds <file> under <name>. A plain resource holds the file's bytes as they are;
# SEALED marks a file whose bytes are already sealed in the local container.
# The list of resources is written once all of them are known
# (norvane_write_resource_table at the end of this file).

set(NORVANE_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
add_custom_target(norvane_resources)
add_dependencies(norvane_core norvane_resources)

function(norvane_embed_resource name file)
  cmake_parse_arguments(arg "SEALED" "" "" ${ARGN})
  get_property(entries GLOBAL PROPERTY NORVANE_RESOURCE_ENTRIES)
  list(LENGTH entries index)
  set(symbol norvane_resource_${index})
  set(source ${NORVANE_RESOURCE_DIR}/embedded/${symbol}.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/embed_resource.py ${file} ${source} ${symbol}
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/tools/embed_resource.py
    COMMENT "Embedding ${name}"
    VERBATIM)
  add_custom_target(${symbol}_source DEPENDS ${source})
  add_dependencies(norvane_resources ${symbol}_source)
  set_source_files_properties(${source} PROPERTIES GENERATED ON SKIP_PRECOMPILE_HEADERS ON)
  target_sources(norvane_core PRIVATE ${source})
  if(arg_SEALED)
    set(sealed true)
  else()
    set(sealed false)
  endif()
  set_property(GLOBAL APPEND PROPERTY NORVANE_RESOURCE_ENTRIES "${name}|${symbol}|${sealed}")
endfunction()

function(norvane_write_resource_table)
  get_property(entries GLOBAL PROPERTY NORVANE_RESOURCE_ENTRIES)
  set(declarations "")
  set(rows "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 symbol)
    list(GET fields 2 sealed)
    string(APPEND declarations "extern const std::string_view ${symbol};\n")
    string(APPEND rows "        {\"${name}\", &${symbol}, ${sealed}},\n")
  endforeach()
  set(table ${NORVANE_RESOURCE_DIR}/embedded/resource_table.cpp)
  file(GENERATE OUTPUT ${table} CONTENT "// Generated; do not edit.
#include \"app/embedded_resources.h\"

${declarations}
std::span<const EmbeddedResourceEntry> embeddedResourceTable() {
    static const EmbeddedResourceEntry entries[] = {
${rows}        {{}, nullptr, false},
    };
    return {entries, std::size(entries) - 1};
}
")
  set_source_files_properties(${table} PROPERTIES GENERATED ON)
  target_sources(norvane_core PRIVATE ${table})
endfunction()

# The pinyin table, made from the Unihan readings at build time.
set(NORVANE_UNIHAN_READINGS /usr/share/unicode/Unihan_Readings.txt.bz2
    CACHE FILEPATH "Unihan readings file (Debian package unicode-data)")
if(NOT EXISTS ${NORVANE_UNIHAN_READINGS})
  message(FATAL_ERROR "${NORVANE_UNIHAN_READINGS} missing: install the package unicode-data")
endif()
set(_pinyin_table ${NORVANE_RESOURCE_DIR}/contrib/pinyin.txt)
add_custom_command(OUTPUT ${_pinyin_table}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_pinyin_table.py
          ${NORVANE_UNIHAN_READINGS} ${_pinyin_table}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_pinyin_table.py ${NORVANE_UNIHAN_READINGS}
  COMMENT "Generating contrib/pinyin.txt"
  VERBATIM)
norvane_embed_resource("contrib/pinyin.txt" ${_pinyin_table})

norvane_write_resource_table()
