# What `cmake --install` puts in place, and the packages CPack makes of it.
#
# Elsewhere than on Windows: the executable (bin/), the manual page,
# compressed (share/man/man1/reljoin.1.gz), and under share/doc/reljoin/ the
# README, the examples, the copyright file and the changelog, compressed;
# CPack makes the Debian package reljoin_X.Y.Z_ARCH.deb of them, and the
# source archive reljoin-X.Y.Z.tar.gz.
#
# On Windows (the `windows` preset): reljoin.exe, the README and the
# examples, side by side; CPack makes reljoin-X.Y.Z-win64.zip of them.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS reljoin RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY examples DESTINATION .)
else()
  install(TARGETS reljoin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual and the changelog go in compressed, as a distribution keeps
  # them (gzip -9n: no name, no time in the header).
  set(reljoin_gzipped "")
  foreach(file doc/reljoin.1 doc/changelog)
    get_filename_component(name ${file} NAME)
    set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(
      OUTPUT ${gzipped}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${file}
              -DOUTPUT=${gzipped} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${file} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
      COMMENT "Compressing ${file}")
    list(APPEND reljoin_gzipped ${gzipped})
  endforeach()
  add_custom_target(reljoin_gzipped_docs ALL DEPENDS ${reljoin_gzipped})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/reljoin.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY examples DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME reljoin)
set(CPACK_PACKAGE_VENDOR "reljoin developers")
set(CPACK_PACKAGE_CONTACT "reljoin maintainers <maintainers@reljoin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "joins relations held in a text file and writes a report")
set(CPACK_PACKAGE_DESCRIPTION
    "reljoin reads a list of relation names, then blocks of typed rows, keeps each
relation's rows in a typed order, joins the relations left to right (a natural
join on shared column names, a Cartesian product otherwise) and writes a
report of every relation and the result.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # reljoin-X.Y.Z-win64.zip, its files in the folder reljoin-X.Y.Z-win64.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME reljoin-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
endif()

# Debian: reljoin_X.Y.Z_ARCH.deb, its library dependencies found by
# dpkg-shlibdeps (needs dpkg-dev and file). .ci/package holds it to lintian.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The source archive: what git tracks, without builds and caches.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME reljoin-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES
    "/\\\\.git/"
    "/\\\\.git$"
    "/build/"
    "/build-[^/]*/"
    "/out/"
    "/report\\\\.txt$"
    "/bench/data/"
    "/bench/node_modules/"
    "/__pycache__/"
    "\\\\.swp$")

include(CPack)
