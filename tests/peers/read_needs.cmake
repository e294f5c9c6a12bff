# weighbits_read_needs(<bench_entries command> <prefix>)
#
# Runs `bench_entries --needs` (behind the emulator of the target's programs
# if it has one) and sets, in the caller's scope, <prefix>_names, the needs
# in the table's order, and for each need N <prefix>_skip_N, the message of
# an entry skipped for it, <prefix>_level_N, its level (empty for a need
# that no level of the architecture holds), and <prefix>_flags_N, the words
# of /proc/cpuinfo that must all be there for it.
#
# weighbits_lacking(<prefix> <cpu flags> <lacks var> <reasons var>)
#
# Sets <lacks var> to the needs (the baseline's never) of which a CPU with
# the words <cpu flags> (a list) in its /proc/cpuinfo line of flags lacks a
# flag, and those of another architecture (no level), and <reasons var> to
# their skip messages. The flags "*" are every
# one, as qemu's CPU "max" has; "host" are this machine's, read from its
# "flags" (x86) or "Features" (AArch64) line.
include(${CMAKE_CURRENT_LIST_DIR}/../read_lines.cmake)

function(weighbits_read_needs command prefix)
  list(JOIN command " " program)
  weighbits_read_lines("${command};--needs" needs lines)
  set(names "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([a-z0-9_]+)\t([^\t]*)\t([^\t]*)\t(true|false)\t([^\t]*)\t([^\t]*)")
      message(FATAL_ERROR "'${line}' from ${program} --needs is not: name, level, builds on, runs, skip, "
                          "flags and patterns, separated by tabs")
    endif()
    set(name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
    set(${prefix}_skip_${name} "${CMAKE_MATCH_5}" PARENT_SCOPE)
    set(${prefix}_level_${name} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    string(REPLACE " " ";" flags "${CMAKE_MATCH_6}")
    set(${prefix}_flags_${name} "${flags}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_names "${names}" PARENT_SCOPE)
endfunction()

function(weighbits_lacking prefix cpu_flags lacks_var reasons_var)
  if(cpu_flags STREQUAL "host")
    file(STRINGS /proc/cpuinfo line REGEX "^(flags|Features)[ \t]*:" LIMIT_COUNT 1)
    string(REGEX REPLACE "^[^:]*:[ \t]*" "" line "${line}")
    string(REGEX REPLACE "[ \t]+" ";" cpu_flags "${line}")
  endif()
  set(lacks "")
  set(reasons "")
  foreach(name IN LISTS ${prefix}_names)
    if("${${prefix}_level_${name}}" STREQUAL "")
      list(APPEND lacks "${name}")
      list(APPEND reasons "${${prefix}_skip_${name}}")
      continue()
    endif()
    foreach(flag IN LISTS ${prefix}_flags_${name})
      if(NOT cpu_flags STREQUAL "*" AND NOT flag IN_LIST cpu_flags)
        list(APPEND lacks "${name}")
        list(APPEND reasons "${${prefix}_skip_${name}}")
        break()
      endif()
    endforeach()
  endforeach()
  set(${lacks_var} "${lacks}" PARENT_SCOPE)
  set(${reasons_var} "${reasons}" PARENT_SCOPE)
endfunction()
