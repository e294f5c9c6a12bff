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

# weighbits_find_python3("<the check>")
# Sets WEIGHBITS_PYTHON3, Debian's interpreter first: it is the one that
# python3-scipy, python3-matplotlib and python3-pyflakes install into, while a
# python3 earlier on PATH (pyenv, a venv) may lack them.
macro(weighbits_find_python3 purpose)
  find_program(WEIGHBITS_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT WEIGHBITS_PYTHON3)
    weighbits_find_check_tool(WEIGHBITS_PYTHON3 "${purpose}" NAMES python3)
  endif()
endmacro()

# weighbits_python_has(<var> <module> "<the check>" <package>)
# Sets <var> to whether WEIGHBITS_PYTHON3 imports <module>; where it does
# not, the check is left out, naming the Debian package that holds it.
function(weighbits_python_has var module purpose package)
  execute_process(COMMAND ${WEIGHBITS_PYTHON3} -c "import ${module}" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    weighbits_check_left_out("${purpose}" "${module} for ${WEIGHBITS_PYTHON3} (${package})")
    set(${var} FALSE PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()
