#!/bin/sh
# Reads the built archive's symbol table and fails on any departure from the
# build contract that a static library can keep: the four calls its only
# defined globals, the rest local, no C++ runtime, and the objects built
# with the fortified formatter, the stack protector and a non-executable
# stack, as the shared library is.
# usage: check_static.sh NM READELF ARCHIVE LIBC [sanitized]
nm=$1 readelf=$2 lib=$3 libc=$4 sanitized=${5:-}
. "$(dirname "$0")/check_common.sh"

members=$(ar t "$lib" | tr '\n' ' ')
defined=$("$nm" -g --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sort | tr '\n' ' ')
undefined=$("$nm" -u "$lib" | awk 'NF == 2 { print $2 }')

check "one object (got: $members)" test "$members" = "qjlog_static.o "
check "defines exactly the four calls as globals (got: $defined)" test "$defined" = "nLog nLog_DeInit nLog_Init nLog_au8 "
check "no C++ runtime symbol referenced" sh -c "! printf '%s\n' \"\$1\" | grep -E -q '^_Z|__cxa_(throw|guard|allocate)|__gxx_personality|_Unwind_'" _ "$undefined"
check_formatting "$libc" "$sanitized" "$undefined"
[ "$libc" = musl ] && [ -z "$sanitized" ] &&
    check "no fortified glibc symbol referenced" sh -c "! printf '%s\n' \"\$1\" | grep -q '_chk\$'" _ "$undefined"
# 32-bit x86 position-independent code calls __stack_chk_fail_local, which
# the C library's libc_nonshared.a gives the final link.
check "stack protector in use" sh -c "printf '%s\n' \"\$1\" | grep -Eqx '__stack_chk_fail(_local)?'" _ "$undefined"
check "non-executable stack" sh -c "\"\$1\" -SW \"\$2\" | grep .note.GNU-stack | grep -vq ' X'" _ "$readelf" "$lib"

exit $fail
