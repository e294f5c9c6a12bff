# Checks that the documentation still names everything it has promised a
# reader, and that the README stays a page a newcomer reads first.
#
#   cmake -DROOT=source-dir -DTERMS=terms.txt -DMAX_README_LINES=n -P check_docs.cmake
#
# Each line of TERMS that is neither empty nor a # comment must appear in
# README.md or in a page docs/*.md. Text wraps anywhere in Markdown, so in
# both the terms and the pages every run of spaces and line breaks counts as
# one space, and a flag (a term of the form --name) counts only where it
# stands whole. Every missing term is named on its own line, then the check
# fails.
foreach(var ROOT TERMS MAX_README_LINES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_docs: ${var} is not set")
  endif()
endforeach()

# The text as a reader meets it, with line breaks read as spaces.
function(flattened text out_var)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${ROOT}/README.md readme)
string(REGEX MATCHALL "\n" newlines "${readme}")
list(LENGTH newlines readme_count)
if(readme_count GREATER MAX_README_LINES)
  message(SEND_ERROR "README.md has ${readme_count} lines, more than ${MAX_README_LINES}: move the reference to a page in docs/")
endif()

file(GLOB pages ${ROOT}/docs/*.md)
set(docs "${readme}")
foreach(page ${pages})
  file(READ ${page} text)
  string(APPEND docs " ${text}")
endforeach()
flattened("${docs}" docs)

# A CMake list could not keep a line with a semicolon whole.
file(READ ${TERMS} terms)
if(terms MATCHES ";")
  message(FATAL_ERROR "check_docs: a line of ${TERMS} has a semicolon in it")
endif()
string(REPLACE "\n" ";" terms "${terms}")

set(missing 0)
foreach(term IN LISTS terms)
  if(term STREQUAL "" OR term MATCHES "^#")
    continue()
  endif()
  flattened("${term}" term)
  if(term MATCHES "^--[A-Za-z0-9_=-]+$")
    # A flag counts only whole: --list inside --list-presets is another flag.
    if("${docs}" MATCHES "${term}([^A-Za-z0-9_=-]|$)")
      set(at 0)
    else()
      set(at -1)
    endif()
  else()
    string(FIND "${docs}" "${term}" at)
  endif()
  if(at EQUAL -1)
    message(SEND_ERROR "not in README.md nor docs/*.md: ${term}")
    math(EXPR missing "${missing} + 1")
  endif()
endforeach()
if(missing GREATER 0)
  message(FATAL_ERROR "${missing} documented terms went missing from the docs")
endif()
