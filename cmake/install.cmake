# What `cmake --install` puts in place, and the packages CPack makes of it:
# the executable, the manual page, the README and the examples.
include(GNUInstallDirs)

install(FILES doc/reljoin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME reljoin)
set(CPACK_PACKAGE_VENDOR "reljoin developers")
set(CPACK_PACKAGE_CONTACT "reljoin developers <reljoin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "joins relations held in a text file and writes a report")
set(CPACK_PACKAGE_DESCRIPTION
    "reljoin reads a list of relation names, then blocks of typed rows, keeps each
relation's rows in a typed order, joins the relations left to right (a natural
join on shared column names, a Cartesian product otherwise) and writes a
report of every relation and the result.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

# Debian: reljoin_X.Y.Z_ARCH.deb, its library dependencies found by
# dpkg-shlibdeps (needs dpkg-dev and file).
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
