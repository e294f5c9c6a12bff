#!/bin/sh
# Fails if any function of an AArch64 program holds CNT, the instruction that
# counts the bits of each byte of a vector (Advanced SIMD) or the elements of
# an SVE vector. weighbits times the methods its lines name; a compiler that
# recognised a kernel's method as a bit count could make CNT of it, and the
# line would then time the instruction under the method's name.
#   no_count_instruction.sh OBJDUMP PROGRAM
set -eu
objdump=$1
program=$2
# An instruction line reads "  address:<TAB>mnemonic<TAB>operands"; symbol
# names after "<" and comments after "//" are not code.
"$objdump" -d -C --no-show-raw-insn "$program" | awk -F '\t' '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; next }
  NF >= 2 { insns++ }
  NF >= 2 && $2 ~ /^cnt[bhwd]?( |$)/ { print "CNT in " fn ": " $2 " " $3; found++ }
  END {
    if (insns == 0) { print "no instructions disassembled"; exit 1 }
    if (found > 0) exit 1
    printf "no CNT in %d instructions\n", insns
  }'
