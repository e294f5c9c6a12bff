# The start that the peers' disassembly checks share, read with `.`: an
# optional "--emulator COMMAND" first (the command's words joined by "|", as
# CMake passes a list), taken off the arguments, and
# `list ENTRIES OPTION FILE`, which writes bench_entries' list to FILE, behind
# the emulator if there is one, and fails when it lists nothing.
emulator=
if [ "${1:-}" = --emulator ]; then
    emulator=$2
    shift 2
fi
list() {
    if [ -n "$emulator" ]; then
        (
            IFS='|'
            set -f
            # shellcheck disable=SC2086 # split into the command's words at "|"
            $emulator "$1" "$2" >"$3"
        )
    else
        "$1" "$2" >"$3"
    fi
    if [ ! -s "$3" ]; then
        echo "$1 $2 listed nothing"
        exit 1
    fi
}
