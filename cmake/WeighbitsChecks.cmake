# Tools that some checks need. A plain configure leaves a check out, with a
# message that names the missing tool, so that the project configures with
# tests on wherever the tool is absent (MSVC on Windows, say). Every preset
# sets WEIGHBITS_REQUIRE_ALL_CHECKS, and then a missing tool fails the
# configure step instead: a preset that passes has run every one of its checks.
option(WEIGHBITS_REQUIRE_ALL_CHECKS "Fail the configure step when a tool that a check needs is missing" OFF)

# weighbits_find_check_tool(<var> "<the check>" NAMES name... [PATHS dir...])
# Sets <var> to the tool's path, or to a false value when the check is left out.
function(weighbits_find_check_tool var purpose)
  cmake_parse_arguments(arg "" "" "NAMES;PATHS" ${ARGN})
  find_program(${var} NAMES ${arg_NAMES} PATHS ${arg_PATHS})
  if(NOT ${var})
    weighbits_check_left_out("${purpose}" "${arg_NAMES}")
  endif()
endfunction()

# weighbits_check_left_out("<the check>" "<what is missing>")
function(weighbits_check_left_out purpose missing)
  if(WEIGHBITS_REQUIRE_ALL_CHECKS)
    message(FATAL_ERROR "${purpose} needs ${missing}, which is not installed")
  endif()
  message(STATUS "Leaving out ${purpose}: ${missing} not found")
endfunction()
