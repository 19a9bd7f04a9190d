# The common part of the cross toolchain files: Debian's cross compilers
# (g++-TRIPLE, libc6-dev-ARCH-cross), whose target libraries live in
# /usr/TRIPLE, and a runner for the built programs (tests, test discovery,
# the demo). The including file sets, before including this one:
#   qjlog_cross_name       prefix of its cache variables, e.g. ARM64
#   qjlog_cross_triple     the compilers' prefix, e.g. aarch64-linux-gnu
#   qjlog_cross_processor  CMAKE_SYSTEM_PROCESSOR
#   qjlog_cross_runner     the program that runs target programs
# and may set qjlog_cross_runner_args, its arguments (default: -L @SYSROOT@,
# which points qemu's user mode at the target libraries); @SYSROOT@ stands
# for the sysroot in both. Runner and sysroot can be overridden at configure
# time: -DQJLOG_<NAME>_EMULATOR=... -DQJLOG_<NAME>_SYSROOT=...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${qjlog_cross_processor})

set(QJLOG_${qjlog_cross_name}_TRIPLE ${qjlog_cross_triple} CACHE STRING "Target triple (compiler prefix)")
set(qjlog_triple ${QJLOG_${qjlog_cross_name}_TRIPLE})
set(QJLOG_${qjlog_cross_name}_SYSROOT /usr/${qjlog_triple} CACHE PATH "Target C library and headers")
set(qjlog_sysroot ${QJLOG_${qjlog_cross_name}_SYSROOT})
string(REPLACE "@SYSROOT@" "${qjlog_sysroot}" qjlog_runner "${qjlog_cross_runner}")
set(QJLOG_${qjlog_cross_name}_EMULATOR ${qjlog_runner} CACHE STRING "Runner for target programs")
if(NOT DEFINED qjlog_cross_runner_args)
  set(qjlog_cross_runner_args -L @SYSROOT@)
endif()
string(REPLACE "@SYSROOT@" "${qjlog_sysroot}" qjlog_runner_args "${qjlog_cross_runner_args}")

set(CMAKE_C_COMPILER ${qjlog_triple}-gcc)
set(CMAKE_CXX_COMPILER ${qjlog_triple}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QJLOG_${qjlog_cross_name}_EMULATOR} ${qjlog_runner_args})

# Target libraries, headers and packages from the sysroot (and any root given
# with -DCMAKE_FIND_ROOT_PATH, such as a staged install) only; tools from the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${qjlog_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
