# GoogleTest: the installed package for a native build, else built here from
# Debian's sources (package googletest), so that a cross build gets it for
# its own target without any download.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND)
  # A target root given as the sysroot brings its own (package googletest).
  set(qjlog_gtest_source /usr/src/googletest)
  if(CMAKE_SYSROOT AND EXISTS ${CMAKE_SYSROOT}/usr/src/googletest)
    set(qjlog_gtest_source ${CMAKE_SYSROOT}/usr/src/googletest)
  endif()
  set(QJLOG_GTEST_SOURCE_DIR ${qjlog_gtest_source} CACHE PATH "GoogleTest sources for builds without an installed GTest")
  if(NOT EXISTS ${QJLOG_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "The tests need GoogleTest: Debian's libgtest-dev, or its sources "
      "(package googletest) for a cross build; scripts/install-deps installs them. "
      "-DQJLOG_BUILD_TESTS=OFF builds without the tests.")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "")
  set(INSTALL_GTEST OFF CACHE BOOL "")
  add_subdirectory(${QJLOG_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest) # older sources name only gtest and gtest_main
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
