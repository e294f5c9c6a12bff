#!/bin/sh
# Fails unless every peer built for instructions beyond the baseline holds
# them, and no other function does: a peer without them would time the
# baseline under its name, and any other function holding them could fault on
# a CPU that lacks them.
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
#
# No function of a peer calls a library function (memcpy, memset or any
# other), directly, through a register or as a tail call, nor does any
# function of the peers (peers::...) that it calls: on a short buffer such
# a call is a fixed cost that the peer's own loop does not show. Allowed
# are the compiler's own popcount (libgcc's __popcountdi2 and its kin),
# which is how GCC compiles std::popcount for a baseline without a count
# instruction, and so what the baseline std::popcount peer times, and the
# calls that a build adds to every function: its sanitizers' checks and, on
# 32-bit x86, the thunk that reads the program counter
# (__x86.get_pc_thunk.*).
set -eu
. "$(dirname "$0")/entries_list.sh"
objdump=$1
entries=$2
shift 2
peers=$(mktemp)
needs=$(mktemp)
trap 'rm -f "$peers" "$needs"' EXIT
list "$entries" --instructions "$peers"
list "$entries" --needs "$needs"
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
    "$objdump" -dr -C --no-show-raw-insn "$library" | awk -F '\t' -v library="$library" -v vectorised=$vectorised '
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
      # The functions that each function calls, by the name the relocation
      # gives (its addend left out) or, for a call in the same section,
      # which needs none, the name in its operand; "*" for one through a
      # register. A call instruction waits for the line after it, its
      # relocation if it has one. A jump is a call (a tail call) where a
      # relocation names its target; one that none names stays in its
      # section and is not followed: the assembler jumps so over the padding
      # between two functions on 32-bit x86.
      function calls(symbol) {
        sub(/[-+]0x[0-9a-f]+$/, "", symbol); call = ""
        if (!((fn, symbol) in recorded)) { recorded[fn, symbol] = 1; callee[fn, ++callees[fn]] = symbol }
      }
      function unnamed(   target) {
        if (call == "") return
        target = "*"
        if (match(call, /<.*>/)) { target = substr(call, RSTART + 1, RLENGTH - 2); sub(/\+0x[0-9a-f]+$/, "", target) }
        calls(target)
      }
      # Whether the function f, or any function of the peers that it calls,
      # calls a function that is not one of the peers; each such call is printed.
      function callsOut(p, f,   i, c, out) {
        if (f in visited) return 0
        visited[f] = 1
        for (i = 1; i <= callees[f]; i++) {
          c = callee[f, i]
          if (c ~ /^(__popcount[sdt]i2|__x86\.get_pc_thunk\.[a-z]+|__(asan|ubsan|sanitizer)_.*)$/) continue
          if (index(c, "peers::") == 1 && (c in defined)) { out += callsOut(p, c); continue }
          print library ": " p "...) calls " (c == "*" ? "through a register" : c) (f == fn ? "" : ", in " f); out++
        }
        return out
      }
      / file format elf64-littleaarch64$/ { aarch64 = 1; next }
      /^[0-9a-f]+ <.*>:$/ {
        unnamed(); fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); owner = peer(fn); defined[fn] = 1
        if (owner != "") owned[fn] = owner
        next
      }
      # "<TAB><TAB><TAB>offset: R_TYPE<TAB>symbol+addend": what the call
      # before it reaches, or a call or jump (a tail call) of its own.
      $4 ~ /^ *[0-9a-f]+: R_/ {
        if (call != "" || $4 ~ / R_(X86_64_PLT32|386_PLT32|386_PC32|AARCH64_(CALL26|JUMP26))$/) calls($5)
        next
      }
      { unnamed() }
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
        if (w ~ /^(call[lq]?|bl|blr)$/) call = (w == "blr" || text ~ /[*]/) ? "*" : $0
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
        unnamed()
        for (f in owned) { fn = f; delete visited; bad += callsOut(owned[f], f) }
        for (p in need) {
          n = split(need[p], list, " ")
          for (i = 1; i <= n; i++) {
            m = list[i]
            if (split(m, either, "/") == 2) m = vectorised ? either[1] : either[2]
            if (!((p, m) in seen)) { print library ": no " m " in " p "...)"; bad++ }
          }
        }
        if (bad > 0) exit 1
        print library ": every peer holds its instructions, no other function does, and no peer calls a library function"
      }' "$needs" "$peers" - || status=1
    vectorised=1
done
exit $status
