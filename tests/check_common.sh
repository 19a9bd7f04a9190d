# Sourced by the build checks, and by the scripts through scripts/lib.sh.
# check() prints a verdict and remembers a failure; check_formatting() says
# which formatting call the library takes: the fortified one with glibc,
# the plain one with musl, none of interest when sanitized (the sanitizer
# checks every access itself).
fail=0
check() { # description, command...
    what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}

check_formatting() { # libc, sanitized, referenced symbols
    if [ -n "$2" ]; then
        echo "skip formatting is the fortified variant (sanitized: the sanitizer checks every access)"
    elif [ "$1" = musl ]; then
        check "formatting is the C library's vsnprintf" sh -c "printf '%s\n' \"\$1\" | grep -qx vsnprintf" _ "$3"
    else
        check "formatting is the fortified variant" sh -c "printf '%s\n' \"\$1\" | grep -qx __vsnprintf_chk" _ "$3"
    fi
}
