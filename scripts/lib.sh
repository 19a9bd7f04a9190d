# The scripts' shared helpers. A script starts with
#     set -eu
#     . "$(dirname "$0")/lib.sh"
# which sets repo (the tree's top, also the working directory), sudo (empty
# as root, else "sudo", for the few commands that need root), expected (the
# consumer's output), fail (0; check and same set it to 1) and the job
# count (below), and defines the helpers below; check() is the build
# checks' own (tests/check_common.sh).
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
expected=tests/consumer/expected.txt
. tests/check_common.sh

# The job count of every build and test run: the processors this process
# may run on (nproc follows taskset), at most 8, where a suite already
# takes about as long as its longest test (docs/platforms.md). CMake and
# CTest read it from these two variables; a caller's own values are kept.
# The test presets fix no count, so that these variables decide it.
jobs=$(nproc 2>/dev/null || echo 1)
[ "$jobs" -le 8 ] || jobs=8
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$jobs}" "${CTEST_PARALLEL_LEVEL:=$jobs}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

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

# A step of a check: the command runs, its output shown as it comes (step)
# or kept in a log (quiet_step); then its time, or, if it failed, what
# failed and why (failed), and the script ends. (The command runs where
# set -e does not hold: a function given as one chains its commands.)
step() { # command...
    step_started=$(date +%s)
    step_log=$(mktemp)
    { status=0; "$@" 2>&1 || status=$?; echo $status > "$step_log.status"; } | tee "$step_log"
    status=$(cat "$step_log.status")
    # A check that failed inside the step has given its account just above.
    ! grep -q '^== FAILED: ' "$step_log" || : > "$step_log"
    step_ended "$*" "$step_log" "$status"
    rm -f "$step_log" "$step_log.status"
    [ "$status" = 0 ] || exit 1
}
quiet_step() { # what, log, command...
    step_started=$(date +%s)
    step_what=$1 step_log=$2; shift 2
    status=0
    "$@" > "$step_log" 2>&1 || status=$?
    step_ended "$step_what" "$step_log" $status
    [ $status = 0 ] || exit 1
}
step_ended() { # what, log, exit status: the step's time, or its account
    took=$(($(date +%s) - step_started))
    if [ "$3" = 0 ]; then echo "== $1 passed in $took s"; else failed "$1" "$2" "exit $3, after $took s"; fi
}

logged() { # log file, command...: its output added to the log; if it fails, why, and the script ends
    log=$1; shift
    status=0
    "$@" > "$log.last" 2>&1 || status=$?
    cat "$log.last" >> "$log"
    [ $status = 0 ] || { failed "$(echo "$*" | cut -c 1-100), in $PWD" "$log.last" "exit $status"; exit 1; }
    rm -f "$log.last"
}

failed() { # what, log, how: a failed command's account: what failed, and why (its log's reason)
    echo "== FAILED: $1 ($3)"
    reason "$2"
}

# Why a command failed, from its output, in a few lines: ctest's account of
# each test that failed there (as --output-on-failure shows it: the test's
# own output without GoogleTest's framing, its first 60 and last 40 lines,
# each cut to 400 characters, for the first 5 tests) and ctest's list of
# them; else the errors of compilers, the linker, CMake, make, ninja, apt
# and dpkg and the scripts' FAIL lines, each with the 4 lines after it;
# else the output's last 20 lines. Where a check inside the command failed,
# its own account (failed) is the reason.
reason() { # log
    if grep -q '^== FAILED: ' "$1"; then sed -n '/^== FAILED: /,$p' "$1"; return; fi
    awk '
        BEGIN {
            error = ": (fatal )?error: |undefined reference|^collect2: |make(\\[[0-9]+\\])?: \\*\\*\\*|" \
                "^FAILED: |^ninja: build stopped|^CMake Error|^E: |^dpkg: error|^FAIL |" \
                "^Errors while running CTest|^No tests were found"
            framing = "^Running main\\(\\) from |^Note: Google Test filter|^\\[(==========|----------)\\]|" \
                "^\\[  PASSED  \\] 0 tests|^\\[  FAILED  \\] ([0-9]+ tests?, listed below|[^ ]+$)|" \
                "^ *[0-9]+ FAILED TESTS?$|^$"
        }
        function line() { return "    " (length($0) > 400 ? substr($0, 1, 400) " [cut]" : $0) "\n" }
        function end_test(  i) {    # the held test: after its first 60 lines, its last 40
            if (n > 100) out = out sprintf("    [%d lines left out]\n", n - 100)
            for (i = n > 100 ? n - 39 : 61; i <= n; i++) out = out last[i % 40]
            held = 0
        }
        { tail[NR % 20] = line() }
        # ctest: a test starts or ends, or the summary begins.
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ *Start +[0-9]+: / || /^test [0-9]+$/ ||
        /^[0-9]+% tests passed/ || /^The following tests FAILED:$/ {
            if (held) end_test()
            if (/ Test +#[0-9]+: .*\*\*\*/ && ++failures <= 5) {
                sub(/^ */, ""); gsub(/\.\.\.+/, "..."); out = out line(); held = 1; n = 0; next
            }
        }
        held {
            if ($0 ~ framing) next
            if (++n <= 60) out = out line(); else last[n % 40] = line()
            next
        }
        /^The following tests FAILED:$/ { listing = 1; next }
        listing && /^\t/ { if (++listed <= 30) list = list line(); next }
        { listing = 0 }
        errors_after > 0 { errors = errors line(); errors_after--; next }
        $0 ~ error && ++error_lines <= 12 { errors = errors line(); errors_after = 4 }
        END {
            if (held) end_test()
            if (failures > 5) out = out sprintf("    (the output of %d more is left out)\n", failures - 5)
            if (listed > 30) list = list sprintf("    (and %d more)\n", listed - 30)
            if (failures) printf "%s    The following tests FAILED:\n%s", out, list
            else if (error_lines) printf "%s", errors
            else for (i = NR > 19 ? NR - 19 : 1; i <= NR; i++) printf "%s", tail[i % 20]
        }' "$1"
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
