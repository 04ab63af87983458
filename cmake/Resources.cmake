# Files compiled into norvane_headless and found at run time by their resource name
# (core/embedded_resources.h).
#
#   norvane_embed_resource(<name> <file> [SEALED])
#
# adds <file> under <name>. A plain resource holds the file's bytes as they are;
# SEALED marks a file whose bytes are already sealed in the local container.
# resources/image/ is embedded plain under "image/", resources/web/ and
# resources/help/ sealed under "web/" and "help/".
# The list of resources is written once all of them are known
# (norvane_write_resource_table at the end of this file).

set(NORVANE_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
add_custom_target(norvane_resources)
add_dependencies(norvane_headless norvane_resources)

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
  target_sources(norvane_headless PRIVATE ${source})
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
#include \"core/embedded_resources.h\"

${declarations}
std::span<const EmbeddedResourceEntry> embeddedResourceTable() {
    static const EmbeddedResourceEntry entries[] = {
${rows}        {{}, nullptr, false},
    };
    return {entries, std::size(entries) - 1};
}
")
  set_source_files_properties(${table} PROPERTIES GENERATED ON)
  target_sources(norvane_headless PRIVATE ${table})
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

# Pictures, embedded as they are.
file(GLOB _images LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/image/*)
foreach(_file IN LISTS _images)
  get_filename_component(_name ${_file} NAME)
  norvane_embed_resource("image/${_name}" ${_file})
endforeach()

# The web and help pages, sealed at build time in the local container under
# this build's key table by a small tool.
add_executable(norvane_seal_resource ${CMAKE_SOURCE_DIR}/tools/seal_resource.cpp
  ${CMAKE_SOURCE_DIR}/src/base/local_container.cpp ${CMAKE_SOURCE_DIR}/src/base/local_key_table.cpp)
target_include_directories(norvane_seal_resource PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(norvane_seal_resource PRIVATE NORVANE_LOCAL_MASTER_KEY="${NORVANE_LOCAL_MASTER_KEY}")
target_link_libraries(norvane_seal_resource PRIVATE PkgConfig::SODIUM)
norvane_warnings(norvane_seal_resource)

file(GLOB_RECURSE _pages LIST_DIRECTORIES false CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/resources/web/* ${CMAKE_SOURCE_DIR}/resources/help/*)
foreach(_file IN LISTS _pages)
  file(RELATIVE_PATH _name ${CMAKE_SOURCE_DIR}/resources ${_file})
  set(_sealed ${NORVANE_RESOURCE_DIR}/sealed/${_name})
  get_filename_component(_sealed_dir ${_sealed} DIRECTORY)
  add_custom_command(OUTPUT ${_sealed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_sealed_dir}
    COMMAND norvane_seal_resource ${_file} ${_sealed}
    DEPENDS ${_file} norvane_seal_resource
    COMMENT "Sealing ${_name}"
    VERBATIM)
  norvane_embed_resource("${_name}" ${_sealed} SEALED)
endforeach()

# The open-source licence notice (licenceNotice in base/utils.h), compiled in as
# one text; tools/make_licence_notice.py writes it.
set(_licence_notice ${CMAKE_SOURCE_DIR}/resources/licences/notices.txt)
set(_licence_notice_source ${NORVANE_RESOURCE_DIR}/embedded/licence_notice_text.cpp)
add_custom_command(OUTPUT ${_licence_notice_source}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/embed_resource.py
          ${_licence_notice} ${_licence_notice_source} norvane_licence_notice_text
  DEPENDS ${_licence_notice} ${CMAKE_SOURCE_DIR}/tools/embed_resource.py
  COMMENT "Embedding the licence notice"
  VERBATIM)
add_custom_target(norvane_licence_notice_source DEPENDS ${_licence_notice_source})
add_dependencies(norvane_resources norvane_licence_notice_source)
set_source_files_properties(${_licence_notice_source} PROPERTIES GENERATED ON SKIP_PRECOMPILE_HEADERS ON)
target_sources(norvane_headless PRIVATE ${_licence_notice_source})

norvane_write_resource_table()
