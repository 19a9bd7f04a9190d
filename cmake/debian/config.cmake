# Read by cpack before it packages anything.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR "no Debian architecture for the target ${CPACK_QJLOG_TARGET}: "
    "the packages are made for amd64, arm64, armhf, i386 and s390x")
endif()
