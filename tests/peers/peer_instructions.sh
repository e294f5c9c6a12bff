#!/bin/sh
# Fails unless every peer built for instructions beyond the baseline holds
# them, and no other function does: a peer without them would time the
# baseline under its name, and any other function holding them could fault on
# a CPU that lacks them. No peer calls a function from outside the peers' own
# code, such as a library's memcpy or memset, which the timed call would run
# at the baseline, or for another target. Not the peer's: the calls that a
# build adds to every function, its sanitizers' checks and, on 32-bit x86,
# the thunk that reads the program counter, and the one that std::popcount is
# at the baseline, where GCC calls its runtime's __popcountdi2.
#   peer_instructions.sh [--emulator PROGRAM] OBJDUMP BENCH_ENTRIES [--unvectorised] LIBRARY...
# The peers' functions, their needs and the instructions each must hold come
# from `BENCH_ENTRIES --instructions` (function, needs, mnemonics,
# tab-separated), and the instructions that are each need's own, with the
# level of each need and the level it builds on, from `BENCH_ENTRIES
# --needs` (bench/peers/needs.h), both run by PROGRAM where the target's
# programs need one (Wine for Windows, qemu-aarch64 for AArch64): a command
# whose words, its arguments, are separated by "|". An instruction that a
# need's patterns match may stand only in a peer's function of that need or
# of a level that builds on that need's, directly or not. Each library is
# the peers built at one optimisation level; --unvectorised before one says
# that the compiler does not vectorise loops there, so that of a mnemonic
# written "vpopcntq/popcnt" the second is required in it, and the first in
# the others. A mnemonic written "cnt:sve" must be there in the form that
# the need's patterns match, and "*:sve" stands for any instruction of the
# need.
set -eu
emulator=
if [ "${1:-}" = --emulator ]; then
    emulator=$2
    shift 2
fi
objdump=$1
entries=$2
shift 2
peers=$(mktemp)
needs=$(mktemp)
trap 'rm -f "$peers" "$needs"' EXIT
# `list OPTION FILE`: bench_entries' list, behind the emulator if there is one.
list() {
    if [ -n "$emulator" ]; then
        (
            IFS='|'
            set -f
            # shellcheck disable=SC2086 # split into the command's words at "|"
            $emulator "$entries" "$1" >"$2"
        )
    else
        "$entries" "$1" >"$2"
    fi
    if [ ! -s "$2" ]; then
        echo "$entries $1 listed nothing"
        exit 1
    fi
}
list --instructions "$peers"
list --needs "$needs"
status=0
vectorised=1
for library in "$@"; do
    if [ "$library" = --unvectorised ]; then
        vectorised=0
        continue
    fi
    # An instruction line reads "  address:<TAB>mnemonic operands", where the
    # mnemonic may follow prefixes that the assembler adds as padding ("cs cs
    # vpxor ..."); symbol names after "<" and comments after "#" are not code.
    # An AArch64 line reads "  address:<TAB>mnemonic<TAB>operands", comments
    # after "//". A Windows program ends the lines of the lists with CR LF.
    # Either is matched against the needs' patterns as "mnemonic operands".
    # With -r a call's relocation follows it on a line of its own and names
    # the function called, which the instruction itself shows only once
    # linked.
    "$objdump" -d -r -C --no-show-raw-insn "$library" | awk -F '\t' -v library="$library" -v vectorised=$vectorised '
      FILENAME == ARGV[1] {
        sub(/\r$/, "")
        level[$1] = $2; below[$2] = $3
        for (i = 7; i <= NF; i++) { patterns++; pattern[patterns] = $i; of[patterns] = $1 }
        next
      }
      FILENAME == ARGV[2] { sub(/\r$/, ""); needs[$1 "("] = $2; need[$1 "("] = $3; next }
      function peer(f,   p) { for (p in needs) if (index(f, p) == 1) return p; return "" }
      # Whether a function of need `fn_need` may hold an instruction of `own`:
      # its own, or one of a level below its own.
      function allows(fn_need, own,   l) {
        if (fn_need == own) return 1
        for (l = below[level[fn_need]]; l != ""; l = below[l]) if (l == level[own]) return 1
        return 0
      }
      # The call or jump noted on the line before, once the next line shows
      # whether a relocation names its target; a jump within the function is
      # none. Whether the library defines the target is known at the end.
      function note_call(target, relocated,   called) {
        if (calling == "") return
        called = target
        sub(/[-+]0x[0-9a-f]+$/, "", called)
        if (!(jumping && !relocated && called == fn)) calls[calling, called] = 1
        calling = ""
      }
      /^[ \t]*[0-9a-f]+: [A-Za-z0-9_]+[ \t]/ { note_call($NF, 1); next }
      { note_call(calling_target, 0) }
      / file format elf64-littleaarch64$/ { aarch64 = 1; next }
      /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); owner = peer(fn); defined[fn] = 1; next }
      NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {
        if (aarch64) {
          text = $2 (NF >= 3 ? " " $3 : "")
          sub(/ *(\/\/|<).*/, "", text)
        } else {
          text = $2
          sub(/ *[<#].*/, "", text)
          while (match(text, /^(cs|ds|es|ss|fs|gs|data16|addr32|rex[.a-zA-Z0-9]*|lock|notrack|bnd|rep[nez]*) +/)) text = substr(text, RLENGTH + 1)
          gsub(/ +/, " ", text)
        }
        w = text; sub(/ .*/, "", w)
        if (owner != "") seen[owner, w] = 1
        # A call or an unconditional jump in a peer, its target as the
        # instruction shows it (none through a register).
        if (owner != "" && w ~ /^(call[lq]?|jmp[lq]?|bl|blr|b|br)$/) {
          calling = fn; jumping = w ~ /^(j|b$|br)/; baseline[fn] = needs[owner] == "baseline"
          calling_target = ""
          line = $0
          if (line ~ /</) { calling_target = line; sub(/^[^<]*</, "", calling_target); sub(/>.*$/, "", calling_target) }
        }
        delete matched
        for (i = 1; i <= patterns; i++) {
          n = of[i]
          if (n in matched || text !~ pattern[i]) continue
          matched[n] = 1
          if (owner != "") { seen[owner, w ":" n] = 1; seen[owner, "*:" n] = 1 }
          if (owner == "" || !allows(needs[owner], n)) { print library ": " n " instruction outside a peer built for it, in " fn ": " text; bad++ }
        }
      }
      END {
        for (key in calls) {
          split(key, pair, SUBSEP)
          if (pair[2] in defined || pair[2] ~ /^(__x86\.get_pc_thunk|__(asan|ubsan|sanitizer|tsan|msan)_)/) continue
          if (baseline[pair[1]] && pair[2] ~ /^__popcount[sdt]i2$/) continue
          print library ": the peer " pair[1] " calls " (pair[2] == "" ? "through a register" : pair[2]); bad++
        }
        for (p in need) {
          n = split(need[p], list, " ")
          for (i = 1; i <= n; i++) {
            m = list[i]
            if (split(m, either, "/") == 2) m = vectorised ? either[1] : either[2]
            if (!((p, m) in seen)) { print library ": no " m " in " p "...)"; bad++ }
          }
        }
        if (bad > 0) exit 1
        print library ": every peer holds its instructions, and no other function does"
      }' "$needs" "$peers" - || status=1
    vectorised=1
done
exit $status
