# Installation and the Debian package: `cmake --build build --target package` makes
# selvaro_<version>_<arch>.deb with both programs, the template pack, a desktop entry and an
# icon. The programs look for the template pack in ../share/selvaro beside themselves.
include(GNUInstallDirs)

if(TARGET selvaro-cli)
  install(TARGETS selvaro-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET selvaro)
  install(TARGETS selvaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/selvaro.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/selvaro.svg"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "selvaro")
set(CPACK_PACKAGE_VENDOR "Selvaro")
set(CPACK_PACKAGE_CONTACT "Selvaro maintainers <selvaro@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Match counter and stream overlay for Heroes of the Storm replays")
set(CPACK_PACKAGE_DESCRIPTION "Watches the replay folders of Heroes of the Storm, counts wins, losses and deaths per game mode, and publishes them as text files and as pages of a local web server for a broadcasting tool's browser source. Includes a replay viewer and the command-line program selvaro-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # library dependencies from the programs themselves
# libcurl is loaded by the first download, so the programs do not name it: it is listed here
# (the dependencies the programs name are added to this list).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 | libcurl3-gnutls")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
include(CPack)
