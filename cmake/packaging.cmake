# SPDX-License-Identifier: Apache-2.0
# The version that --version prints, the files `cmake --install` puts in place
# (program and its age plugin name, manual page, bash, zsh and fish
# completion, changelog, copyright)
# and the Debian package that `cpack -G DEB` makes from them, which lintian
# finds neither error nor warning in. The same commit gives the same package
# bytes in any folder (scripts/check_reproducible.sh).
include(GNUInstallDirs)

# Whom the package names; the date of this version's changelog entry.
set(TESSARET_MAINTAINER "tessaret developers <tessaret@example.org>" CACHE STRING
  "Maintainer of the Debian package: Name <address>")
set(TESSARET_RELEASE_DATE "Thu, 17 Dec 2026 00:00:00 +0000")
set(TESSARET_RELEASE_EPOCH 1797465600)  # the same moment, in seconds since 1970

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/app/usage.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TESSARET_VERSION="${PROJECT_VERSION}")

# Folders get one mode whatever the umask of the build, so that two builds
# give the same package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS tessaret RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# age-plugin-tessaret beside it (a relative link made with the build folder).
install(FILES ${CMAKE_BINARY_DIR}/age-plugin-tessaret DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual page, the changelog and the description of keys and containers
# (docs/format.md, which users keep) compressed as Debian wants them: gzip
# -9n, with no file name or time stamp inside.
set(TESSARET_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog.in
  ${TESSARET_DEBIAN_DIR}/changelog @ONLY)
# The plugin's manual page is the program's, through a relative link.
file(CREATE_LINK tessaret.1.gz ${TESSARET_DEBIAN_DIR}/age-plugin-tessaret.1.gz SYMBOLIC)
foreach(source ${CMAKE_CURRENT_SOURCE_DIR}/man/tessaret.1 ${TESSARET_DEBIAN_DIR}/changelog
    ${CMAKE_CURRENT_SOURCE_DIR}/docs/format.md)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${TESSARET_DEBIAN_DIR}/${name}.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${source} ${TESSARET_DEBIAN_DIR}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND TESSARET_COMPRESSED ${TESSARET_DEBIAN_DIR}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${TESSARET_COMPRESSED})

install(FILES ${TESSARET_DEBIAN_DIR}/tessaret.1.gz ${TESSARET_DEBIAN_DIR}/age-plugin-tessaret.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TESSARET_DEBIAN_DIR}/changelog.gz ${TESSARET_DEBIAN_DIR}/format.md.gz
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/README.Debian DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tessaret)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/tessaret
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/_tessaret
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/tessaret.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_PACKAGE_NAME tessaret)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "keys from a PIN and image pixels; AES-GCM and XChaCha20-Poly1305 encryption")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tessaret derives a reproducible pool of symmetric keys from a PIN and the"
  "pixels of one or more images (JPEG, PNG or binary PPM), prints the selected"
  "key with randomness statistics of the pool, and encrypts or decrypts a file"
  "or a base64 stream with that key: AES-GCM, XChaCha20-Poly1305, or both in"
  "cascade.")
set(CPACK_PACKAGE_CONTACT "${TESSARET_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the program is linked with (libcrypto, libsodium, Crypto++,
# libdeflate, libspng, zlib, the C++ runtime, libgcc, the C library) become the
# package's dependencies, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_date.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/package_date.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package_date.cmake)
include(CPack)
