# weighbits_read_entries(<bench_entries command> <prefix>)
#
# Runs the command, bench_entries (bench/bench_entries.cpp) behind the
# emulator that runs the target's programs if there is one (Wine for
# Windows), and sets, in the caller's scope, four lists in the benchmark's
# order, one item per entry: <prefix>_names, <prefix>_kinds (routine or
# peer), <prefix>_needs (a need's name, as bench_entries --needs lists them)
# and <prefix>_counts (true or false). A name may hold any character but a tab and a semicolon.
include(${CMAKE_CURRENT_LIST_DIR}/../read_lines.cmake)

function(weighbits_read_entries command prefix)
  list(JOIN command " " program)
  weighbits_read_lines("${command}" entries lines)
  foreach(field names kinds needs counts)
    set(${field} "")
  endforeach()
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^\t]+)\t(routine|peer)\t([a-z0-9_]+)\t(true|false)$")
      message(FATAL_ERROR "'${line}' from ${program} is not: name, kind, needs and counts, separated by tabs")
    endif()
    list(APPEND names "${CMAKE_MATCH_1}")
    list(APPEND kinds "${CMAKE_MATCH_2}")
    list(APPEND needs "${CMAKE_MATCH_3}")
    list(APPEND counts "${CMAKE_MATCH_4}")
  endforeach()
  foreach(field names kinds needs counts)
    set(${prefix}_${field} "${${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

# weighbits_where(<var> "<emulator;args>")
#
# Sets <var> to where a check says the programs ran: the emulator's command
# line, or "this CPU" when they ran as they are.
function(weighbits_where var emulator)
  if(emulator)
    string(REPLACE ";" " " where "${emulator}")
  else()
    set(where "this CPU")
  endif()
  set(${var} "${where}" PARENT_SCOPE)
endfunction()
