# Runs the weighbits program where it cannot do its work and checks that it
# says so and stops: exit status 1 within seconds, exactly one line on
# standard error, and no report line on standard output.
#
#   cmake -DPROGRAM=path [-DEMULATOR=cmd|arg|...] -DSTDOUT=full|closed|limited|capture -DEXPECT="weighbits: ..."
#         [-DPRELOAD=library] [-DLIMIT=seconds] [-DULIMIT="-S -t 1"] -P check_failure.cmake
#
# STDOUT=full writes the report to /dev/full, where every write fails with
# ENOSPC; STDOUT=closed starts the program with file descriptor 1 closed;
# STDOUT=limited writes it to a file under a file size limit of one block
# (ulimit -f 1, 512 bytes), which the report outgrows after a few lines;
# STDOUT=capture keeps the output to see that no report line was printed,
# and ULIMIT, with it, sets a limit first, with sh's ulimit.
# PRELOAD is loaded into the program with LD_PRELOAD, to replace a C library
# function. EMULATOR, when given, runs the program (qemu-user for another
# architecture's). EXPECT is the whole line expected on standard error.
foreach(var PROGRAM STDOUT EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_failure: ${var} is not set")
  endif()
endforeach()

# A program that ignores the failure goes on timing for nobody, about 25
# seconds, or for ever; one that notices it stops at once, or, under the
# file size limit, at the line that crosses it.
if(DEFINED LIMIT)
  set(limit ${LIMIT})
else()
  set(limit 20)
endif()

set(env "")
if(DEFINED PRELOAD)
  # A shared AddressSanitizer runtime (GCC's default) refuses to start when a
  # preloaded library comes before it in the load order, as this one must.
  # Clang's sanitize build links the runtime in statically and needs nothing.
  set(env ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=verify_asan_link_order=0)
endif()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(run ${EMULATOR} ${PROGRAM})
if(STDOUT STREQUAL "full")
  set(command ${env} sh -c "exec \"$@\" >/dev/full" sh ${run})
elseif(STDOUT STREQUAL "closed")
  set(command ${env} sh -c "exec \"$@\" >&-" sh ${run})
elseif(STDOUT STREQUAL "limited")
  set(report "${CMAKE_CURRENT_BINARY_DIR}/file-size-limit.out")
  set(command ${env} sh -c "ulimit -f 1 && report=$1 && shift && exec \"$@\" >\"$report\"" sh ${report} ${run})
elseif(STDOUT STREQUAL "capture" AND DEFINED ULIMIT)
  set(command ${env} sh -c "ulimit ${ULIMIT} && exec \"$@\"" sh ${run})
elseif(STDOUT STREQUAL "capture")
  set(command ${env} ${run})
else()
  message(FATAL_ERROR "check_failure: STDOUT is '${STDOUT}', not full, closed, limited or capture")
endif()

execute_process(
  COMMAND ${command}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status
  TIMEOUT ${limit})

if(DEFINED report)
  file(REMOVE "${report}")
endif()

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

if(NOT status STREQUAL "1")
  problem("exit status is '${status}', not 1 within ${limit} seconds")
endif()
if(NOT err STREQUAL "${EXPECT}\n")
  problem("standard error is not the one line '${EXPECT}' but:\n${err}")
endif()
if(out MATCHES "M/s")
  problem("a report line was printed:\n${out}")
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM} with standard output ${STDOUT} did not fail as it should:\n${problems}")
endif()
message(STATUS "${PROGRAM} with standard output ${STDOUT}: exit 1, '${EXPECT}'")
