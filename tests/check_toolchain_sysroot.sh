#!/bin/sh
# Each cross toolchain file, given a sysroot that does not exist, must stop
# the configuration with a message that names its variable: configured, the
# build would fail later or use the compiler's own target files.
# usage: check_toolchain_sysroot.sh CMAKE SOURCE WORK
set -eu
cmake=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
for toolchain in aarch64-linux-gnu:ARM64 arm-linux-gnueabihf:ARMHF i686-linux-gnu:I686 s390x-linux-gnu:S390X; do
    file=${toolchain%:*} name=${toolchain#*:}
    log=$work/$name.log
    if "$cmake" -S "$source" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$file.cmake" \
        -DQJLOG_${name}_SYSROOT="$work/no-sysroot" > "$log" 2>&1; then
        echo "FAIL cmake/$file.cmake configures with a missing sysroot"
        exit 1
    fi
    grep -q "QJLOG_${name}_SYSROOT: no directory" "$log" ||
        { cat "$log"; echo "FAIL cmake/$file.cmake: no message naming the sysroot"; exit 1; }
    echo "ok   cmake/$file.cmake stops at a missing sysroot"
done
