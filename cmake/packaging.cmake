# The version that --version prints, the files `cmake --install` puts in place
# (program, manual page, bash completion) and the Debian package that
# `cpack -G DEB` makes from them.
include(GNUInstallDirs)

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/app/usage.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TESSARET_VERSION="${PROJECT_VERSION}")

install(TARGETS tessaret RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/tessaret.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/tessaret
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_PACKAGE_NAME tessaret)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "keys from a PIN and image pixels; AES-GCM and XChaCha20-Poly1305 encryption")
set(CPACK_PACKAGE_CONTACT "tessaret developers <tessaret@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the program is linked with dynamically (libspng, zlib, the C
# library) become the package's dependencies, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
