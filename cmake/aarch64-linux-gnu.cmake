# 64-bit Arm Linux (g++-aarch64-linux-gnu, libc6-dev-arm64-cross); the built
# programs run in qemu user mode (qemu-user-static).
set(qjlog_cross_name ARM64)
set(qjlog_cross_triple aarch64-linux-gnu)
set(qjlog_cross_processor aarch64)
set(qjlog_cross_runner qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
