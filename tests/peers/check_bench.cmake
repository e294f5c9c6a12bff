cmake_minimum_required(VERSION 3.21)
# Checks the names, the JSON context and the exit statuses of weighbits_bench,
# on which bench/compare depends. The entries it must show come from
# bench_entries, the program that prints the benchmark's own list.
#   cmake -DPROGRAM=weighbits_bench -DENTRIES=bench_entries -DMODE=names -P check_bench.cmake
#     the 16 KiB set, the sweep, --size and --call-cost list exactly the
#     expected names, in order, each size list in place of the 16 KiB set, and
#     a bad --size or --offset, --call-cost with --no-core-clock or an
#     unknown flag is refused with one line on standard error; --help says so
#     of each flag;
#     With -DPLACEMENTS=N (the copies the build links), --placements adds
#     "<routine>@placement1" to "@placementN" after the entries, each
#     routine's together, at every size; a filter on a routine's name selects
#     it and its placements, and "@placement" the placements alone;
#   cmake -DPROGRAM=weighbits_bench -DENTRIES=bench_entries -DMODE=context -P check_bench.cmake
#     every entry runs at sizes that are not a multiple of a word, from an odd
#     start past a cache line, every counting entry's counter "bits" agrees
#     with every other's at each size, and the context describes the entries,
#     the CPU, the read limit's width, the start and the architecture built for
#     (-DBUILD_ARCH=x86-64, x86 or aarch64); --call-cost gives each run its
#     cycles per call; with
#     -DAARCH64=ON, of an AArch64 build, which has no x86 CPU fields and
#     reads in NEON's 16-byte or whole SVE vectors;
#   cmake -DPROGRAM=weighbits_bench -DENTRIES=bench_entries -DMODE=failures -P check_bench.cmake
#     a filter that is not a regular expression or matches nothing, and
#     results that cannot be written, give exit status 1 and one line;
#   cmake -DPROGRAM=weighbits_bench -DENTRIES=bench_entries -DMODE=skips -DEMULATOR=qemu-x86_64|-cpu|qemu64
#         -DCPU_FLAGS=flag|... -P check_bench.cmake
#     on a CPU with the /proc/cpuinfo flags CPU_FLAGS ("host": this
#     machine's; see read_needs.cmake), every entry whose need lacks one of
#     them is an error entry with its need's skip message, every other one
#     has a rate, and the context says which run and how wide the read limit
#     reads: the widest of its functions (bench_entries --instructions) whose
#     need the CPU has. -DREAD_LIMIT_BYTES=N is that width where it is the
#     SVE vector length.
# EMULATOR, a command with its arguments separated by "|", runs the program
# (qemu-user, Wine). ENTRIES is the command that runs bench_entries: for
# Windows, Wine and the program, separated the same way.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(NOT DEFINED PLACEMENTS)
  set(PLACEMENTS 0)
endif()
foreach(var CPU_FLAGS ENTRIES)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/read_entries.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/read_needs.cmake)
weighbits_read_entries("${ENTRIES}" entries)
weighbits_where(where "${EMULATOR}")
set(names ${entries_names})
list(LENGTH names entry_count)
math(EXPR last_entry "${entry_count} - 1")
# The first entry, and a regular expression that matches its name alone.
list(GET names 0 first)
string(REGEX REPLACE "[^A-Za-z0-9_]" "." first_pattern "${first}")

set(sweep_sizes 8 16 32 64 100 128 256 512 1024 4096 16384 65536 262144 1048576 4194304 16777216)
# The exit status of a refused flag, as Google Benchmark's own for an unknown one.
set(refused 1)

function(run_bench out_var)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "weighbits_bench ${ARGN}: exit status ${status}\n${out}${err}")
  endif()
  # A Windows program ends its lines with CR LF.
  string(REPLACE "\r" "" out "${out}")
  # Windows counts a thread's CPU time in clock ticks (10 to 16 ms), and a
  # short run that no tick fell in has a rate of bytes over zero seconds,
  # which Google Benchmark prints as Infinity, not JSON. It still ran.
  string(REGEX REPLACE "(\"bytes_per_second\": )Infinity" "\\1\"Infinity\"" out "${out}")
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

# Every routine's name at every placement, each routine's together.
function(placement_names out_var)
  set(placed "")
  foreach(name kind IN ZIP_LISTS entries_names entries_kinds)
    if(kind STREQUAL "routine")
      foreach(index RANGE 1 ${PLACEMENTS})
        list(APPEND placed "${name}@placement${index}")
      endforeach()
    endif()
  endforeach()
  set(${out_var} "${placed}" PARENT_SCOPE)
endfunction()

# Every name of `names` with each size as Google Benchmark's suffix, sizes
# within a name.
function(sized_names out_var)
  set(sized "")
  foreach(name IN LISTS names)
    foreach(bytes IN LISTS ARGN)
      list(APPEND sized "${name}/${bytes}")
    endforeach()
  endforeach()
  set(${out_var} "${sized}" PARENT_SCOPE)
endfunction()

# `text` as a regular expression that matches it alone.
function(regex_quote out_var text)
  string(REGEX REPLACE "([][+.*()^$?|\\{}])" "\\\\\\1" quoted "${text}")
  set(${out_var} "${quoted}" PARENT_SCOPE)
endfunction()

