# weighbits_read_routines(<routine_names program> "<emulator;args>" <names var> <popcnt names var>)
#
# Runs the routine_names program (routine_names.cpp), through the emulator
# when one is given, and sets <names var> to every routine of the list in
# report order and <popcnt names var> to those that need POPCNT.
include(${CMAKE_CURRENT_LIST_DIR}/../read_lines.cmake)

function(weighbits_read_routines program emulator names_var popcnt_var)
  set(command ${emulator} ${program})
  weighbits_read_lines("${command}" routines lines)
  set(names "")
  set(popcnt_names "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^\t]+)\t(popcnt|any)$")
      message(FATAL_ERROR "'${line}' from ${program} is not a name, a tab and popcnt or any")
    endif()
    list(APPEND names "${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_2 STREQUAL "popcnt")
      list(APPEND popcnt_names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${popcnt_var} "${popcnt_names}" PARENT_SCOPE)
endfunction()
