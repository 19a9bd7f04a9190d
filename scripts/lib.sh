# The scripts' shared helpers. A script starts with
#     set -eu
#     . "$(dirname "$0")/lib.sh"
# which sets repo (the tree's top, also the working directory), sudo (empty
# as root, else "sudo", for the few commands that need root), expected (the
# consumer's output) and fail (0; check and same set it to 1), and defines
# the helpers below; check() is the build checks' own (tests/check_common.sh).
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
expected=tests/consumer/expected.txt
. tests/check_common.sh

same() { # what, expected file, actual file: ok when they hold the same bytes
    if cmp -s "$2" "$3"; then echo "ok   $1"; else
        echo "FAIL $1"; diff "$2" "$3" | head -20 || true; fail=1
    fi
}

# The demo's output against examples/demo.expected, where its threads' lines
# are in thread order: they come in any order, so they are compared as a set,
# and the lines before them exactly.
same_demo() { # what, the demo's output
    want=examples/demo.expected
    if [ "$(sed '/^WORKER/,$d' "$2")" = "$(sed '/^WORKER/,$d' $want)" ] &&
       [ "$(LC_ALL=C sort "$2")" = "$(LC_ALL=C sort $want)" ]; then echo "ok   $1"; else
        echo "FAIL $1"; diff $want "$2" | head -20 || true; fail=1
    fi
}

# $work: a new scratch folder, removed at exit (also on a signal). With
# "root", root writes into it (dpkg --root, a chroot), so root removes it;
# --one-file-system keeps the removal out of anything still mounted there.
scratch() { # [root]
    work=$(mktemp -d)
    remove_work="rm -rf"
    [ "${1-}" != root ] || remove_work="$sudo rm -rf --one-file-system"
    trap 'status=$?; $remove_work "$work" || status=1; exit $status' EXIT
    trap 'exit 130' HUP INT TERM
}

sources() { # name: a copy of tests/consumer's sources, in $work/name
    mkdir -p "$work/$1"
    cp tests/consumer/app.c tests/consumer/CMakeLists.txt tests/consumer/Makefile "$work/$1"
    echo "$work/$1"
}

with_cmake() { # name, configure arguments...: the consumer built through find_package
    dir=$(sources "$1"); shift
    cmake -S "$dir" -B "$dir/build" "$@" > "$dir/configure.log"
    cmake --build "$dir/build" > "$dir/build.log"
    echo "$dir/build/app"
}

with_make() { # name, environment (CC, PKG_CONFIG_PATH...)...: the consumer built by its Makefile
    dir=$(sources "$1"); shift
    env "$@" make -s -C "$dir" > "$dir/build.log"
    echo "$dir/app"
}

logged() { # log file, command...: its output to the log, the log's end if it fails
    log=$1; shift
    "$@" >> "$log" 2>&1 || { tail -n 40 "$log"; echo "FAIL $*"; exit 1; }
}

# Where the scripts keep the roots they make with mmdebstrap: root's, outside
# any build tree (so that removing build/ needs no root), shared by every
# clone and kept from one run to the next. sudo rm -rf it to reclaim.
roots=/var/cache/qjlog

# The machine's own Debian mirror, for the roots.
mirror() {
    m=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
    [ -n "$m" ] || m=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null |
        grep -v security | head -n 1)
    echo "${m:-http://deb.debian.org/debian}"
}
