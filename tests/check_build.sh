#!/bin/sh
# Reads the built library's ELF headers and symbol tables and fails on any
# departure from its build contract.
# usage: check_build.sh READELF LIBRARY LIBC [sanitized]
# LIBC is the C library the build is for: musl, or glibc-V, where V is the
# oldest glibc it must load on (glibc alone: no such floor). A sanitized
# build may also need the sanitizers' own runtimes.
readelf=$1 lib=$2 libc=${3%%-*} sanitized=${4:-}
floor=${3#glibc}; floor=${floor#-}
. "$(dirname "$0")/check_common.sh"

dynamic=$("$readelf" -dW "$lib")
segments=$("$readelf" -lW "$lib")
symbols=$("$readelf" --dyn-syms -W "$lib")

exported=$(printf '%s\n' "$symbols" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") { sub(/@.*/, "", $8); print $8 }' | sort | tr '\n' ' ')
imported=$(printf '%s\n' "$symbols" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
# On Arm (32- and 64-bit) glibc keeps the stack protector's guard value,
# __stack_chk_guard, in its dynamic loader: the loader is needed exactly then.
printf '%s\n' "$imported" | grep -qx __stack_chk_guard &&
    needed=$(printf '%s' "$needed" | sed 's/ld-linux-[a-z0-9_-]*\.so\.[0-9] //')
[ -n "$sanitized" ] && needed=$(printf '%s\n' $needed | grep -Ev '^lib(a|ub|t|l)san\.so\.[0-9]+$' | tr '\n' ' ')

check "soname is libqjlog.so" sh -c "printf '%s\n' \"\$1\" | grep -q 'Library soname: \[libqjlog.so\]'" _ "$dynamic"
check "exports exactly the four calls (got: $exported)" test "$exported" = "nLog nLog_DeInit nLog_Init nLog_au8 "
# musl's soname is libc.so; it has no fortified calls and no symbol versions,
# so a musl build that bound to any glibc-only symbol would not even load.
case $libc in
glibc) libc_soname=libc.so.6 ;;
musl) libc_soname=libc.so ;;
*) echo "FAIL unknown C library '$libc'"; exit 1 ;;
esac
check "needs the C library only (got: $needed)" test "$needed" = "$libc_soname "
check "no C++ runtime symbol imported" sh -c "! printf '%s\n' \"\$1\" | grep -E -q '^_Z|__cxa_(throw|guard|allocate)|__gxx_personality|_Unwind_'" _ "$imported"
check_formatting "$libc" "$sanitized" "$imported"
[ "$libc" = musl ] && [ -z "$sanitized" ] &&
    check "no fortified or versioned glibc symbol imported" sh -c "! printf '%s\n' \"\$1\" | grep -E -q '_chk\$|@'" _ "$(printf '%s\n' "$symbols" | awk '$7 == "UND" { print $8 }')"
# The dynamic loader refuses a library that names a symbol version its C
# library lacks: the newest GLIBC_ version bound to is the oldest glibc the
# library loads on.
if [ "$libc" = glibc ] && [ -n "$floor" ]; then
    newest=$(printf '%s\n' "$symbols" | grep -o '@GLIBC_[0-9.]*' | sed 's/@GLIBC_//' | sort -u -V | tail -n 1)
    check "loads on glibc $floor (newest symbol version GLIBC_$newest)" \
        test -n "$newest" -a "$(printf '%s\n' "$floor" "$newest" | sort -V | tail -n 1)" = "$floor"
fi
check "stack protector in use" sh -c "printf '%s\n' \"\$1\" | grep -qx __stack_chk_fail" _ "$imported"
check "immediate binding" sh -c "printf '%s\n' \"\$1\" | grep -q 'BIND_NOW\|Flags: NOW'" _ "$dynamic"
check "read-only relocations" sh -c "printf '%s\n' \"\$1\" | grep -q GNU_RELRO" _ "$segments"
check "position-independent (no text relocations)" sh -c "! printf '%s\n' \"\$1\" | grep -q TEXTREL" _ "$dynamic"
check "non-executable stack" sh -c "printf '%s\n' \"\$1\" | grep GNU_STACK | grep -q 'RW '" _ "$segments"

exit $fail
