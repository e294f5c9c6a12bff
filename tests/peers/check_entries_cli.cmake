cmake_minimum_required(VERSION 3.21)
# Checks bench_entries' own command line: --help prints its usage to standard
# output with exit status 0, as the other programs do; a help that cannot be
# written, and an argument it does not take, give exit status 1 and one line
# on standard error.
#   cmake -DENTRIES=bench_entries -P check_entries_cli.cmake
# ENTRIES is the command that runs bench_entries, its words separated by "|"
# (Wine or qemu-aarch64 and the program, where the target's programs need one).
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")

# `run(<what> <shell redirection> <expected status> <stdout regex> <stderr regex> args...)`
function(run what shell status_expected out_pattern err_pattern)
  execute_process(COMMAND sh -c "exec \"$0\" \"$@\" ${shell}" ${ENTRIES} ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  if(NOT status STREQUAL status_expected OR NOT out MATCHES "${out_pattern}" OR NOT err MATCHES "${err_pattern}")
    message(FATAL_ERROR "bench_entries ${ARGN} ${shell} (${what}): exit status ${status}, not ${status_expected}, "
                        "or its output does not match\n  '${out_pattern}' and '${err_pattern}';\n"
                        "standard output:\n${out}standard error:\n${err}")
  endif()
endfunction()

run("help" "" 0 "^usage: bench_entries [^\n]*\n([^\n]+\n)*  --help [^\n]*\n$" "^$" --help)
run("an unknown argument" "" 1 "^$" "^usage: bench_entries [^\n]*\n$" --no-such-flag)
run("two arguments" "" 1 "^$" "^usage: bench_entries [^\n]*\n$" --needs --loops)
if(EXISTS /dev/full)
  run("help on a full device" ">/dev/full" 1 "^$" "^bench_entries: cannot write to standard output: [^\n]+\n$" --help)
endif()
message(STATUS "bench_entries --help prints to standard output, and a bad argument or a full device gives one line")
