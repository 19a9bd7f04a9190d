# x86-64 Linux with musl instead of glibc (Debian's musl-tools). musl-gcc
# compiles both languages: it runs gcc with musl's headers in place of
# glibc's, and gcc compiles the library's C++ sources as well, here without
# the C++ library's headers (the library uses none). The library is linked
# as C, by musl-gcc; the programs run natively, through musl's dynamic
# loader.
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER musl-gcc)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++")
# There is no C++ runtime for musl to link a C++ test program with: CMake's
# checks compile without linking.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
