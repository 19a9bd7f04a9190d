# 64-bit IBM Z Linux, big-endian (g++-s390x-linux-gnu, libc6-dev-s390x-cross);
# the built programs run in qemu user mode (qemu-user-static).
set(qjlog_cross_name S390X)
set(qjlog_cross_triple s390x-linux-gnu)
set(qjlog_cross_processor s390x)
set(qjlog_cross_runner qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
