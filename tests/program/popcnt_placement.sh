#!/bin/sh
# Fails unless POPCNT appears in the hardware kernel's drivers and nowhere else
# in the program: any other function holding it would crash on a CPU without
# the instruction, and would mean the benchmark no longer times the method its
# line names.
#   popcnt_placement.sh OBJDUMP PROGRAM
set -eu
objdump=$1
program=$2
# An instruction line reads "  address:<TAB>mnemonic operands", where the
# mnemonic may follow prefixes that the assembler adds as padding ("cs cs
# popcnt ..."); symbol names after "<" and comments after "#" are not code.
"$objdump" -d -C --no-show-raw-insn "$program" | awk -F '\t' '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; next }
  NF >= 2 {
    insn = $2
    sub(/[<#].*/, "", insn)
    n = split(insn, words, / +/)
    for (i = 1; i <= n; i++) {
      if (words[i] !~ /^popcnt[wlq]?$/) continue
      if (fn ~ /MPopcnt_Mx86/) { inside++ }
      else { print "POPCNT outside the hardware kernel, in " fn ": " $2; outside++ }
    }
  }
  END {
    if (inside == 0) { print "no POPCNT in the hardware kernel drivers"; exit 1 }
    if (outside > 0) exit 1
    printf "POPCNT only in the hardware kernel drivers (%d instructions)\n", inside
  }'
