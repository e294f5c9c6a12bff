#!/bin/sh
# Fails unless the main loop of every hand-written peer runs the vector
# instructions that its declared shape says, per vector it loads: compare
# divides that count over a core's vector pipes for the fewest cycles the
# loop can take, so a wrong count draws a wrong floor.
#   peer_loops.sh [--emulator PROGRAM] OBJDUMP BENCH_ENTRIES LIBRARY
# The shapes come from `BENCH_ENTRIES --loops` (function, vector bytes,
# vectors a block, vector instructions a block, tab-separated; vector bytes
# 0 is the SVE vector length), run by PROGRAM where the target's programs
# need one, a command whose words are separated by "|".
#
# A function's main loop is the innermost loop (a conditional backward
# branch, and the code from its target to it, with no other such loop inside;
# an unconditional jump back only where the function has no such branch)
# that loads the most of the buffer. Counted there: every vector instruction
# but the loads, the stores and the register copies (MOV and MOVPRFX on AArch64, a
# move between registers on x86), which the compiler adds as it allocates
# registers and many cores remove at rename; the shape leaves them out too.
# Loaded: the vectors of the shape's width that the loop's loads bring in,
# by the registers they fill (AArch64) or by the width of the registers
# beside their memory operands (x86, whose ALU instructions may take one
# operand from memory); a memory operand relative to %rip is a constant, not
# the buffer, and one relative to the stack pointer (on either
# architecture) a register spilled, and
# an address that the loop loads twice (as GCC may, where registers are
# short), before or after the add that moves its register, is counted once
# (on AArch64, by its base register and offset, the registers it fills
# counted with it). The loop may be unrolled: the count per vector loaded
# must be the shape's or more, never less, so that the floor drawn from the
# shape stays a bound. It is the shape's exactly with Clang and GCC on
# AArch64 and GCC on x86-64; more where registers are few (32-bit x86) or
# the compiler adds its own (Clang on x86-64, one a block).
set -eu
. "$(dirname "$0")/entries_list.sh"
objdump=$1
entries=$2
library=$3
loops=$(mktemp)
trap 'rm -f "$loops"' EXIT
list "$entries" --loops "$loops"
"$objdump" -d -C --no-show-raw-insn "$library" | awk -F '\t' -v library="$library" '
  function hex(s,   i, n) { n = 0; s = tolower(s); for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
  FNR == NR { sub(/\r$/, ""); shape[$1 "("] = $2 " " $3 " " $4; next }
  function owner(f,   p) { for (p in shape) if (index(f, p) == 1) return p; return "" }
  # The widest vector register an x86 instruction names, in bytes.
  function width(o) { return o ~ /%zmm/ ? 64 : o ~ /%ymm/ ? 32 : o ~ /%xmm/ ? 16 : 0 }
  # The vector registers that an AArch64 load fills: each of a list, or a
  # range {vA.16b-vD.16b}, or one or two Q or Z registers.
  function filled(o,   a, b, r) {
    if (match(o, /\{v[0-9]+\.[0-9a-z]+-v[0-9]+/)) {
      r = substr(o, RSTART + 2, RLENGTH - 2); a = r; sub(/\..*/, "", a); b = r; sub(/.*-v/, "", b)
      return b - a + 1
    }
    return gsub(/(^|[^a-z0-9])[vqz][0-9]+/, "&", o)
  }
  function classify(i,   m, o, mem) {
    m = mnem[i]; o = ops[i]; sub(aarch64 ? "(//|<).*" : "[<#].*", "", o)
    if (aarch64) {
      if (o !~ /(^|[^a-z0-9])[vqz][0-9]+/) return
      if (m ~ /^ld/ && o ~ /\[sp[],]/) return
      if (m ~ /^ld/) { loaded[i] = filled(substr(o, 1, index(o, "[") > 0 ? index(o, "[") - 1 : length(o))); at[i] = spot(o); return }
      if (m ~ /^st/ || m == "mov" || m == "movprfx") return
      if (m == "orr" && o ~ /^ *(v[0-9]+)\.16b, (v[0-9]+)\.16b, (v[0-9]+)\.16b *$/) {
        split(o, r, /, */); if (r[2] == r[3]) return
      }
      alu[i] = 1
      return
    }
    if (m !~ /^v/ && o !~ /%[xyz]mm/) return
    mem = o ~ /\(/ && o !~ /\((%rip|%[re]sp)[,)]/
    if (m ~ /^v?mov(dq[au](8|16|32|64)?|ap[sd]|up[sd]|q|d)$/) {
      if (mem && o ~ /^[^,]*\(/) { bytes[i] = width(o); at[i] = where(o) }
      return
    }
    alu[i] = 1
    if (mem) { bytes[i] = width(o); at[i] = where(o) }
  }
  # Where an AArch64 load reads, as the loop has moved its base so far
  # (by ADD or SUB of a constant, or a post-index); a post-indexed load
  # moves it after.
  function spot(o,   r, d, post) {
    r = o; sub(/^[^[]*\[/, "", r); d = r; sub(/[],].*/, "", r)
    post = d ~ /^[^]]*\], #/
    sub(/^[^],]*/, "", d); sub(/^, #/, "", d); sub(/\].*/, "", d)
    if (post || d == "") d = 0
    d = (d ~ /^-?0x/ ? number(d) : d + 0) + moved[r]
    if (post) { p = o; sub(/.*\], #/, "", p); moved[r] += p ~ /^-?0x/ ? number(p) : p + 0 }
    return r ":" d
  }
  # An AArch64 add or sub that moves a register by a constant.
  function movesA(m, o,   r) {
    if (m ~ /^(add|sub)$/ && match(o, /^x[0-9]+, x[0-9]+, #/)) {
      split(o, r, /, #?/)
      if (r[1] == r[2]) moved[r[1]] += (m == "add" ? 1 : -1) * (r[3] ~ /^0x/ ? number(r[3]) : r[3] + 0)
    }
  }
  # An x86 number as objdump prints it: hex, a 64-bit one negative when its
  # top bit is set.
  function number(s,   neg, v, i, c) {
    neg = sub(/^-/, "", s); sub(/^\$/, "", s); sub(/^0x/, "", s)
    if (length(s) == 16 && index("89abcdef", substr(s, 1, 1)) > 0) {
      v = 0
      for (i = 1; i <= 16; i++) v = v * 16 + 15 - (index("0123456789abcdef", substr(s, i, 1)) - 1)
      return -(v + 1)
    }
    v = hex(s)
    return neg ? -v : v
  }
  # Where an x86 memory operand points, as the loop has moved its registers
  # so far: base, index and the displacement with what the registers moved
  # added, so that one address before and after its register moves is one.
  function where(o,   d, r, n, parts) {
    d = o; sub(/\(.*/, "", d); sub(/.*[ ,]/, "", d); sub(/^\$.*/, "", d)
    r = o; sub(/^[^(]*\(/, "", r); sub(/\).*/, "", r)
    n = split(r, parts, ",")
    d = (d == "" ? 0 : number(d)) + moved[parts[1]]
    if (n >= 2) d += moved[parts[2]] * (n >= 3 ? parts[3] : 1)
    return r ":" d
  }
  # An x86 add, sub or lea that moves a register by a constant.
  function moves(m, o,   imm, reg) {
    if (m ~ /^(add|sub)[lq]?$/ && o ~ /^\$[-0-9a-fx]+,%[a-z0-9]+$/) {
      imm = o; sub(/,.*/, "", imm); reg = o; sub(/.*,/, "", reg)
      moved[reg] += (m ~ /^add/ ? 1 : -1) * number(imm)
    } else if (m ~ /^lea[lq]?$/ && o ~ /^-?0x[0-9a-f]+\(%[a-z0-9]+\),%[a-z0-9]+$/) {
      imm = o; sub(/\(.*/, "", imm); reg = o; sub(/.*,/, "", reg)
      if (index(o, "(" reg ")") > 0) moved[reg] += number(imm)
    }
  }
  function analyse(   i, j, k, best, bestAlu, n, a, l, s, f, pass) {
    if (fn == "" || count == 0) return
    # A loop closes with a conditional branch back; an unconditional jump
    # back is code the compiler moved out of line, returning to its path,
    # unless the function has no conditional one.
    nloops = 0
    for (pass = 1; pass <= 2 && nloops == 0; pass++)
      for (i = 1; i <= count; i++) {
        if (target[i] == "" || hex(target[i]) >= address[i] || (pass == 1 && !conditional[i])) continue
        for (j = 1; j <= i && address[j] < hex(target[i]); j++) ;
        nloops++; from[nloops] = j; to[nloops] = i
      }
    best = 0; bestAlu = -1; bestLoaded = -1
    for (k = 1; k <= nloops; k++) {
      inner = 1
      for (l = 1; l <= nloops; l++) if (l != k && from[l] >= from[k] && to[l] <= to[k]) inner = 0
      if (!inner) continue
      a = 0; n = 0; delete seen
      for (i = from[k]; i <= to[k]; i++) {
        a += alu[i]
        if (aarch64 && loaded[i] > 0 && !(at[i] in seen)) { seen[at[i]] = 1; n += loaded[i] }
        else if (!aarch64 && bytes[i] > 0 && !(at[i] in seen)) { seen[at[i]] = 1; n += bytes[i] }
      }
      if (n > bestLoaded || n == bestLoaded && a > bestAlu) { bestAlu = a; best = k; bestLoaded = n }
    }
    split(shape[fn], s, " ")
    f = fn ")"
    if (best == 0) { print library ": no loop in " f; bad++; return }
    vectors = aarch64 ? bestLoaded : bestLoaded / s[1]
    if (vectors == 0 || bestAlu * s[2] < s[3] * vectors) {
      print library ": the main loop of " f " runs " bestAlu " vector instructions on " vectors " vectors loaded, fewer than its shape says: " s[3] " on " s[2]
      bad++
    } else if (bestAlu * s[2] == s[3] * vectors) {
      print library ": " f " runs " bestAlu " vector instructions on " vectors " vectors, " s[3] " on " s[2] " as its shape says"
    } else {
      print library ": " f " runs " bestAlu " vector instructions on " vectors " vectors, more than its shape'"'"'s " s[3] " on " s[2] " (the compiler'"'"'s, where registers are short)"
    }
    checked[fn] = 1
  }
  / file format elf64-littleaarch64$/ { aarch64 = 1; next }
  /^[0-9a-f]+ <.*>:$/ {
    analyse()
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
    fn = owner(name); count = 0
    delete alu; delete loaded; delete bytes; delete at; delete target; delete moved
    next
  }
  fn != "" && NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {
    count++
    a = $1; gsub(/[ :]/, "", a); address[count] = hex(a)
    if (aarch64) { mnem[count] = $2; ops[count] = NF >= 3 ? $3 : "" }
    else {
      t = $2
      while (match(t, /^(cs|ds|es|ss|fs|gs|data16|addr32|rex[.a-zA-Z0-9]*|lock|notrack|bnd|rep[nez]*) +/)) t = substr(t, RLENGTH + 1)
      m = t; sub(/ .*/, "", m); o = t; sub(/^[^ ]+ */, "", o)
      mnem[count] = m; ops[count] = o
    }
    target[count] = ""
    conditional[count] = aarch64 ? mnem[count] != "b" : mnem[count] !~ /^jmp/
    if ((aarch64 && mnem[count] ~ /^(b|b\..+|cbn?z|tbn?z)$/) || (!aarch64 && mnem[count] ~ /^j/)) {
      if (match(ops[count], /(^|[ ,])[0-9a-f]+ </)) { tg = substr(ops[count], RSTART, RLENGTH - 2); gsub(/[ ,]/, "", tg); target[count] = tg }
    }
    classify(count)
    if (aarch64) movesA(mnem[count], ops[count])
    else moves(mnem[count], ops[count])
  }
  END {
    analyse()
    for (p in shape) if (!(p in checked)) { print library ": no function " p "...) to check"; bad++ }
    if (bad > 0) exit 1
  }' "$loops" -
