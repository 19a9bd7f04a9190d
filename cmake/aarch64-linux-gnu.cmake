# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu and
# libc6-dev-arm64-cross, and runs the built programs (tests, test discovery,
# the demo) in qemu user mode. Both the sysroot and the emulator can be
# overridden at configure time, e.g. -DQJLOG_ARM64_EMULATOR=/opt/qemu/bin/qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QJLOG_ARM64_TRIPLE aarch64-linux-gnu CACHE STRING "Target triple (compiler prefix)")
set(QJLOG_ARM64_SYSROOT /usr/${QJLOG_ARM64_TRIPLE} CACHE PATH "Target C library and headers")
set(QJLOG_ARM64_EMULATOR qemu-aarch64-static CACHE STRING "User-mode emulator for target programs")

set(CMAKE_C_COMPILER ${QJLOG_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QJLOG_ARM64_TRIPLE}-g++)

# -L points the emulator's dynamic loader at the target libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QJLOG_ARM64_EMULATOR} -L ${QJLOG_ARM64_SYSROOT})

# Target libraries, headers and packages from the sysroot (and any root given
# with -DCMAKE_FIND_ROOT_PATH, such as a staged install) only; tools from the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${QJLOG_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
