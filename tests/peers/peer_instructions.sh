#!/bin/sh
# Fails unless every peer built for instructions beyond the baseline holds
# them, and no other function does: a peer without them would time the
# baseline under its name, and any other function holding them could fault on
# a CPU that lacks them. Such a peer also calls no function from outside the
# peers' own code, such as a library's memcpy or memset, which the timed call
# would run at the baseline, or for another target; the calls that a build
# adds to every function, its sanitizers' checks and, on 32-bit x86, the
# thunk that reads the program counter, are not the peer's.
#   peer_instructions.sh [--emulator PROGRAM] OBJDUMP BENCH_ENTRIES [--unvectorised] LIBRARY...
# The peers' functions, their needs and the instructions each must hold come
# from `BENCH_ENTRIES --instructions` (function, needs, mnemonics,
# tab-separated), run by PROGRAM where the target's programs need one (Wine
# for Windows, qemu-aarch64 for AArch64): a command whose words, its
# arguments, are separated by "|". Each library is the peers built at one optimisation level;
# --unvectorised before one says that the compiler does not vectorise loops
# there, so that of a mnemonic written "vpopcntq/popcnt" the second is
# required in it, and the first in the others. On AArch64 a mnemonic written
# "cnt:sve" must be there in its SVE form; Advanced SIMD is the baseline
# there, and any function may hold it.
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
trap 'rm -f "$peers"' EXIT
if [ -n "$emulator" ]; then
    (
        IFS='|'
        set -f
        # shellcheck disable=SC2086 # split into the command's words at "|"
        $emulator "$entries" --instructions >"$peers"
    )
else
    "$entries" --instructions >"$peers"
fi
if [ ! -s "$peers" ]; then
    echo "$entries listed no peers"
    exit 1
fi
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
    # A peer's function may hold the instructions of its own needs: POPCNT
    # for popcnt, PSHUFB for ssse3, VEX-coded ones (v...) for avx2, and for
    # the AVX-512 needs those and AVX-512's own: any that names a ZMM or mask
    # register or one of XMM16 to YMM31, masks or broadcasts ("{"), or is a
    # mask instruction (k...), VPTERNLOG or VPOPCNT. A Windows program ends
    # the lines of the list with CR LF.
    # An AArch64 line reads "  address:<TAB>mnemonic<TAB>operands", comments
    # after "//". SVE's instructions are those that name a Z or P register and
    # those that read or scale by the vector length (RDVL, ADDVL, CNTB, INCD
    # and the like).
    # With -r a call's relocation follows it and names the function called,
    # which the instruction itself shows only once linked.
    "$objdump" -d -r -C --no-show-raw-insn "$library" | awk -F '\t' -v library="$library" -v vectorised=$vectorised '
      BEGIN {
        allowed["popcnt"] = "popcnt"; allowed["ssse3"] = "ssse3"; allowed["avx2"] = "avx2"
        allowed["avx512bw"] = allowed["avx512vpopcntdq"] = "popcnt avx2 avx512"
        allowed["sve"] = "sve"
      }
      function allows(needs, kind) { return index(" " allowed[needs] " ", " " kind " ") > 0 }
      FNR == NR { sub(/\r$/, ""); needs[$1 "("] = $2; need[$1 "("] = $3; next }
      function peer(f,   p) { for (p in needs) if (index(f, p) == 1) return p; return "" }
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
      # A call or an unconditional jump in a peer built beyond the baseline,
      # with its target as the instruction shows it (none through a register).
      owner != "" && needs[owner] != "baseline" && NF >= 2 {
        text = $2 (NF >= 3 ? " " $3 : "")
        sub(/^((cs|ds|notrack|bnd) )+/, "", text)
        if (text ~ /^(call[lq]?|jmp[lq]?|bl|blr|b|br)( |$)/) {
          calling = fn; jumping = text ~ /^(j|b |br)/
          calling_target = text ~ /</ ? text : ""
          sub(/^[^<]*</, "", calling_target); sub(/>.*$/, "", calling_target)
        }
      }
      aarch64 && NF >= 2 {
        w = $2
        operands = NF >= 3 ? $3 : ""
        sub(/(\/\/|<).*/, "", operands)
        if (owner != "") seen[owner, w] = 1
        if (operands ~ /(^|[^a-z0-9])[zp][0-9]+([^0-9a-z]|$)/ || w ~ /^(rdvl|addvl|addpl|setffr|((sq|uq)?(inc|dec)|cnt)[bhwd])$/) {
          if (owner != "") seen[owner, w ":sve"] = 1
          if (owner == "" || !allows(needs[owner], "sve")) { print library ": sve instruction outside a peer built for it, in " fn ": " w " " operands; bad++ }
        }
        next
      }
      NF >= 2 {
        insn = $2
        sub(/[<#].*/, "", insn)
        n = split(insn, words, / +/)
        for (i = 1; i <= n; i++) {
          w = words[i]
          if (owner != "") seen[owner, w] = 1
          if (w ~ /^popcnt[wlq]?$/) { kind = "popcnt" }
          else if (w == "pshufb") { kind = "ssse3" }
          else if (w ~ /^(k[a-z]+|vpternlog[dq]|vpopcnt[bwdq])$/ || (w ~ /^v[a-z0-9]+$/ && $2 ~ /%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])|\{/)) { kind = "avx512" }
          else if (w ~ /^v[a-z0-9]+$/) { kind = "avx2" }
          else continue
          if (owner == "" || !allows(needs[owner], kind)) { print library ": " kind " instruction outside a peer built for it, in " fn ": " $2; bad++ }
        }
      }
      END {
        for (key in calls) {
          split(key, pair, SUBSEP)
          if (!(pair[2] in defined) && pair[2] !~ /^(__x86\.get_pc_thunk|__(asan|ubsan|sanitizer|tsan|msan)_)/) {
            print library ": the peer " pair[1] " calls " (pair[2] == "" ? "through a register" : pair[2]); bad++
          }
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
      }' "$peers" - || status=1
    vectorised=1
done
exit $status
