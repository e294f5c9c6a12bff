cmake_minimum_required(VERSION 3.21)
# Runs the peers' tests on an emulated CPU and checks that every peer that
# needs what the CPU lacks was skipped with its reason and every other peer
# ran and passed. A peer that ran on a CPU without its instructions would
# stop the program with an illegal instruction. Without EMULATOR, or with
# Wine as one, it checks the run on this machine's CPU. The peers and their
# needs come from bench_entries; the cases are found by their parameter,
# which names the peer as the list does.
#   cmake -DNAME=test-name -DPROGRAM=peers_test -DENTRIES=[emulator|]bench_entries
#         [-DEMULATOR=qemu|-cpu|model] -DCPU_FLAGS=flag|...|*|host -P check_emulated.cmake
# CPU_FLAGS are the words of the CPU's /proc/cpuinfo line of flags ("*":
# every one; "host": this machine's own): a need is lacking where one of its
# flags is not there (read_needs.cmake), and its peers must be skipped with
# its skip message. ENTRIES runs bench_entries, behind the emulator of the
# target's programs if it has one; lists are separated by "|". With -DREAD_LIMIT_BYTES=N the read limit must have chosen
# N-byte vectors, which on an emulated SVE CPU is its vector length when
# wider than NEON's: the proof that the peers ran at that length.
foreach(var NAME PROGRAM ENTRIES CPU_FLAGS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_emulated.cmake needs -D${var}=...")
  endif()
endforeach()
foreach(var ENTRIES EMULATOR CPU_FLAGS)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/read_entries.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/read_needs.cmake)
weighbits_read_entries("${ENTRIES}" entries)
weighbits_read_needs("${ENTRIES}" needs)
weighbits_lacking(needs "${CPU_FLAGS}" LACKS REASONS)
weighbits_where(where "${EMULATOR}")

# The report's name is relative to the working directory: GoogleTest for
# Windows takes a path that starts with "/" for a relative one.
set(report "${CMAKE_CURRENT_BINARY_DIR}/${NAME}.json")
file(REMOVE "${report}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_output=json:${NAME}.json
                WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
# A Windows program ends its lines with CR LF.
string(REPLACE "\r" "" out "${out}")
set(failures "")
if(NOT status EQUAL 0)
  string(APPEND failures "  exit status ${status}, not 0\n")
endif()

# Every case's outcome, as "parameter=outcome": SKIPPED, PASSED or FAILED;
# and the read limit's width, as each case that gives it says.
set(outcomes "")
set(widths "")
if(EXISTS "${report}")
  file(READ "${report}" json)
  string(JSON suites LENGTH "${json}" testsuites)
  math(EXPR last_suite "${suites} - 1")
  foreach(s RANGE ${last_suite})
    string(JSON cases LENGTH "${json}" testsuites ${s} testsuite)
    math(EXPR last_case "${cases} - 1")
    foreach(c RANGE ${last_case})
      string(JSON param ERROR_VARIABLE no_param GET "${json}" testsuites ${s} testsuite ${c} value_param)
      string(JSON result GET "${json}" testsuites ${s} testsuite ${c} result)
      # A case that failed lists its failures; the error variable is
      # NOTFOUND when the member is there.
      string(JSON failed ERROR_VARIABLE no_failures GET "${json}" testsuites ${s} testsuite ${c} failures)
      if(result STREQUAL "SKIPPED")
        set(outcome SKIPPED)
      elseif(result STREQUAL "COMPLETED" AND NOT no_failures STREQUAL "NOTFOUND")
        set(outcome PASSED)
      else()
        set(outcome FAILED)
      endif()
      list(APPEND outcomes "${param}=${outcome}")
      string(JSON width ERROR_VARIABLE no_width GET "${json}" testsuites ${s} testsuite ${c} read_limit_vector_bytes)
      if(no_width STREQUAL "NOTFOUND")
        list(APPEND widths "${width}")
      endif()
    endforeach()
  endforeach()
else()
  string(APPEND failures "  no test report ${report}\n")
endif()

set(skipped "")
set(ran "")
list(LENGTH entries_names count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET entries_kinds ${i} kind)
  if(NOT kind STREQUAL "peer")
    continue()
  endif()
  list(GET entries_names ${i} name)
  list(GET entries_needs ${i} needs)
  if(needs IN_LIST LACKS)
    set(expected SKIPPED)
    list(APPEND skipped "${name}")
  else()
    set(expected PASSED)
    list(APPEND ran "${name}")
  endif()
  foreach(fill zeros ones random)
    set(param "(${name}, ${fill})")
    if(NOT "${param}=${expected}" IN_LIST outcomes)
      string(APPEND failures "  ${param} is not ${expected}\n")
    endif()
  endforeach()
endforeach()
if(ran STREQUAL "")
  string(APPEND failures "  no peer is expected to run on this CPU\n")
endif()
# The reason of each lacking need that a peer has.
foreach(need reason IN ZIP_LISTS LACKS REASONS)
  list(FIND entries_needs "${need}" first)
  if(first EQUAL -1)
    continue()
  endif()
  set(peered FALSE)
  foreach(kind entry_need IN ZIP_LISTS entries_kinds entries_needs)
    if(kind STREQUAL "peer" AND entry_need STREQUAL need)
      set(peered TRUE)
    endif()
  endforeach()
  string(FIND "${out}" "\n${reason}\n" at)
  if(peered AND at EQUAL -1)
    string(APPEND failures "  no skip gave the reason \"${reason}\"\n")
  endif()
endforeach()
if(DEFINED READ_LIMIT_BYTES)
  list(REMOVE_DUPLICATES widths)
  if(NOT widths STREQUAL "${READ_LIMIT_BYTES}")
    string(APPEND failures "  the read limit chose vectors of '${widths}' bytes, not ${READ_LIMIT_BYTES}\n")
  endif()
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "on ${where}:\n${failures}output:\n${out}${err}")
endif()
message(STATUS "on ${where}: skipped with their reasons: ${skipped}; ran and passed: ${ran}")
