# Sourced by the benchmark scripts: callgrind's count of what a program does
# inside one function (and what that calls). Unlike times, the counts do
# not move with the machine's load: they are exact for a given binary,
# input and environment.

# counted [--cache-sim=yes] FUNCTION PROGRAM ARGUMENTS...: callgrind's
# summary of the run inside FUNCTION: its instructions (Ir), then, with the
# cache model, Dr Dw I1mr D1mr D1mw ...; if valgrind fails, what it said
counted() {
    model=
    case $1 in --cache-sim=*) model=$1; shift ;; esac
    inside=$1; shift
    counts=$(mktemp)
    if valgrind --tool=callgrind $model --toggle-collect="$inside" --callgrind-out-file="$counts" \
        "$@" 2> "$counts.err"; then
        sed -n 's/^summary: *//p' "$counts"
        rm -f "$counts" "$counts.err"
    else
        echo "FAIL callgrind: $*" >&2; cat "$counts.err" >&2
        rm -f "$counts" "$counts.err"
        return 1
    fi
}

# per_call PROGRAM CASE CALLS: the instructions per call of the case
# (qjlog_icount's function icount_CASE, called CALLS times)
per_call() {
    summary=$(counted "icount_$2" "$1" "$2" "$3")
    echo $((${summary%% *} / $3))
}
