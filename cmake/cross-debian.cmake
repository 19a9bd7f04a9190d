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
# A sysroot that does not exist would configure all the same and fail only
# at the first compile, without saying why.
if(NOT IS_DIRECTORY "${qjlog_sysroot}")
  message(FATAL_ERROR "QJLOG_${qjlog_cross_name}_SYSROOT: no directory ${qjlog_sysroot}. "
    "The default, /usr/${qjlog_triple}, comes with Debian's cross compiler and C library "
    "for ${qjlog_triple} (scripts/install-deps installs them); "
    "any other sysroot is the target's root file system.")
endif()
string(REPLACE "@SYSROOT@" "${qjlog_sysroot}" qjlog_runner "${qjlog_cross_runner}")
set(QJLOG_${qjlog_cross_name}_EMULATOR ${qjlog_runner} CACHE STRING "Runner for target programs")
if(NOT DEFINED qjlog_cross_runner_args)
  set(qjlog_cross_runner_args -L @SYSROOT@)
endif()
string(REPLACE "@SYSROOT@" "${qjlog_sysroot}" qjlog_runner_args "${qjlog_cross_runner_args}")

set(CMAKE_C_COMPILER ${qjlog_triple}-gcc)
set(CMAKE_CXX_COMPILER ${qjlog_triple}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QJLOG_${qjlog_cross_name}_EMULATOR} ${qjlog_runner_args})

# A sysroot laid out as the target's own file system (an SDK's, or a root
# made with mmdebstrap) is the compiler's --sysroot. Debian's cross compilers
# search their own target directories, /usr/TRIPLE, ahead of any sysroot, so
# they are kept to the sysroot here: its headers (C++ ones too, from its own
# libstdc++) and, ahead of the compiler's, its start files and libraries.
# The compiler's own headers (stddef.h and the like), libgcc and start files
# for constructors stay its own. /usr/TRIPLE itself is no such root: it is
# the default, and the compiler's own.
if(NOT qjlog_sysroot STREQUAL "/usr/${qjlog_triple}")
  set(CMAKE_SYSROOT ${qjlog_sysroot})
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE qjlog_cc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(qjlog_c_includes -nostdinc -isystem ${qjlog_cc_include}
    -isystem ${qjlog_sysroot}/usr/include/${qjlog_triple} -isystem ${qjlog_sysroot}/usr/include)
  set(qjlog_link_dirs -B${qjlog_sysroot}/usr/lib/${qjlog_triple}/
    -L${qjlog_sysroot}/lib/${qjlog_triple} -L${qjlog_sysroot}/usr/lib/${qjlog_triple})
  file(GLOB qjlog_cxx_include ${qjlog_sysroot}/usr/include/c++/*)
  set(qjlog_cxx_includes "")
  if(qjlog_cxx_include)
    list(GET qjlog_cxx_include -1 qjlog_cxx_include)
    get_filename_component(qjlog_gcc_version ${qjlog_cxx_include} NAME)
    set(qjlog_cxx_includes -nostdinc++ -isystem ${qjlog_cxx_include}
      -isystem ${qjlog_sysroot}/usr/include/${qjlog_triple}/c++/${qjlog_gcc_version}
      -isystem ${qjlog_cxx_include}/backward)
    list(APPEND qjlog_link_dirs -L${qjlog_sysroot}/usr/lib/gcc/${qjlog_triple}/${qjlog_gcc_version})
  endif()
  string(REPLACE ";" " " CMAKE_C_FLAGS_INIT "${qjlog_c_includes}")
  string(REPLACE ";" " " CMAKE_CXX_FLAGS_INIT "${qjlog_cxx_includes};${qjlog_c_includes}")
  string(REPLACE ";" " " qjlog_link_dirs "${qjlog_link_dirs}")
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${qjlog_link_dirs}")
  endforeach()
endif()

# Target libraries, headers and packages from the sysroot (and any root given
# with -DCMAKE_FIND_ROOT_PATH, such as a staged install) only; tools from the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${qjlog_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
