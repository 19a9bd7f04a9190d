# Install directories. On multiarch systems (Debian and its derivatives) the
# library goes under lib/<triplet> for every prefix, as the packages need it,
# e.g. lib/aarch64-linux-gnu for the 64-bit Arm build. Set CMAKE_INSTALL_LIBDIR
# to choose otherwise. Built inside another project, its choice stands.
if(PROJECT_IS_TOP_LEVEL AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
