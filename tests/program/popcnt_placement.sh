#!/bin/sh
# Fails unless POPCNT appears in the hardware kernel's drivers and nowhere else
# in the program: any other function holding it would crash on a CPU without
# the instruction, and would mean the benchmark no longer times the method its
# line names.
#   popcnt_placement.sh OBJDUMP PROGRAM
set -eu
objdump=$1
program=$2
"$objdump" -d -C --no-show-raw-insn "$program" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; next }
  /\tpopcnt/ {
    if (fn ~ /MPopcnt_Mx86/) { inside++ }
    else { print "POPCNT outside the hardware kernel, in " fn; outside++ }
  }
  END {
    if (inside == 0) { print "no POPCNT in the hardware kernel drivers"; exit 1 }
    if (outside > 0) exit 1
    printf "POPCNT only in the hardware kernel drivers (%d instructions)\n", inside
  }'
