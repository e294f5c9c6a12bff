#!/bin/sh
# Fails unless every peer built for instructions beyond the baseline holds
# them, and no other function does: a peer without them would time the
# baseline under its name, and any other function holding them could fault on
# a CPU that lacks them.
#   peer_instructions.sh OBJDUMP LIBRARY...
# Each library is the peers built at one optimisation level.
set -eu
objdump=$1
shift
status=0
for library in "$@"; do
    # An instruction line reads "  address:<TAB>mnemonic operands", where the
    # mnemonic may follow prefixes that the assembler adds as padding ("cs cs
    # vpxor ..."); symbol names after "<" and comments after "#" are not code.
    "$objdump" -d -C --no-show-raw-insn "$library" | awk -F '\t' -v library="$library" '
      BEGIN {
        need["peers::popcountLoopWithPopcnt("] = "popcnt"
        need["peers::ssse3Lookup("] = "pshufb psadbw"
        need["peers::avx2Lookup("] = "vpshufb vpsadbw"
        need["peers::avx2HarleySeal("] = "vpand vpxor vpor vpshufb vpsadbw"
        need["peers::readLimit("] = "vpxor"
      }
      function peer(f,   p) { for (p in need) if (index(f, p) == 1) return p; return "" }
      /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); owner = peer(fn); next }
      NF >= 2 {
        insn = $2
        sub(/[<#].*/, "", insn)
        n = split(insn, words, / +/)
        for (i = 1; i <= n; i++) {
          w = words[i]
          if (owner != "") seen[owner, w] = 1
          if (w ~ /^popcnt[wlq]?$/) { kind = "popcnt"; allowed = owner ~ /popcountLoopWithPopcnt/ }
          else if (w == "pshufb") { kind = "SSSE3"; allowed = owner ~ /ssse3Lookup/ }
          else if (w ~ /^v[a-z0-9]+$/) { kind = "AVX"; allowed = owner ~ /avx2|readLimit/ }
          else continue
          if (!allowed) { print library ": " kind " outside its peer, in " fn ": " $2; bad++ }
        }
      }
      END {
        for (p in need) {
          n = split(need[p], list, " ")
          for (i = 1; i <= n; i++) {
            if (!((p, list[i]) in seen)) { print library ": no " list[i] " in " p "...)"; bad++ }
          }
        }
        if (bad > 0) exit 1
        print library ": every peer holds its instructions, and no other function does"
      }' || status=1
done
exit $status