# The program run with `args` (a list) and `shell` (a redirection for sh,
# or ""), which must stop with status 1 and the one line `pattern` (a regular
# expression) on standard error. A line of the core clock reading, which a
# busy host can cause, is allowed beside it. A fifth argument is a shell
# command run first (a ulimit).
function(expect_refusal what args shell pattern)
  string(REPLACE ";" " " joined "${args}")
  set(before "")
  if(ARGC GREATER 4)
    set(before "${ARGV4} && ")
  endif()
  execute_process(COMMAND sh -c "${before}exec \"$0\" \"$@\" ${shell}" ${EMULATOR} ${PROGRAM} ${args}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" err "${err}")
  string(REGEX REPLACE "weighbits_bench: no two consecutive core clock readings[^\n]*\n" "" err "${err}")
  string(REGEX MATCHALL "\n" newlines "${err}")
  list(LENGTH newlines lines)
  if(NOT status STREQUAL "${refused}" OR NOT lines EQUAL 1 OR NOT err MATCHES "^${pattern}\n$")
    message(FATAL_ERROR "${what} (${joined} ${shell}): exit status ${status}, not ${refused} with one line "
                        "matching '${pattern}'; standard error:\n${err}")
  endif()
endfunction()

# The counter "bits" of benchmark `index` of the JSON in `json`, `name` at
# its size: a counting entry that ran has its count there, a whole number of
# at most the size's bits and the same as every other counting entry's at
# that size (the first one's, kept in bits_<size>); an entry that does not
# count (the read limit) or was skipped has none. Appends to `failures`.
function(check_bits index name message)
  string(JSON bits ERROR_VARIABLE no_bits GET "${json}" benchmarks ${index} bits)
  string(REGEX MATCH "^(.*)/([0-9]+)$" sized "${name}")
  set(size ${CMAKE_MATCH_2})
  list(FIND entries_names "${CMAKE_MATCH_1}" at)
  set(counting false)
  if(at GREATER -1 AND NOT message MATCHES "^skipped: ")
    list(GET entries_counts ${at} counting)
  endif()
  if(NOT counting AND no_bits STREQUAL "NOTFOUND")
    string(APPEND failures "  ${name}: a bits counter (${bits}) on an entry that gives no count\n")
  elseif(counting AND NOT bits MATCHES "^(0|[1-9][0-9]*)\\.0$")
    string(APPEND failures "  ${name}: bits '${bits}' is not a whole count\n")
  elseif(counting)
    string(REGEX REPLACE "\\.0$" "" bits "${bits}")
    math(EXPR most "${size} * 8")
    if(bits GREATER most)
      string(APPEND failures "  ${name}: bits ${bits}, more than the ${most} bits of ${size} bytes\n")
    elseif(NOT DEFINED bits_${size})
      set(bits_${size} ${bits} PARENT_SCOPE)
    elseif(NOT bits EQUAL bits_${size})
      string(APPEND failures "  ${name}: bits ${bits}, where the first counting entry at ${size} bytes gave "
                             "${bits_${size}}\n")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "names")
  run_bench(listed --benchmark_list_tests)
  expect_lines("the 16 KiB set" "${listed}" "${names}")
  sized_names(expected ${sweep_sizes})
  run_bench(listed --sweep --benchmark_list_tests)
  expect_lines("the sweep" "${listed}" "${expected}")
  sized_names(expected 100 3000)
  run_bench(listed --size 100 --size 3000 --benchmark_list_tests)
  expect_lines("--size 100 --size 3000" "${listed}" "${expected}")
  run_bench(listed --size=3000 --size 100 --size 3000 --benchmark_list_tests)
  expect_lines("sizes out of order and twice" "${listed}" "${expected}")
  sized_names(expected 8 16 32 64 100 128 256 512 1024 3000 4096 16384 65536 262144 1048576 4194304 16777216)
  run_bench(listed --sweep --size 100 --size 3000 --size 16384 --benchmark_list_tests)
  expect_lines("--sweep --size 100 --size 3000 --size 16384" "${listed}" "${expected}")
  # The sizes replace the 16 KiB set, whichever flag gives them: none of
  # them adds it.
  sized_names(expected 3 1000)
  run_bench(listed --size 1000 --size 3 --benchmark_list_tests)
  expect_lines("--size 1000 --size 3" "${listed}" "${expected}")
  sized_names(expected 0 64 256)
  run_bench(listed --call-cost --benchmark_list_tests)
  expect_lines("--call-cost" "${listed}" "${expected}")
  sized_names(expected 0 64 100 256)
  run_bench(listed --call-cost --size 100 --size 64 --benchmark_list_tests)
  expect_lines("--call-cost --size 100 --size 64" "${listed}" "${expected}")
  sized_names(expected 1 268435456)
  run_bench(listed --size 268435456 --size 1 --benchmark_list_tests)
  expect_lines("the smallest and the largest size" "${listed}" "${expected}")

  foreach(bad 0 268435457 99999999999999999999 -5 +5 1e3 12x 0x10 " 5" "5 " 1.5)
    regex_quote(line "weighbits_bench: --size takes a number of bytes from 1 to 268435456, not '${bad}'")
    expect_refusal("--size '${bad}'" "--benchmark_list_tests;--size;${bad}" "" "${line}")
  endforeach()
  expect_refusal("--size without a value" "--benchmark_list_tests;--size" ""
                 "weighbits_bench: --size takes a number of bytes from 1 to 268435456, not ''")
  foreach(bad 64 -1 1.5 "" x)
    regex_quote(line "weighbits_bench: --offset takes a number of bytes from 0 to 63, not '${bad}'")
    expect_refusal("--offset='${bad}'" "--benchmark_list_tests;--offset=${bad}" "" "${line}")
  endforeach()
  expect_refusal("--call-cost without the clock" "--benchmark_list_tests;--call-cost;--no-core-clock" ""
                 "weighbits_bench: --call-cost needs the core clock reading that --no-core-clock leaves out")
  expect_refusal("an unknown flag" "--no-such-flag" "" "[^\n]*--no-such-flag[^\n]*")
  # Google Benchmark answers a value it does not take with its help and
  # status 0; here with one line and 1.
  foreach(bad --benchmark_format=xml --benchmark_out_format=xml --benchmark_color= --benchmark_time_unit=hours)
    expect_refusal("${bad}" "--benchmark_list_tests;${bad}" ""
                   "weighbits_bench: a Google Benchmark flag has a value that it does not take[^\n]*")
  endforeach()

  # --help: this program's flags, one line each, before Google Benchmark's;
  # each flag that gives sizes says that they replace the 16 KiB set.
  run_bench(help --help)
  string(REPLACE ";" "," help "${help}")
  foreach(flag --sweep "--size N" "--offset N" --call-cost --placements --no-core-clock --benchmark_filter)
    string(REGEX MATCHALL "\n *\\[?${flag}[] =][^\n]*" lines "\n${help}")
    list(LENGTH lines count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "--help shows ${count} lines for ${flag}, not one:\n${help}")
    endif()
    if(flag MATCHES "^--(sweep|size|call-cost)" AND NOT lines MATCHES "instead of 16384 B")
      message(FATAL_ERROR "--help does not say that ${flag} counts instead of 16384 B:${lines}")
    endif()
  endforeach()

  if(PLACEMENTS GREATER 0)
    placement_names(placed)
    run_bench(listed --placements --benchmark_list_tests)
    expect_lines("--placements" "${listed}" "${names};${placed}")
    set(names ${placed})
    sized_names(expected 100 3000)
    run_bench(listed --placements --benchmark_filter=@placement --size 3000 --size 100 --benchmark_list_tests)
    expect_lines("--placements --benchmark_filter=@placement at two sizes" "${listed}" "${expected}")
    list(GET entries_names 1 routine)
    regex_quote(pattern "${routine}")
    set(expected "${routine}")
    foreach(index RANGE 1 ${PLACEMENTS})
      list(APPEND expected "${routine}@placement${index}")
    endforeach()
    run_bench(listed --placements "--benchmark_filter=${pattern}" --benchmark_list_tests)
    expect_lines("--placements, a filter on ${routine}" "${listed}" "${expected}")
  endif()
  message(STATUS "weighbits_bench lists the expected names at every size, with ${PLACEMENTS} placements, "
                 "refuses bad flags and shows its own in --help")

