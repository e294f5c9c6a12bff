# weighbits_read_lines(<command> <what it lists> <lines var>)
#
# Runs a program that lists something one item a line (the command may start
# with the emulator that runs the target's programs, Wine for Windows) and
# sets <lines var> to its lines as a CMake list. It fails when the program
# fails or lists nothing, and refuses a line with a semicolon, which a CMake
# list could not keep whole. A Windows program ends its lines with CR LF,
# which do not belong to them.
function(weighbits_read_lines command what lines_var)
  list(JOIN command " " program)
  execute_process(
    COMMAND ${command}
    OUTPUT_VARIABLE lines
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  if(NOT status STREQUAL "0" OR lines STREQUAL "")
    message(FATAL_ERROR "${program} did not list the ${what} (status '${status}'): ${err}")
  endif()
  string(REPLACE "\r" "" lines "${lines}")
  string(REGEX REPLACE "\n$" "" lines "${lines}")
  if(lines MATCHES ";")
    message(FATAL_ERROR "a line of ${program} has a semicolon in it")
  endif()
  string(REPLACE "\n" ";" lines "${lines}")
  set(${lines_var} "${lines}" PARENT_SCOPE)
endfunction()
