# Global sanitizer flags for the sanitizer build trees.
if(NORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT NORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NORVANE_SANITIZE must be empty, address or thread")
endif()

# Fuzz targets (libFuzzer) are built in the AddressSanitizer tree when it is
# compiled with clang: every object then carries the coverage libFuzzer steers by.
option(NORVANE_FUZZ "Build the libFuzzer targets (clang, address sanitizer tree)" OFF)
if(NORVANE_FUZZ)
  if(NOT NORVANE_SANITIZE STREQUAL "address" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NORVANE_FUZZ needs clang and NORVANE_SANITIZE=address")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
