# Checks that the documentation names what this build's weighbits_bench
# lists, as bench_entries prints it: every peer, in backticks, in README.md
# or a page docs/*.md, and every need, in backticks, in docs/instrument.md,
# which describes the "needs" of the bench's JSON context. The lists in the
# docs are held to the code, not to a copy of it, so a peer or a need added
# to the code fails here until the docs describe it.
#
#   cmake -DROOT=source-dir -DENTRIES=path/to/bench_entries [-DEMULATOR=runner] -P check_entries.cmake
cmake_policy(VERSION 3.20)
foreach(var ROOT ENTRIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_entries: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} ${ENTRIES} RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR listing STREQUAL "")
  message(FATAL_ERROR "check_entries: ${ENTRIES} failed (${status}): ${errors}")
endif()

file(READ ${ROOT}/README.md docs)
file(GLOB pages ${ROOT}/docs/*.md)
foreach(page ${pages})
  file(READ ${page} text)
  string(APPEND docs " ${text}")
endforeach()
file(READ ${ROOT}/docs/instrument.md instrument)

# One entry a line: name, kind, needs, counts, apart by tabs. A CMake list
# cannot hold a semicolon, and no name has one.
string(STRIP "${listing}" listing)
string(REPLACE "\t" ";" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
list(LENGTH listing fields)
math(EXPR last "${fields} / 4 * 4 - 1")
set(missing 0)
set(needs_seen "")
foreach(index RANGE 0 ${last} 4)
  math(EXPR kind_at "${index} + 1")
  math(EXPR needs_at "${index} + 2")
  list(GET listing ${index} name)
  list(GET listing ${kind_at} kind)
  list(GET listing ${needs_at} needs)
  if(kind STREQUAL "peer")
    string(FIND "${docs}" "`${name}`" at)
    if(at EQUAL -1)
      message(SEND_ERROR "the peer ${name} is named in no page of the docs (in backticks)")
      math(EXPR missing "${missing} + 1")
    endif()
  endif()
  if(NOT needs IN_LIST needs_seen)
    list(APPEND needs_seen "${needs}")
    string(FIND "${instrument}" "`${needs}`" at)
    if(at EQUAL -1)
      message(SEND_ERROR "the need ${needs} is not in docs/instrument.md (in backticks)")
      math(EXPR missing "${missing} + 1")
    endif()
  endif()
endforeach()
if(missing GREATER 0)
  message(FATAL_ERROR "${missing} of the bench's peers and needs are missing from the docs")
endif()
message(STATUS "check_entries: every peer and need of ${ENTRIES} is in the docs (${needs_seen})")
