# Debian packages for the architecture being built, in the usual split:
#   libqjlog      the library (Multi-Arch: same)
#   libqjlog-dev  header, qjlog.pc, CMake package, section-3 pages (Multi-Arch: same)
#   qjlog-tools   nlog and nlog(1) (Multi-Arch: foreign)
# cpack --preset amd64 (build/default), cpack --preset arm64 (build/arm64)...
# The soname has no version, so the runtime package is named libqjlog; its
# symbols file gives programs linked with it "libqjlog (>= the version that
# brought the newest call they use)"; see docs/packaging.md.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET nlog)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_PACKAGE_NAME qjlog)
# Each package's summary is the first line of its description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(QJLOG_DEB_MAINTAINER "the qjlog authors <qjlog@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${QJLOG_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(qjlog_about "qjlog writes tagged, levelled lines and hex dumps to standard output:
coloured by level on a terminal, plain text when redirected, and whole across
threads.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqjlog)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "tagged, levelled console logging - library
${qjlog_about}
This package holds the shared library, libqjlog.so.")
# Refreshes the dynamic loader's cache after install and removal; each
# call's first version, for dpkg-shlibdeps (a new call gets the version
# that brings it).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
  ${CMAKE_CURRENT_LIST_DIR}/debian/symbols)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqjlog-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqjlog (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "tagged, levelled console logging - development files
${qjlog_about}
This package holds the C header qjlog.h, the static library libqjlog.a,
the pkg-config file qjlog.pc, the CMake package (find_package(qjlog)) and
the manual pages nLog(3), nLog_au8(3), nLog_Init(3) and nLog_DeInit(3).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qjlog-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libqjlog (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "tagged, levelled console logging - nlog command
${qjlog_about}
This package holds nlog, which writes the same lines and hex dumps from
shell scripts, and its manual page nlog(1).")

# Multi-Arch, and the C library each package needs, are added by
# debian/finish.cmake once CPack has made the packages.
set(CPACK_QJLOG_MULTI_ARCH libqjlog=same libqjlog-dev=same qjlog-tools=foreign)
set(CPACK_QJLOG_READELF ${CMAKE_READELF})
set(CPACK_QJLOG_STRIP ${CMAKE_STRIP})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish.cmake)
# Its file times come from the commit (see finish.cmake).
set(CPACK_QJLOG_SOURCE_DIR ${PROJECT_SOURCE_DIR})

# Each package's copyright (DEP-5) and changelog, in its own doc directory.
# Left out of a plain install, which gets share/doc/qjlog/LICENSE instead.
include(${CMAKE_CURRENT_LIST_DIR}/man.cmake)
set(qjlog_changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
qjlog_gzip(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_target(qjlog_changelog ALL DEPENDS ${qjlog_changelog})
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} c)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${qjlog_changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${c}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The package's architecture is the target's, not the build machine's,
# named from the target's multiarch tuple. cpack refuses a target that has
# no name here (configuring still works, e.g. for a musl build).
set(qjlog_deb_arch_x86_64-linux-gnu amd64)
set(qjlog_deb_arch_aarch64-linux-gnu arm64)
set(qjlog_deb_arch_arm-linux-gnueabihf armhf)
set(qjlog_deb_arch_i386-linux-gnu i386)
set(qjlog_deb_arch_s390x-linux-gnu s390x)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${qjlog_deb_arch_${CMAKE_LIBRARY_ARCHITECTURE}}")
set(CPACK_QJLOG_TARGET "${CMAKE_SYSTEM_PROCESSOR} (${CMAKE_C_COMPILER}, multiarch tuple '${CMAKE_LIBRARY_ARCHITECTURE}')")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian/config.cmake)

include(CPack)
