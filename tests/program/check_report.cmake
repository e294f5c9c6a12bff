# Runs the weighbits program once and checks its whole report.
#
#   cmake -DNAME=capture-file-name -DPROGRAM=path -DROUTINES=path-of-routine_names [-DEMULATOR=cmd|arg|...]
#         -DBITS=64|32 -DCOMPILER="GCC 12.2.0" -DPOPCNT=YES|NO|HOST [-DLINE_END=LF|CRLF] [-DSTDERR=EMPTY|ANY]
#         [-DPRELOAD=library] -P check_report.cmake
#
# POPCNT=HOST expects the hardware-kernel lines exactly when /proc/cpuinfo
# lists popcnt. PRELOAD is loaded into the program with LD_PRELOAD, to
# replace a C library function.
foreach(var NAME PROGRAM ROUTINES BITS COMPILER POPCNT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_report: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED LINE_END)
  set(LINE_END LF)
endif()
if(NOT DEFINED STDERR)
  set(STDERR EMPTY)
endif()

if(POPCNT STREQUAL "HOST")
  file(STRINGS /proc/cpuinfo flags REGEX "^flags")
  if(flags MATCHES " popcnt( |$)")
    set(POPCNT YES)
  else()
    set(POPCNT NO)
  endif()
endif()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(env "")
if(DEFINED PRELOAD)
  # As in check_failure.cmake: a shared AddressSanitizer runtime must not
  # refuse the preloaded library.
  set(env ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=verify_asan_link_order=0)
endif()
# Through a file, read as bytes: execute_process and a plain file(READ) both
# drop carriage returns, which must be seen here.
set(capture "${CMAKE_CURRENT_BINARY_DIR}/${NAME}")
execute_process(
  COMMAND ${env} ${EMULATOR} ${PROGRAM}
  OUTPUT_FILE "${capture}.out"
  ERROR_VARIABLE err
  RESULT_VARIABLE status)
file(READ "${capture}.out" out_hex HEX)
file(READ "${capture}.out" out)
file(REMOVE "${capture}.out")

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

if(NOT status STREQUAL "0")
  problem("exit status is '${status}', not 0")
endif()
if(STDERR STREQUAL "EMPTY" AND NOT err STREQUAL "")
  problem("standard error is not empty: ${err}")
endif()

# Line ends: CR LF where standard output is a Windows text stream, LF
# elsewhere. Bytes as "xx " tokens, so that every match is byte-aligned.
string(REGEX REPLACE "(..)" "\\1 " out_bytes "${out_hex}")
string(REGEX MATCHALL "0a " lfs "${out_bytes}")
string(REGEX MATCHALL "0d " crs "${out_bytes}")
string(REGEX MATCHALL "0d 0a " crlfs "${out_bytes}")
list(LENGTH lfs n_lfs)
list(LENGTH crs n_crs)
list(LENGTH crlfs n_crlfs)
if(LINE_END STREQUAL "CRLF")
  if(NOT n_lfs EQUAL n_crlfs OR NOT n_crs EQUAL n_crlfs)
    problem("lines do not all end in CR LF")
  endif()
elseif(NOT n_crs EQUAL 0)
  problem("output holds a carriage return")
endif()

# The expected names and their order come from the routine list, through the
# routine_names program built for the same target and run the same way.
include(${CMAKE_CURRENT_LIST_DIR}/read_routines.cmake)
weighbits_read_routines("${ROUTINES}" "${EMULATOR}" names popcnt_names)
if(NOT POPCNT AND popcnt_names)
  list(REMOVE_ITEM names ${popcnt_names})
endif()

set(expected "weighbits v1.00 (${BITS}bit)\nCompiler: ${COMPILER}\n\n")
string(LENGTH "${expected}" header_length)
string(FIND "${out}" "${expected}" header_at)
if(header_at EQUAL 0)
  string(SUBSTRING "${out}" ${header_length} -1 body)
else()
  problem("output does not start with the banner, the compiler line \"${COMPILER}\" and one empty line")
  set(body "${out}")
endif()

# One report line per name, in order: name, colon, tab, rate, " M/s", tab,
# two slashes, count, newline; nothing after the last.
string(LENGTH "${body}" body_length)
if(body_length EQUAL 0 OR NOT body MATCHES "\n$")
  problem("the report does not end with a newline")
endif()
string(REGEX REPLACE "\n$" "" body "${body}")
string(REPLACE ";" "," body "${body}")
string(REPLACE "\n" ";" lines "${body}")
list(LENGTH lines n_lines)
list(LENGTH names n_names)
if(NOT n_lines EQUAL n_names)
  problem("${n_lines} report lines, expected ${n_names}")
endif()

set(counts "")
set(index 0)
foreach(line IN LISTS lines)
  if(index LESS n_names)
    # The name is compared as text, not as a pattern, which a name could
    # hold characters of.
    list(GET names ${index} name)
    string(FIND "${line}" "${name}:\t" name_at)
    set(rest "")
    if(name_at EQUAL 0)
      string(LENGTH "${name}:\t" prefix_length)
      string(SUBSTRING "${line}" ${prefix_length} -1 rest)
    endif()
    if(name_at EQUAL 0 AND rest MATCHES "^([1-9][0-9]*) M/s\t//(0|[1-9][0-9]*)$")
      list(APPEND counts ${CMAKE_MATCH_2})
      if(CMAKE_MATCH_2 GREATER 131072)
        problem("count ${CMAKE_MATCH_2} exceeds 131072: ${line}")
      endif()
    else()
      problem("line ${index} is not a report line for ${name}: '${line}'")
    endif()
  endif()
  math(EXPR index "${index} + 1")
endforeach()

list(REMOVE_DUPLICATES counts)
list(LENGTH counts n_counts)
if(NOT n_counts EQUAL 1)
  problem("the report lines do not all show one count: ${counts}")
endif()

# The run itself goes into the test log, passed or failed.
message("${out}")
if(problems)
  message(FATAL_ERROR "the report of ${PROGRAM} is wrong:\n${problems}")
endif()
message(STATUS "report of ${PROGRAM}: ${n_lines} lines, count ${counts}, exit 0")
