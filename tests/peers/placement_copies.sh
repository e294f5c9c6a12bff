#!/bin/sh
# Fails unless weighbits_bench holds COPIES copies of every routine of the
# program, each with the program's instructions once addresses are set
# aside, its own copy too, and the copies of a routine start at different
# offsets within a page: a placement must time the program's code, moved.
#   placement_copies.sh OBJDUMP PROGRAM BENCH COPIES
# A routine is a function whose mangled name begins "_Z<length>mpopcnt_array";
# copy N of a function S is named pN_S (bench/placements/placements.h). Names are
# compared without the "_" that 32-bit Windows puts before each.
set -eu
objdump=$1
program=$2
bench=$3
copies=$4
dump() {
    "$objdump" -d -w --no-show-raw-insn "$1"
}
{ dump "$program"; echo "@bench"; dump "$bench"; } | awk -F '\t' -v copies="$copies" '
  # The function a name is a copy of, and which copy (0 for no copy).
  function key(name) { sub(/^_?p[1-9]_/, "", name); sub(/^_+/, "", name); return name }
  function copy(name) { return name ~ /^_?p[1-9]_/ ? substr(name, index(name, "p") + 1, 1) + 0 : 0 }
  # An instruction without its addresses: a branch target as an offset in
  # its own function, or as the function it names; a displacement from the
  # instruction pointer, an absolute address (32-bit code names data so; an
  # operand of five hexadecimal digits or more that is no $ immediate), and
  # objdump comments ("# " on x86, "//" on AArch64), dropped. On AArch64 an
  # address is a page (adrp) and an offset in it, the immediate of the add
  # or the load that uses adrp'"'"'s register after it, in hexadecimal or, as
  # objdump gives a load'"'"'s offset (GCC loads its constants so), decimal.
  function plain(insn,   target, at, r) {
    gsub(/\t/, " ", insn)
    sub(/ *# .*/, "", insn)
    sub(/ *\/\/.*/, "", insn)
    if (insn ~ /^\.word 0xcccccccc$/) return insn
    if (match(insn, /^adrp [a-z0-9]+, /)) {
      r = substr(insn, 6, RLENGTH - 7)
      pages[r] = 1
      return "adrp " r ", PAGE"
    }
    for (r in pages) {
      gsub("\\[" r ", #(0x[0-9a-f]+|[0-9]+)", "[" r ", #PAGE_OFFSET", insn)
      gsub(", " r ", #(0x[0-9a-f]+|[0-9]+)$", ", " r ", #PAGE_OFFSET", insn)
    }
    gsub(/-?0x[0-9a-f]+\(%rip\)/, "(%rip)", insn)
    gsub(/\$0x/, "$IMM", insn)
    gsub(/0x[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]+/, "ADDRESS", insn)
    gsub(/\$IMM/, "$0x", insn)
    if (match(insn, / [0-9a-f]+ <[^>]+>$/)) {
      target = substr(insn, RSTART + 1, RLENGTH - 1)
      insn = substr(insn, 1, RSTART - 1)
      sub(/^[0-9a-f]+ </, "", target); sub(/>$/, "", target)
      at = index(target, "+")
      if ((at ? substr(target, 1, at - 1) : target) == fn) target = "." (at ? substr(target, at) : "")
      else target = key(target)
      insn = insn " " target
    }
    gsub(/ +/, " ", insn)
    return insn
  }
  # The last three hexadecimal digits of an address: its offset within a page.
  function page_offset(hex,   i, value) {
    hex = substr(hex, length(hex) - 2)
    for (i = 1; i <= 3; i++) value = value * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
    return value
  }
  # Padding after a function: no-operations and int3, up to the next symbol;
  # on AArch64 the padding object'"'"'s bytes, 0xcc, read as words.
  function padding(insn) { return insn ~ /^((data16|cs|ds) )*(nop|xchg %ax,%ax|int3|\(bad\)|\.word 0xcccccccc)/ }
  function finish() {
    if (fn == "") return
    while (n > 0 && padding(body[n])) n--
    text = ""
    for (i = 1; i <= n; i++) text = text body[i] "\n"
    k = key(fn)
    if (!bench) { if (k ~ /^Z[0-9]+mpopcnt_array/) routine[k] = text; program[k] = text }
    else if (k in program) { code[k, copy(fn)] = text; start[k, copy(fn)] = address; held[k] = 1 }
    else if (copy(fn)) { print "copy " fn " has no function " k " in the program"; bad++ }
    fn = ""
  }
  $0 == "@bench" { finish(); bench = 1; next }
  /^[0-9a-f]+ <.*>:$/ {
    finish()
    address = page_offset(substr($0, 1, index($0, " ") - 1))
    fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn)
    n = 0
    split("", pages)
    next
  }
  # The instruction is the rest of the line: AArch64 objdump puts a tab
  # between the mnemonic and its operands too.
  fn != "" && NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ { body[++n] = plain(substr($0, index($0, "\t") + 1)) }
  END {
    finish()
    for (k in routine) {
      routines++
      for (c = 0; c <= copies; c++) {
        what = c ? "copy " c " of " k : "the bench'"'"'s own " k
        if (!((k, c) in code)) { print "weighbits_bench lacks " what; bad++; continue }
        if (code[k, c] != routine[k]) { print what " differs from the program'"'"'s"; bad++ }
        for (d = 1; d < c; d++)
          if ((k, d) in start && start[k, d] == start[k, c]) {
            print "copies " d " and " c " of " k " start at the same offset within a page"; bad++
          }
      }
    }
    for (k in held) if (!(k in routine)) for (c = 1; c <= copies; c++)
      if ((k, c) in code && code[k, c] != program[k]) { print "copy " c " of " k " differs from the program'"'"'s"; bad++ }
    if (routines == 0) { print "no routine found in the program"; exit 1 }
    if (bad > 0) exit 1
    printf "weighbits_bench holds %d copies of each of the %d routines, each the program'"'"'s instructions, each at its own page offset\n", copies, routines
  }'
