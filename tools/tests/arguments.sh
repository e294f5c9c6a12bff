#!/usr/bin/env bash
# The argument checks of test-all-targets, on the paths that stop before
# anything is installed or built: --help, --list, unknown options and names.
#   arguments.sh path/to/test-all-targets
set -u
script=$1
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0

# expect STATUS STDOUT STDERR ARG...: the exit status, the whole standard
# output ("usage" for the usage text) and an extended regular expression that
# standard error, one line or none ("" for none), must match.
expect() {
    local status=$1 want_out=$2 want_err=$3 got
    shift 3
    "$script" "$@" >"$out" 2>"$err"
    got=$?
    local problem=""
    [ "$got" -eq "$status" ] || problem="exit status $got, not $status"
    if [ "$want_out" = usage ]; then
        head -n 1 "$out" | grep -q '^usage: tools/test-all-targets ' || problem="$problem; no usage text"
    elif [ "$(cat "$out")" != "$want_out" ]; then
        problem="$problem; standard output '$(cat "$out")', not '$want_out'"
    fi
    if [ -z "$want_err" ]; then
        [ ! -s "$err" ] || problem="$problem; standard error not empty"
    elif [ "$(wc -l <"$err")" -ne 1 ] || ! grep -Eq "$want_err" "$err"; then
        problem="$problem; standard error does not match '$want_err' in one line"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL test-all-targets $*: ${problem#; }"
        sed 's/^/    stderr: /' "$err"
        failures=$((failures + 1))
    else
        echo "ok   test-all-targets $*"
    fi
}

presets="the presets are: release clang .*mingw64"
all=$(cd "$(dirname "$script")/.." && cmake --list-presets=workflow | sed -n 's/^ *"\([^"]*\)".*/\1/p')
if [ -z "$all" ]; then
    echo "FAIL cmake --list-presets=workflow lists no preset"
    exit 1
fi
newline='
'

expect 0 usage "" --help
expect 0 usage "" release --help no-such-preset
expect 0 usage "" --bogus --help
expect 2 "" "^test-all-targets: unknown option --bogus " --bogus release
expect 2 "" "^test-all-targets: no workflow preset no-such-preset; $presets" no-such-preset
expect 2 "" "^test-all-targets: no workflow preset a/b c; $presets" release a/b c
# --setup after a name is an option, not a preset: the name is checked first.
expect 2 "" "^test-all-targets: no workflow preset no-such-preset; $presets" no-such-preset --setup
expect 0 "release${newline}mingw64" "" --list release mingw64 release mingw64
expect 0 "clang" "" clang --list clang
expect 0 "$all" "" --list

[ "$failures" -eq 0 ] || exit 1
