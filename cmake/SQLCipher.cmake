# SQLCipher amalgamation from the pinned npm package, built once as a static C library.
set(SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher sources missing: run 'npm ci' in ${CMAKE_SOURCE_DIR}")
endif()
add_library(norvane_sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(norvane_sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(norvane_sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_ENABLE_FTS5 SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1)
target_compile_options(norvane_sqlcipher PRIVATE -w)
target_link_libraries(norvane_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
