# x86-64 Linux with musl instead of glibc (Debian's musl-tools). C goes
# through musl-gcc; the library's C++ sources through g++ with musl-gcc's
# specs, which put musl's headers in place of glibc's, and without the C++
# library's headers (the library uses none). The library is linked as C, by
# musl-gcc; the programs run natively, through musl's dynamic loader.
set(QJLOG_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs CACHE FILEPATH "musl-gcc's specs file")
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT "-specs=${QJLOG_MUSL_SPECS} -nostdinc++")
# There is no C++ runtime for musl to link a C++ test program with: CMake's
# checks compile without linking.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