elseif(MODE STREQUAL "context")
  # Every entry, at sizes of one byte and of words and bytes, from an odd
  # start past a cache line.
  run_bench(json --size 1 --size 100 --size 3001 --offset 5 --benchmark_format=json --benchmark_min_time=0.001)
  set(failures "")
  sized_names(expected 1 100 3001)
  set(seen "")
  string(JSON count LENGTH "${json}" benchmarks)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" benchmarks ${i} name)
    list(APPEND seen "${name}")
    string(JSON message ERROR_VARIABLE no_error GET "${json}" benchmarks ${i} error_message)
    string(JSON rate ERROR_VARIABLE no_rate GET "${json}" benchmarks ${i} bytes_per_second)
    if(NOT message MATCHES "^skipped: " AND (no_error STREQUAL "NOTFOUND" OR NOT no_rate STREQUAL "NOTFOUND"))
      string(APPEND failures "  ${name}: an error (${message}), or no rate\n")
    endif()
    check_bits(${i} "${name}" "${message}")
  endforeach()
  if(NOT seen STREQUAL expected)
    string(APPEND failures "  names: ${seen}\n")
  endif()
  string(JSON arch ERROR_VARIABLE no_arch GET "${json}" context build_arch)
  if(NOT arch STREQUAL "${BUILD_ARCH}")
    string(APPEND failures "  context: build_arch '${arch}', not '${BUILD_ARCH}'\n")
  endif()

  # weighbits_entries: a JSON array as a string, one object per entry, as the list says.
  string(JSON described GET "${json}" context weighbits_entries)
  string(JSON described_count ERROR_VARIABLE not_array LENGTH "${described}")
  if(NOT not_array STREQUAL "NOTFOUND" OR NOT described_count EQUAL entry_count)
    string(APPEND failures "  weighbits_entries is not an array of ${entry_count}: ${described}\n")
  else()
    foreach(i RANGE ${last_entry})
      set(want "")
      foreach(field names kinds needs counts)
        list(GET entries_${field} ${i} value)
        list(APPEND want "${value}")
      endforeach()
      set(got "")
      foreach(key name kind needs)
        string(JSON value GET "${described}" ${i} ${key})
        list(APPEND got "${value}")
      endforeach()
      # Booleans, not strings: CMake reads them as ON and OFF.
      string(JSON counts_type TYPE "${described}" ${i} counts)
      string(JSON counts GET "${described}" ${i} counts)
      if(counts_type STREQUAL "BOOLEAN" AND counts)
        list(APPEND got true)
      elseif(counts_type STREQUAL "BOOLEAN")
        list(APPEND got false)
      else()
        list(APPEND got "${counts} (${counts_type})")
      endif()
      string(JSON runs_type TYPE "${described}" ${i} runs)
      string(JSON title GET "${described}" ${i} title)
      list(GET entries_kinds ${i} kind)
      if(kind STREQUAL "peer" AND title STREQUAL "" OR kind STREQUAL "routine" AND NOT title STREQUAL "")
        string(APPEND failures "  entry ${i}, a ${kind}, has the title '${title}'\n")
      endif()
      if(NOT got STREQUAL want OR NOT runs_type STREQUAL "BOOLEAN")
        string(APPEND failures "  entry ${i}: ${got}, runs ${runs_type}; expected ${want}\n")
      endif()
    endforeach()
  endif()
  # weighbits_needs: the table of needs as bench_entries lists it, in its
  # order, with its skip messages and flags.
  weighbits_read_needs("${ENTRIES}" needs)
  string(JSON table GET "${json}" context weighbits_needs)
  string(JSON rows ERROR_VARIABLE no_rows LENGTH "${table}")
  list(LENGTH needs_names need_count)
  if(NOT rows EQUAL need_count)
    string(APPEND failures "  weighbits_needs is not an array of ${need_count}: ${table}\n")
  else()
    set(i 0)
    foreach(need IN LISTS needs_names)
      string(JSON name GET "${table}" ${i} name)
      string(JSON skip GET "${table}" ${i} skip)
      string(JSON flag_count LENGTH "${table}" ${i} cpuinfo_flags)
      string(JSON runs_type TYPE "${table}" ${i} runs)
      string(JSON level_type TYPE "${table}" ${i} level)
      string(JSON on_type TYPE "${table}" ${i} builds_on)
      string(JSON patterns_type TYPE "${table}" ${i} instructions)
      list(LENGTH needs_flags_${need} flags_expected)
      if(NOT name STREQUAL need OR NOT skip STREQUAL "${needs_skip_${need}}" OR NOT flag_count EQUAL flags_expected
         OR NOT runs_type STREQUAL "BOOLEAN" OR NOT level_type MATCHES "^(STRING|NULL)$"
         OR NOT on_type MATCHES "^(STRING|NULL)$" OR NOT patterns_type STREQUAL "ARRAY")
        string(APPEND failures "  weighbits_needs ${i} is not the table's ${need}: ${table}\n")
      endif()
      math(EXPR i "${i} + 1")
    endforeach()
  endif()
  foreach(need IN LISTS entries_needs)
    if(NOT need IN_LIST needs_names)
      string(APPEND failures "  an entry needs '${need}', which weighbits_needs does not hold\n")
    endif()
  endforeach()

  string(JSON offset GET "${json}" context buffer_offset)
  if(NOT offset STREQUAL "5")
    string(APPEND failures "  buffer_offset is '${offset}', not 5\n")
  endif()
  run_bench(plain --benchmark_filter=^${first_pattern}$ --benchmark_format=json --benchmark_min_time=0.001)
  string(JSON offset GET "${plain}" context buffer_offset)
  if(NOT offset STREQUAL "0")
    string(APPEND failures "  buffer_offset is '${offset}' without --offset, not 0\n")
  endif()
  # A call's cycles, at every size and at 0 B, where nothing is counted: a
  # number, which a clock that ticks between calls (not Windows') makes
  # positive. Long enough runs that Windows' processor time, in ticks of
  # 10 ms or more, has ticked in each, where a run of a millisecond may end
  # on its real time with none counted. At 0 B there is no rate.
  run_bench(calls --call-cost --benchmark_filter=^${first_pattern}/ --benchmark_format=json --benchmark_min_time=0.05)
  string(JSON zero_rate ERROR_VARIABLE no_zero_rate GET "${calls}" benchmarks 0 bytes_per_second)
  if(no_zero_rate STREQUAL "NOTFOUND")
    string(APPEND failures "  --call-cost: a rate at 0 B, '${zero_rate}'\n")
  endif()
  foreach(i RANGE 2)
    string(JSON name GET "${calls}" benchmarks ${i} name)
    string(JSON cycles ERROR_VARIABLE no_cycles GET "${calls}" benchmarks ${i} cycles_per_call)
    if(NOT no_cycles STREQUAL "NOTFOUND" OR NOT cycles MATCHES "^[0-9]" OR EMULATOR STREQUAL "" AND NOT cycles GREATER 0)
      string(APPEND failures "  --call-cost: ${name} has cycles_per_call '${cycles}'\n")
    endif()
  endforeach()
  string(JSON placements GET "${json}" context weighbits_placements)
  if(NOT placements STREQUAL "${PLACEMENTS}")
    string(APPEND failures "  weighbits_placements is '${placements}', not ${PLACEMENTS}\n")
  endif()
  string(JSON width GET "${json}" context read_limit_vector_bytes)
  if(AARCH64)
    # NEON's 16-byte vectors, or SVE's of 32 to 256 bytes, a multiple of 16.
    if(NOT width MATCHES "^(16|32|48|64|80|96|112|128|144|160|176|192|208|224|240|256)$")
      string(APPEND failures "  context: read_limit_vector_bytes '${width}', not 16 to 256 by 16\n")
    endif()
    string(JSON vendor ERROR_VARIABLE no_vendor GET "${json}" context cpu_vendor)
    if(no_vendor STREQUAL "NOTFOUND")
      string(APPEND failures "  context: an x86 CPU vendor '${vendor}'\n")
    endif()
  else()
    if(NOT width MATCHES "^(32|64)$")
      string(APPEND failures "  context: read_limit_vector_bytes '${width}', not 32 or 64\n")
    endif()
    # An x86 CPU's identity, from CPUID.
    string(JSON vendor GET "${json}" context cpu_vendor)
    string(JSON brand GET "${json}" context cpu_brand)
    string(JSON family GET "${json}" context cpu_family)
    string(JSON model GET "${json}" context cpu_model)
    string(JSON stepping GET "${json}" context cpu_stepping)
    string(LENGTH "${vendor}" vendor_length)
    if(NOT vendor_length EQUAL 12 OR brand MATCHES "^ | $" OR NOT family MATCHES "^[1-9][0-9]*$"
       OR NOT model MATCHES "^(0|[1-9][0-9]*)$" OR NOT stepping MATCHES "^(0|[1-9][0-9]*)$")
      string(APPEND failures "  context: vendor '${vendor}', brand '${brand}', family '${family}', model '${model}', "
                             "stepping '${stepping}'\n")
    endif()
    # Where the kernel lists them, the same as /proc/cpuinfo.
    if(EXISTS /proc/cpuinfo)
      file(STRINGS /proc/cpuinfo info LIMIT_COUNT 10)
      foreach(pair "vendor_id;${vendor}" "cpu family;${family}" "model;${model}" "stepping;${stepping}"
                   "model name;${brand}")
        list(GET pair 0 key)
        list(GET pair 1 value)
        foreach(line IN LISTS info)
          if(line MATCHES "^${key}[\t ]*: (.*[^ ]) *$" AND NOT CMAKE_MATCH_1 STREQUAL "unknown"
             AND NOT CMAKE_MATCH_1 STREQUAL value)
            string(APPEND failures "  /proc/cpuinfo has ${key} '${CMAKE_MATCH_1}', the context '${value}'\n")
          endif()
        endforeach()
      endforeach()
    endif()
  endif()
  if(NOT failures STREQUAL "")
    message(FATAL_ERROR "weighbits_bench's JSON:\n${failures}")
  endif()
  message(STATUS "weighbits_bench runs every entry at 1, 100 and 3001 bytes from an odd start, describes the "
                 "entries, the CPU and the start, and gives a call's cycles")

