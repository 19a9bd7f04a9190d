# Installs the library, its header, its manual pages, a pkg-config file and
# a CMake package (find_package(qjlog) gives the target qjlog::qjlog). Every
# installed path is relative to the prefix, so an installed tree can move.
include(CMakePackageConfigHelpers)

set(QJLOG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qjlog)

install(TARGETS qjlog EXPORT qjlogTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT qjlogTargets NAMESPACE qjlog:: DESTINATION ${QJLOG_CMAKE_DIR})
configure_package_config_file(cmake/qjlogConfig.cmake.in qjlogConfig.cmake
  INSTALL_DESTINATION ${QJLOG_CMAKE_DIR})
write_basic_package_version_file(qjlogConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/qjlogConfig.cmake
  ${PROJECT_BINARY_DIR}/qjlogConfigVersion.cmake
  DESTINATION ${QJLOG_CMAKE_DIR})

# pkg-config finds the prefix from the .pc file's own place.
file(RELATIVE_PATH QJLOG_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QJLOG_PC_TO_PREFIX "${QJLOG_PC_TO_PREFIX}")
configure_file(cmake/qjlog.pc.in qjlog.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qjlog.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages go in compressed (gzip -n, so the bytes do not depend on
# when they were built), as Debian installs them.
set(QJLOG_MAN_PAGES nLog nLog_Init nLog_DeInit nLog_au8)
foreach(page IN LISTS QJLOG_MAN_PAGES)
  set(out ${PROJECT_BINARY_DIR}/man3/${page}.3)
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/man3/${page}.3 ${out}
    COMMAND gzip -9nf ${out}
    DEPENDS man/man3/${page}.3 VERBATIM)
  list(APPEND QJLOG_MAN_GZ ${out}.gz)
endforeach()
add_custom_target(qjlog_man ALL DEPENDS ${QJLOG_MAN_GZ})
install(FILES ${QJLOG_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
