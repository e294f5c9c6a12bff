cmake_minimum_required(VERSION 3.21)
# Checks the names and the JSON of weighbits_bench, on which bench/compare
# depends.
#   cmake -DPROGRAM=weighbits_bench -DROUTINES=routine_names -DMODE=names -P check_bench.cmake
#     the 16 KiB set and the sweep list exactly the expected names, in order,
#     and an unknown flag is refused with one line on standard error;
#   cmake -DPROGRAM=weighbits_bench -DROUTINES=routine_names -DMODE=skips -DEMULATOR=qemu-x86_64|-cpu|qemu64 -P check_bench.cmake
#     on a CPU without POPCNT, SSSE3 or AVX2, every routine and peer that
#     needs them is an error entry "skipped: ...", every other one has a
#     rate, and the context holds the core clock. -DLACKS=popcnt|ssse3|avx2
#     names what the CPU lacks (all three by default), as for a run on this
#     machine's CPU.
# EMULATOR, a command with its arguments separated by "|", runs the program
# (qemu-user, Wine).
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(NOT DEFINED LACKS)
  set(LACKS popcnt ssse3 avx2)
endif()
string(REPLACE "|" ";" LACKS "${LACKS}")

# The routines, in order, and those that need POPCNT, from the routine list
# itself.
include(${CMAKE_CURRENT_LIST_DIR}/../program/read_routines.cmake)
weighbits_read_routines("${ROUTINES}" "${EMULATOR}" routines popcnt_routines)
set(peers peer:std::popcount peer:std::popcount+popcnt peer:ssse3-lookup peer:avx2-lookup peer:avx2-harley-seal
          peer:read-limit)
set(names ${routines} ${peers})

function(run_bench out_var)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "weighbits_bench ${ARGN}: exit status ${status}\n${out}${err}")
  endif()
  # A Windows program ends its lines with CR LF.
  string(REPLACE "\r" "" out "${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_lines what text expected)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  if(NOT lines STREQUAL expected)
    string(REPLACE ";" "\n  " got "${lines}")
    string(REPLACE ";" "\n  " want "${expected}")
    message(FATAL_ERROR "${what}: got\n  ${got}\nexpected\n  ${want}")
  endif()
endfunction()

if(MODE STREQUAL "names")
  run_bench(listed --benchmark_list_tests)
  expect_lines("the 16 KiB set" "${listed}" "${names}")
  set(sweep "")
  foreach(name IN LISTS names)
    foreach(bytes 64 256 1024 4096 16384 65536 262144 1048576 4194304 16777216)
      list(APPEND sweep "${name}/${bytes}")
    endforeach()
  endforeach()
  run_bench(listed --sweep --benchmark_list_tests)
  expect_lines("the sweep" "${listed}" "${sweep}")

  execute_process(COMMAND ${EMULATOR} ${PROGRAM} --no-such-flag RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "\n" newlines "${err}")
  list(LENGTH newlines lines)
  if(status EQUAL 0 OR NOT lines EQUAL 1 OR NOT err MATCHES "--no-such-flag")
    message(FATAL_ERROR "an unknown flag: exit status ${status}, standard error:\n${err}")
  endif()
  message(STATUS "weighbits_bench lists the expected names and refuses an unknown flag")

elseif(MODE STREQUAL "skips")
  run_bench(json --benchmark_format=json --benchmark_min_time=0.001)
  # Windows counts a thread's CPU time in clock ticks (10 to 16 ms), and a
  # short run that no tick fell in has a rate of bytes over zero seconds,
  # which Google Benchmark prints as Infinity, not JSON. It still ran.
  string(REGEX REPLACE "(\"bytes_per_second\": )Infinity" "\\1\"Infinity\"" json "${json}")
  string(JSON count LENGTH "${json}" benchmarks)
  math(EXPR last "${count} - 1")
  set(seen "")
  set(failures "")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" benchmarks ${i} name)
    list(APPEND seen "${name}")
    string(JSON message ERROR_VARIABLE no_error GET "${json}" benchmarks ${i} error_message)
    string(JSON rate ERROR_VARIABLE no_rate GET "${json}" benchmarks ${i} bytes_per_second)
    set(expected "")
    if(name IN_LIST popcnt_routines OR name STREQUAL "peer:std::popcount+popcnt")
      if("popcnt" IN_LIST LACKS)
        set(expected "skipped: this CPU lacks POPCNT")
      endif()
    elseif(name MATCHES "ssse3")
      if("ssse3" IN_LIST LACKS)
        set(expected "skipped: this CPU lacks SSSE3")
      endif()
    elseif(name MATCHES "avx2|read-limit")
      if("avx2" IN_LIST LACKS)
        set(expected "skipped: this CPU or OS lacks AVX2")
      endif()
    endif()
    if(expected STREQUAL "" AND (no_error STREQUAL "NOTFOUND" OR NOT no_rate STREQUAL "NOTFOUND"))
      string(APPEND failures "  ${name}: an error (${message}), or no rate\n")
    elseif(NOT expected STREQUAL "" AND NOT message STREQUAL expected)
      string(APPEND failures "  ${name}: error message \"${message}\", expected \"${expected}\"\n")
    endif()
    if(NOT expected STREQUAL "")
      string(JSON error_occurred GET "${json}" benchmarks ${i} error_occurred)
      if(NOT error_occurred)
        string(APPEND failures "  ${name}: error_occurred is ${error_occurred}\n")
      endif()
    endif()
  endforeach()
  if(NOT seen STREQUAL names)
    string(APPEND failures "  names: ${seen}\n")
  endif()
  string(JSON mhz GET "${json}" context core_clock_mhz)
  string(JSON agreed GET "${json}" context core_clock_agreed)
  if(NOT mhz MATCHES "^[0-9]+\\.[0-9]$" OR NOT agreed MATCHES "^(true|false)$")
    string(APPEND failures "  context: core_clock_mhz \"${mhz}\", core_clock_agreed \"${agreed}\"\n")
  endif()
  if(NOT failures STREQUAL "")
    message(FATAL_ERROR "weighbits_bench on ${EMULATOR}:\n${failures}")
  endif()
  message(STATUS "on ${EMULATOR} lacking ${LACKS}: the routines and peers that need what it lacks are skipped, the rest have rates")
else()
  message(FATAL_ERROR "check_bench.cmake needs -DMODE=names or -DMODE=skips")
endif()
