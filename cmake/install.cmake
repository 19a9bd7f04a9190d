# Installs the library (component runtime); with QJLOG_INSTALL also its
# header, manual pages, a pkg-config file and a CMake package (component
# dev; find_package(qjlog) gives the target qjlog::qjlog) and the licence.
# Built inside another project, only the library is installed, so that the
# programs installed with it can start. The CMake package's paths are
# relative to the prefix, so that an installed tree can move; qjlog.pc names
# the prefix (below).
# libqjlog.a is a development file beside libqjlog.so (for static links),
# or the library itself with BUILD_SHARED_LIBS=OFF: then nothing needs to be
# installed for programs to start.
option(QJLOG_INSTALL_LIBRARY "Install libqjlog.so, also when built inside another project" ON)
set(qjlog_installed qjlog_static)
if(TARGET qjlog)
  set(qjlog_installed qjlog qjlog_static)
endif()
if(NOT QJLOG_INSTALL)
  if(QJLOG_INSTALL_LIBRARY AND TARGET qjlog)
    install(TARGETS qjlog LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
      PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev EXCLUDE_FROM_ALL)
  endif()
  return()
endif()

include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/man.cmake)

set(QJLOG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qjlog)

install(TARGETS ${qjlog_installed} EXPORT qjlogTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT qjlogTargets NAMESPACE qjlog:: DESTINATION ${QJLOG_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/qjlogConfig.cmake.in qjlogConfig.cmake
  INSTALL_DESTINATION ${QJLOG_CMAKE_DIR})
write_basic_package_version_file(qjlogConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/qjlogConfig.cmake
  ${PROJECT_BINARY_DIR}/qjlogConfigVersion.cmake
  DESTINATION ${QJLOG_CMAKE_DIR} COMPONENT dev)

# qjlog.pc is written when it is installed and names the prefix it is
# installed to (without DESTDIR), as pkg-config's sysroot rules need: both
# pkgconf and the freedesktop pkg-config put PKG_CONFIG_SYSROOT_DIR in front
# of it exactly once. Under /usr pkg-config recognises the system
# directories and leaves them out.
set(QJLOG_PC_PREFIX @QJLOG_PC_PREFIX@) # filled in at install time
configure_file(cmake/qjlog.pc.in qjlog.pc.in @ONLY)
# Its folder is made now, by the build tree's owner, so that after a sudo
# install the owner can still replace the root-owned qjlog.pc in it (an
# install to a prefix of the owner's own) and remove the build tree.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/pc)
# Likewise the install manifest, which CMake writes over in place at the
# end of an install: the last one is removed first (the folder is the
# owner's), so that a sudo install's root-owned manifest does not fail the
# owner's next install.
install(CODE "file(REMOVE \"${CMAKE_BINARY_DIR}/install_manifest.txt\")")
install(CODE "
  set(QJLOG_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(${PROJECT_BINARY_DIR}/qjlog.pc.in ${PROJECT_BINARY_DIR}/pc/qjlog.pc @ONLY)
  file(INSTALL ${PROJECT_BINARY_DIR}/pc/qjlog.pc
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")" COMPONENT dev)

qjlog_install_man(3 dev
  ${PROJECT_SOURCE_DIR}/man/man3/nLog.3 ${PROJECT_SOURCE_DIR}/man/man3/nLog_Init.3
  ${PROJECT_SOURCE_DIR}/man/man3/nLog_DeInit.3 ${PROJECT_SOURCE_DIR}/man/man3/nLog_au8.3)

# The licence, for installs other than the Debian packages, which carry it
# in their copyright files instead.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
