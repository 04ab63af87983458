# Messages of the cloud service's protocol-buffer interface: every src/protos/*.proto
# is compiled by protoc, with src/ as the include root (so each file registers as
# "protos/<name>.proto"), into the static library norvane_protos. Generated headers
# are included as "protos/<name>.pb.h".

file(GLOB NORVANE_PROTO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/protos/*.proto)
list(SORT NORVANE_PROTO_FILES)

set(NORVANE_PROTO_OUT ${CMAKE_BINARY_DIR}/protos-gen)
set(_proto_names "")
set(_proto_sources "")
set(_proto_headers "")
foreach(_proto IN LISTS NORVANE_PROTO_FILES)
  get_filename_component(_name ${_proto} NAME_WE)
  list(APPEND _proto_names protos/${_name}.proto)
  list(APPEND _proto_sources ${NORVANE_PROTO_OUT}/protos/${_name}.pb.cc)
  list(APPEND _proto_headers ${NORVANE_PROTO_OUT}/protos/${_name}.pb.h)
endforeach()

# One run for the whole set: a file's generated code depends on what it imports.
add_custom_command(
  OUTPUT ${_proto_sources} ${_proto_headers}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVANE_PROTO_OUT}
  COMMAND protobuf::protoc --proto_path=${CMAKE_SOURCE_DIR}/src --cpp_out=${NORVANE_PROTO_OUT}
          ${_proto_names}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/src
  DEPENDS ${NORVANE_PROTO_FILES} protobuf::protoc
  COMMENT "Generating protocol-buffer messages"
  VERBATIM)

# Generated code: built without the project's warning flags.
add_library(norvane_protos STATIC ${_proto_sources} ${_proto_headers})
target_include_directories(norvane_protos PUBLIC ${NORVANE_PROTO_OUT})
target_link_libraries(norvane_protos PUBLIC protobuf::libprotobuf)

# Whole archive: each file's descriptor registers itself during static
# initialisation, which only happens for object files that are linked in.
target_link_libraries(norvane_headless PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,norvane_protos>")
