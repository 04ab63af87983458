# Where an install puts the program's files, relative to the prefix:
#   bin/                         the program and norvane-settings
#   lib/<multiarch>/norvane/     the web engine's module and the plugin helpers
# The program finds its private folder from its own location
# (programFilePath in platform/system_paths), through the relative path
# written into platform/install_layout.h; no absolute path is built in.
set(NORVANE_INSTALL_BINDIR bin)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(NORVANE_INSTALL_PRIVATEDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/norvane)
else()
  set(NORVANE_INSTALL_PRIVATEDIR lib/norvane)
endif()
cmake_path(RELATIVE_PATH NORVANE_INSTALL_PRIVATEDIR BASE_DIRECTORY ${NORVANE_INSTALL_BINDIR}
           OUTPUT_VARIABLE NORVANE_PRIVATE_FROM_BIN)
configure_file(${CMAKE_SOURCE_DIR}/src/platform/install_layout.h.in
               ${CMAKE_BINARY_DIR}/src/platform/install_layout.h @ONLY)

# The desktop's names of the program (launcher, AppStream id, icon) and the
# Debian package's version: the program's own and the package's release.
set(NORVANE_APP_ID app.norvane.Norvane)
set(NORVANE_ICON_NAME norvane)
set(NORVANE_ICON_SIZES 16 24 32 48 64 128 256)
set(NORVANE_DEB_RELEASE 1)
set(NORVANE_DEB_VERSION ${PROJECT_VERSION}-${NORVANE_DEB_RELEASE})
set(NORVANE_MULTIARCH ${CMAKE_LIBRARY_ARCHITECTURE})
