# 32-bit Arm Linux, hard-float ABI (Debian's armhf: g++-arm-linux-gnueabihf,
# libc6-dev-armhf-cross); the built programs run in qemu user mode
# (qemu-user-static).
set(qjlog_cross_name ARMHF)
set(qjlog_cross_triple arm-linux-gnueabihf)
set(qjlog_cross_processor armv7l)
set(qjlog_cross_runner qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
