# One Debian package, libqjlog, for the architecture being built:
#   cpack --preset amd64 (build/default)   cpack --preset arm64 (build/arm64)
# Installed under /usr, the library in /usr/lib/<triplet>.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libqjlog)
set(CPACK_PACKAGE_CONTACT "qjlog developers <qjlog@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION} library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "libqjlog.so writes tagged, levelled lines and hex dumps to standard output:
coloured by level on a terminal, plain text when redirected, and whole across
threads. This package holds the library, its C header, a CMake package, a
pkg-config file and the manual pages.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Refreshes the dynamic loader's cache after install and removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

# The package's architecture is the target's, not the build machine's.
# dpkg-shlibdeps cannot read a cross build's dependencies, so they are
# stated: the C library from the newest GLIBC_ symbol version that the
# library binds to on that architecture (scripts/check-packages checks it).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(QJLOG_DEB_LIBC 2.17)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(QJLOG_DEB_LIBC 2.14)
elseif(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
if(QJLOG_DEB_LIBC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${QJLOG_DEB_LIBC})")
endif()

include(CPack)