elseif(MODE STREQUAL "failures")
  set(one --benchmark_filter=^${first_pattern}$ --benchmark_min_time=0.001 --benchmark_format=json)
  expect_refusal("a filter that is not a regular expression" "--benchmark_filter=(" ""
                 "weighbits_bench: [^\n]*regular expression[^\n]*")
  expect_refusal("a filter that matches nothing" "--benchmark_filter=^no such entry$" ""
                 "weighbits_bench: [^\n]*no such entry[^\n]*")
  expect_refusal("standard output closed" "${one}" ">&-"
                 "weighbits_bench: cannot write the results to standard output")
  # A help that cannot be written is one line and a failure, as compare's is.
  expect_refusal("--help, standard output closed" "--help" ">&-"
                 "weighbits_bench: cannot write the help to standard output")
  if(EXISTS /dev/full)
    expect_refusal("standard output full" "${one}" ">/dev/full"
                   "weighbits_bench: cannot write the results to standard output")
    expect_refusal("--help, standard output full" "--help" ">/dev/full"
                   "weighbits_bench: cannot write the help to standard output")
  endif()
  # The file of --benchmark_out, on a full device and past a file size limit
  # of one block, which its JSON outgrows: the write fails (SIGXFSZ is
  # ignored) and says so, as on a full disk. Native programs only: how Wine
  # maps the device and the limit is its own.
  if(EMULATOR STREQUAL "" AND EXISTS /dev/full)
    expect_refusal("--benchmark_out on a full device" "${one};--benchmark_out=/dev/full" ">/dev/null"
                   "weighbits_bench: cannot write the results to /dev/full: No space left on device")
    set(out_file "${CMAKE_CURRENT_BINARY_DIR}/bench_out_limited.json")
    file(REMOVE "${out_file}")
    expect_refusal("--benchmark_out past a file size limit" "${one};--benchmark_out=${out_file}" ">/dev/null"
                   "weighbits_bench: cannot write the results to [^\n]*bench_out_limited.json: File too large"
                   "ulimit -f 1")
    file(REMOVE "${out_file}")
  endif()

  # The file of --benchmark_out is written once the results exist, whole. A
  # regular file is replaced by a rename from a file beside it: until then,
  # and whatever stops the run, the old one stays as it was and nothing is
  # left beside it. It keeps its mode; a new one gets the umask's. A FIFO's
  # reader gets the whole JSON, and the file that standard output writes to
  # the file's text after the output. Native programs on Linux only: FIFOs,
  # modes, signals and limits are POSIX's, and Wine maps them its own way.
  if(EMULATOR STREQUAL "" AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/bench_out_files")
    set(out "${dir}/results.json")
    set(old_text "the old results\n")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    # The old file as it was, and nothing hidden beside it.
    function(expect_old_file what)
      file(READ "${out}" now)
      file(GLOB left LIST_DIRECTORIES true "${dir}/.*")
      if(NOT now STREQUAL old_text OR NOT left STREQUAL "")
        message(FATAL_ERROR "${what}: expected the old results and nothing beside them; the file holds '${now}', "
                            "and beside it are: ${left}")
      endif()
    endfunction()

    # Limits that stop the run with one line: the write past a file size
    # limit fails, and a processor time limit (the soft one: the hard one is
    # SIGKILL) ends the whole run, which takes seconds, before its end.
    set(limit_file_args ${one})
    set(limit_file_shell "ulimit -f 1")
    set(limit_file_line "weighbits_bench: cannot write the results to [^\n]*results.json: File too large")
    set(limit_cpu_args --benchmark_format=json)
    set(limit_cpu_shell "ulimit -S -t 1")
    set(limit_cpu_line "weighbits_bench: CPU time limit exceeded \\(SIGXCPU\\), the results are incomplete")
    foreach(limit file cpu)
      file(WRITE "${out}" "${old_text}")
      expect_refusal("--benchmark_out under ${limit_${limit}_shell}" "${limit_${limit}_args};--benchmark_out=${out}"
                     ">/dev/null" "${limit_${limit}_line}" "${limit_${limit}_shell}")
      expect_old_file("--benchmark_out under ${limit_${limit}_shell}")
    endforeach()
    # A place where no file can be made is refused before the run: nothing
    # reaches standard output. "dangling" is a link into a missing directory.
    file(CREATE_LINK "nodir/x.json" "${dir}/dangling" SYMBOLIC)
    string(REPEAT "n" 256 too_long)
    foreach(place "missing/results.json|No such file or directory" ".|Is a directory"
                  "dangling|No such file or directory" "${too_long}|File name too long")
      string(REPLACE "|" ";" place "${place}")
      list(GET place 0 path)
      list(GET place 1 reason)
      regex_quote(line "weighbits_bench: cannot write the results to ${dir}/${path}: ${reason}")
      expect_refusal("--benchmark_out=${path}" "${one};--benchmark_out=${dir}/${path}" ">${dir}/shown.txt" "${line}")
      file(READ "${dir}/shown.txt" shown)
      if(NOT shown STREQUAL "")
        message(FATAL_ERROR "--benchmark_out=${path}: refused only after the run, which printed:\n${shown}")
      endif()
    endforeach()
    file(REMOVE "${dir}/dangling" "${dir}/shown.txt")

    # A name that fits is written, though the temporary's marks beside it
    # would not fit.
    string(REPEAT "n" 250 long_name)
    execute_process(COMMAND ${PROGRAM} ${one} --benchmark_out=${dir}/${long_name} OUTPUT_QUIET RESULT_VARIABLE status)
    file(GLOB left LIST_DIRECTORIES true "${dir}/.*")
    if(NOT status EQUAL 0 OR NOT EXISTS "${dir}/${long_name}" OR NOT left STREQUAL "")
      message(FATAL_ERROR "--benchmark_out with a name of 250 bytes: exit status ${status}, beside it: ${left}")
    endif()
    file(REMOVE "${dir}/${long_name}")

    # An ordinary user's file without write permission is refused before the
    # run, as the shell's > refuses it; root's replacement of another user's
    # file keeps that owner. Root runs the first as the user nobody.
    find_program(SETPRIV setpriv)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(as_user "")
    if(uid STREQUAL "0" AND SETPRIV)
      set(as_user ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups)
    endif()
    if(uid STREQUAL "0" AND NOT SETPRIV)
      message(STATUS "the refusal of a file without write permission is not checked: root without setpriv")
    else()
      file(WRITE "${out}" "${old_text}")
      file(CHMOD "${out}" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
      file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
                                      WORLD_READ WORLD_WRITE WORLD_EXECUTE)
      execute_process(COMMAND ${as_user} ${PROGRAM} ${one} --benchmark_out=${out} RESULT_VARIABLE status
                      OUTPUT_VARIABLE shown ERROR_VARIABLE err)
      if(NOT status EQUAL 1 OR NOT shown STREQUAL "" OR NOT err MATCHES "results.json: Permission denied\n$")
        message(FATAL_ERROR "--benchmark_out on a file of mode 0444: exit status ${status}, standard error: ${err}")
      endif()
      expect_old_file("--benchmark_out on a file of mode 0444")
      file(REMOVE "${out}")
    endif()
    if(uid STREQUAL "0")
      file(WRITE "${out}" "${old_text}")
      execute_process(COMMAND chown 65534:65534 "${out}" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${PROGRAM} ${one} --benchmark_out=${out} OUTPUT_QUIET RESULT_VARIABLE status)
      execute_process(COMMAND stat -c %u:%g "${out}" OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT status EQUAL 0 OR NOT owner STREQUAL "65534:65534")
        message(FATAL_ERROR "--benchmark_out over a file of 65534:65534 as root: exit status ${status}, owner ${owner}")
      endif()
      file(REMOVE "${out}")
    endif()

    # A signal that ends the run once its first result is out ends it as
    # that signal, with the old file whole: those the program cannot catch
    # (KILL) or does not (USR1) too, since its temporary file is made only
    # at the end.
    foreach(signal_status "TERM;143" "HUP;129" "KILL;137" "USR1;138")
      list(GET signal_status 0 signal)
      list(GET signal_status 1 status_expected)
      file(WRITE "${out}" "${old_text}")
      execute_process(COMMAND sh -c [[
          signal=$1 shown=$2; shift 2
          "$@" >"$shown" 2>/dev/null &
          pid=$!
          i=0
          while [ $i -lt 300 ] && ! grep -q 'bytes_per_second' "$shown"; do sleep 0.1; i=$((i + 1)); done
          kill -s "$signal" $pid
          wait $pid]] sh ${signal} ${dir}/shown.txt ${PROGRAM} --benchmark_format=json --benchmark_out=${out}
                      RESULT_VARIABLE status TIMEOUT 120)
      file(REMOVE "${dir}/shown.txt")
      if(NOT status STREQUAL status_expected)
        message(FATAL_ERROR "--benchmark_out, SIG${signal} during the run: exit status ${status}, not ${status_expected}")
      endif()
      expect_old_file("--benchmark_out, SIG${signal} during the run")
    endforeach()

    # umask, the old file's mode ("new" for none), the mode written.
    foreach(case "022;600;600" "077;644;644" "077;new;600" "022;new;644" "002;660;660")
      list(GET case 0 umask)
      list(GET case 1 before)
      list(GET case 2 expected)
      file(REMOVE "${out}")
      execute_process(COMMAND sh -c [[
          umask $1; before=$2 out=$3; shift 3
          if [ "$before" != new ]; then echo old >"$out" && chmod "$before" "$out" || exit 9; fi
          "$@" --benchmark_out="$out" >/dev/null 2>&1 || exit
          stat -c %a "$out"]] sh ${umask} ${before} ${out} ${PROGRAM} ${one}
                      RESULT_VARIABLE status OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(written "")
      if(EXISTS "${out}")
        file(READ "${out}" written)
      endif()
      string(JSON name ERROR_VARIABLE no_json GET "${written}" benchmarks 0 name)
      if(NOT status EQUAL 0 OR NOT mode STREQUAL expected OR NOT name STREQUAL first)
        message(FATAL_ERROR "--benchmark_out under umask ${umask} over a file of mode ${before}: exit status "
                            "${status}, mode ${mode}, not ${expected}, first entry '${name}' ${no_json}")
      endif()
    endforeach()

    # A FIFO: its reader gets the whole JSON, and nothing before it.
    find_program(MKFIFO mkfifo)
    find_program(CAT cat)
    if(MKFIFO AND CAT)
      set(fifo "${dir}/fifo")
      file(REMOVE "${out}")
      execute_process(COMMAND ${MKFIFO} "${fifo}" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND sh -c "exec \"$@\" >/dev/null 2>&1" sh ${PROGRAM} ${one} --benchmark_out=${fifo}
                      COMMAND ${CAT} "${fifo}" RESULTS_VARIABLE statuses OUTPUT_VARIABLE read TIMEOUT 60)
      file(REMOVE "${fifo}")
      string(JSON name ERROR_VARIABLE no_json GET "${read}" benchmarks 0 name)
      if(NOT statuses STREQUAL "0;0" OR NOT name STREQUAL first)
        message(FATAL_ERROR "--benchmark_out to a FIFO: exit statuses ${statuses} (the program's, the reader's), "
                            "and the reader got:\n${read}")
      endif()
    endif()

    # /dev/stdout where standard output is a file: the output, then the
    # file's text, here CSV.
    execute_process(COMMAND sh -c "out=$1; shift; exec \"$@\" >\"$out\" 2>/dev/null" sh ${out} ${PROGRAM} ${one}
                            --benchmark_out=/dev/stdout --benchmark_out_format=csv RESULT_VARIABLE status)
    file(READ "${out}" both)
    regex_quote(first_quoted "${first}")
    if(NOT status EQUAL 0 OR NOT both MATCHES "^{\n.*\n}\n.*\nname,iterations,[^\n]*\n\"${first_quoted}\",[0-9]+,")
      message(FATAL_ERROR "--benchmark_out=/dev/stdout with standard output in a file: exit status ${status}, "
                          "and the file holds:\n${both}")
    endif()
    file(REMOVE_RECURSE "${dir}")
  endif()
  message(STATUS "weighbits_bench fails with one line when it runs nothing or cannot write its results")

elseif(MODE STREQUAL "skips")
  if(NOT DEFINED CPU_FLAGS)
    message(FATAL_ERROR "check_bench.cmake -DMODE=skips needs -DCPU_FLAGS=...")
  endif()
  weighbits_read_needs("${ENTRIES}" needs)
  weighbits_lacking(needs "${CPU_FLAGS}" LACKS reasons)
  # The console: each skip on its entry's line as the skip it is, never as
  # an error, and no context line of kilobytes (weighbits_entries and
  # weighbits_needs are the JSON's).
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} --benchmark_format=console --benchmark_color=false
                          --benchmark_min_time=0.001 RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE err)
  string(REPLACE "\r" "" console "${console}")
  string(REPLACE "\r" "" err "${err}")
  string(REPLACE ";" "," context_lines "${err}")
  string(REPLACE "\n" ";" context_lines "${context_lines}")
  set(long_line "")
  foreach(line IN LISTS context_lines)
    string(LENGTH "${line}" length)
    if(length GREATER 200)
      set(long_line "${line}")
    endif()
  endforeach()
  if(NOT status EQUAL 0 OR console MATCHES "ERROR OCCURRED" OR NOT long_line STREQUAL "")
    message(FATAL_ERROR "weighbits_bench on the console: exit status ${status}, an error printed for a skip or a "
                        "line of more than 200 characters:\n${err}${console}")
  endif()
  foreach(name needs IN ZIP_LISTS entries_names entries_needs)
    if(needs IN_LIST LACKS)
      regex_quote(quoted "${name}")
      regex_quote(skip "${needs_skip_${needs}}")
      if(NOT console MATCHES "\n${quoted} +${skip}\n")
        message(FATAL_ERROR "weighbits_bench on the console: no line '${name}  ${needs_skip_${needs}}':\n${console}")
      endif()
    endif()
  endforeach()

  run_bench(json --benchmark_format=json --benchmark_min_time=0.001)
  string(JSON described GET "${json}" context weighbits_entries)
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
    list(FIND names "${name}" at)
    if(at GREATER -1)
      list(GET entries_needs ${at} needs)
      if(needs IN_LIST LACKS)
        set(expected "${needs_skip_${needs}}")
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
    # The context says the same of the entry.
    if(at GREATER -1)
      string(JSON runs GET "${described}" ${at} runs)
      if(runs AND NOT expected STREQUAL "" OR NOT runs AND expected STREQUAL "")
        string(APPEND failures "  ${name}: runs is ${runs} in weighbits_entries\n")
      endif()
    endif()
  endforeach()
  if(NOT seen STREQUAL names)
    string(APPEND failures "  names: ${seen}\n")
  endif()
  # The widest of the read limit's functions that this CPU runs.
  if(DEFINED READ_LIMIT_BYTES)
    set(expected_width ${READ_LIMIT_BYTES})
  else()
    weighbits_read_lines("${ENTRIES};--instructions" "peers' functions" functions)
    # Where none runs, the read limit is skipped, and reports the narrowest.
    set(expected_width 0)
    set(narrowest 0)
    set(scalable FALSE)
    foreach(line IN LISTS functions)
      if(line MATCHES "^[^\t]*\t[^\t]*\t[^\t]*\t([1-9][0-9]*)$"
         AND (narrowest EQUAL 0 OR CMAKE_MATCH_1 LESS narrowest))
        set(narrowest ${CMAKE_MATCH_1})
      endif()
      if(line MATCHES "^[^\t]*\t([^\t]*)\t[^\t]*\t([0-9]+)$" AND NOT CMAKE_MATCH_1 IN_LIST LACKS)
        if(CMAKE_MATCH_2 EQUAL 0)
          set(scalable TRUE)
        elseif(CMAKE_MATCH_2 GREATER expected_width)
          set(expected_width ${CMAKE_MATCH_2})
        endif()
      endif()
    endforeach()
    if(expected_width EQUAL 0)
      set(expected_width ${narrowest})
    endif()
  endif()
  string(JSON width GET "${json}" context read_limit_vector_bytes)
  # Where SVE runs at a length not given, any whole number of the widest
  # fixed width, or more, is its vector length.
  if(scalable AND width GREATER_EQUAL expected_width)
    math(EXPR whole "${width} % ${expected_width}")
    if(whole EQUAL 0)
      set(expected_width ${width})
    endif()
  endif()
  if(NOT width STREQUAL expected_width)
    string(APPEND failures "  context: read_limit_vector_bytes \"${width}\", expected \"${expected_width}\"\n")
  endif()
  string(JSON mhz GET "${json}" context core_clock_mhz)
  string(JSON agreed GET "${json}" context core_clock_agreed)
  if(NOT mhz MATCHES "^[0-9]+\\.[0-9]$" OR NOT agreed MATCHES "^(true|false)$")
    string(APPEND failures "  context: core_clock_mhz \"${mhz}\", core_clock_agreed \"${agreed}\"\n")
  endif()
  # --no-core-clock leaves the reading out, and nothing else.
  list(GET entries_names 0 first)
  regex_quote(pattern "${first}")
  run_bench(bare --no-core-clock "--benchmark_filter=^${pattern}$" --benchmark_format=json --benchmark_min_time=0.001)
  foreach(key core_clock_mhz core_clock_agreed)
    string(JSON value ERROR_VARIABLE missing GET "${bare}" context ${key})
    if(missing STREQUAL "NOTFOUND")
      string(APPEND failures "  --no-core-clock: the context still has ${key} \"${value}\"\n")
    endif()
  endforeach()
  string(JSON count LENGTH "${bare}" benchmarks)
  string(JSON bare_entries ERROR_VARIABLE missing GET "${bare}" context weighbits_entries)
  if(NOT count EQUAL 1 OR NOT missing STREQUAL "NOTFOUND")
    string(APPEND failures "  --no-core-clock: ${count} benchmarks and the entries' list ${missing}\n")
  endif()
  if(NOT failures STREQUAL "")
    message(FATAL_ERROR "weighbits_bench on ${where}:\n${failures}")
  endif()
  if(LACKS STREQUAL "")
    set(lacking "nothing")
  else()
    string(REPLACE ";" ", " lacking "${LACKS}")
  endif()
  message(STATUS "on ${where}, lacking ${lacking}: the routines and peers that need what it lacks are skipped, "
                 "the rest have rates")
else()
  message(FATAL_ERROR "check_bench.cmake needs -DMODE=names, context, failures or skips")
endif()
