# 32-bit x86 Linux (Debian's i386: g++-i686-linux-gnu, libc6-dev-i386-cross).
# An x86-64 kernel runs the built programs natively: the target's own dynamic
# loader starts them, with the target libraries on its search path, so that
# no 32-bit libraries need to be installed on the host.
set(qjlog_cross_name I686)
set(qjlog_cross_triple i686-linux-gnu)
set(qjlog_cross_processor i686)
set(qjlog_cross_runner @SYSROOT@/lib/ld-linux.so.2)
set(qjlog_cross_runner_args --library-path @SYSROOT@/lib)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
