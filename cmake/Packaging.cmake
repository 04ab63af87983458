# What `cmake --install` puts where (cmake/InstallLayout.cmake names the
# folders), and the Debian package that CPack makes of it:
#   cmake --build build --target package   ->  build/norvane_<version>_<arch>.deb
# Tests, benchmarks, localcloud and the sync agent have no install rule.

set(NORVANE_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS norvane norvane-settings RUNTIME DESTINATION ${NORVANE_INSTALL_BINDIR})
install(TARGETS norvane-plugin-host norvane-plugin-unpack RUNTIME DESTINATION ${NORVANE_INSTALL_PRIVATEDIR})
install(TARGETS norvane-web LIBRARY DESTINATION ${NORVANE_INSTALL_PRIVATEDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The icon theme's pictures, drawn from the program's own logo.
set(_icons "")
foreach(_size IN LISTS NORVANE_ICON_SIZES)
  list(APPEND _icons ${NORVANE_PACKAGING_DIR}/icons/hicolor/${_size}x${_size}/apps/${NORVANE_ICON_NAME}.png)
endforeach()
add_custom_command(OUTPUT ${_icons}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_app_icons.py
          ${NORVANE_PACKAGING_DIR}/icons ${NORVANE_ICON_NAME} ${NORVANE_ICON_SIZES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_app_icons.py ${CMAKE_SOURCE_DIR}/tools/draw_icons.py
  COMMENT "Drawing the program's icon for the icon theme"
  VERBATIM)

# The Debian changelog, compressed as Debian's tools do (no name, no time).
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${NORVANE_PACKAGING_DIR}/changelog.Debian @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${NORVANE_PACKAGING_DIR}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9nf ${NORVANE_PACKAGING_DIR}/changelog.Debian -c > ${NORVANE_PACKAGING_DIR}/changelog.Debian.gz
  DEPENDS ${NORVANE_PACKAGING_DIR}/changelog.Debian
  COMMENT "Compressing the Debian changelog")
# The manual pages, compressed the same way.
set(_manuals "")
foreach(_page norvane norvane-settings)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${_page}.1 ${NORVANE_PACKAGING_DIR}/${_page}.1 @ONLY)
  add_custom_command(OUTPUT ${NORVANE_PACKAGING_DIR}/${_page}.1.gz
    COMMAND ${GZIP_PROGRAM} -9nf ${NORVANE_PACKAGING_DIR}/${_page}.1 -c > ${NORVANE_PACKAGING_DIR}/${_page}.1.gz
    DEPENDS ${NORVANE_PACKAGING_DIR}/${_page}.1
    COMMENT "Compressing the manual page of ${_page}")
  list(APPEND _manuals ${NORVANE_PACKAGING_DIR}/${_page}.1.gz)
endforeach()
add_custom_target(norvane_install_files ALL
  DEPENDS ${_icons} ${NORVANE_PACKAGING_DIR}/changelog.Debian.gz ${_manuals})
install(FILES ${_manuals} DESTINATION share/man/man1)

configure_file(${CMAKE_SOURCE_DIR}/packaging/${NORVANE_APP_ID}.metainfo.xml.in
               ${NORVANE_PACKAGING_DIR}/${NORVANE_APP_ID}.metainfo.xml @ONLY)

install(DIRECTORY ${NORVANE_PACKAGING_DIR}/icons/ DESTINATION share/icons)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${NORVANE_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${NORVANE_PACKAGING_DIR}/${NORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${NORVANE_PACKAGING_DIR}/changelog.Debian.gz
        DESTINATION share/doc/norvane)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME norvane)
install(FILES ${CMAKE_SOURCE_DIR}/resources/licences/notices.txt
        DESTINATION share/doc/norvane RENAME open-source-notices.txt)

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "The Norvane developers <developers@norvane.app>")
set(CPACK_PACKAGE_VENDOR "The Norvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard manager with an encrypted, searchable history")
set(CPACK_PACKAGE_DESCRIPTION "Norvane, shown on the desktop as Velisk, runs in the background with a
tray icon and records every clipboard change (text, links, images and file
lists) into an encrypted local history. Recent clips are offered in a popup
menu opened with a hotkey, and a search window finds older ones, Chinese
words and pinyin included; the chosen clip is pasted back into the window it
came from. Favourites, private clips, Lua plugins and end-to-end encrypted
sync across devices complete it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NORVANE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://norvane.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit's translations of its own dialogs and buttons are loaded, not
# linked; GTK's theme draws the marks of the settings window's radio buttons
# and check boxes from SVG pictures, which only the SVG loader of librsvg2-common
# reads (GTK merely recommends it); the interface's labels are Chinese, so one
# font with its characters (Noto first) is needed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "wx3.2-i18n, librsvg2-common, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
