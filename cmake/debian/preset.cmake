# The configuration that the package presets give cpack: the build's own
# CPackConfig.cmake, or a plain message when that build has not been made.
# The preset sets the environment variables QJLOG_PACKAGE_BUILD (the build tree) and
# QJLOG_PACKAGE_WORKFLOW (the workflow that makes it).
if(NOT EXISTS "$ENV{QJLOG_PACKAGE_BUILD}/CPackConfig.cmake")
  message(FATAL_ERROR "no build in $ENV{QJLOG_PACKAGE_BUILD}: run "
    "'cmake --workflow --preset $ENV{QJLOG_PACKAGE_WORKFLOW}' from the source folder first")
endif()
include("$ENV{QJLOG_PACKAGE_BUILD}/CPackConfig.cmake")
