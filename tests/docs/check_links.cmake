# Checks that every relative link and image in README.md and docs/*.md
# resolves: the file it names exists, and a #fragment names a heading of that
# file, as GitHub makes its anchors (lower case, punctuation dropped, spaces
# as hyphens).
#
#   cmake -DROOT=source-dir -P check_links.cmake
#
# Every broken link is named on its own line, then the check fails.
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_links: ROOT is not set")
endif()

# The anchors of a Markdown file's headings, as a list.
function(heading_anchors file out_var)
  file(READ ${file} text)
  string(REGEX MATCHALL "(^|\n)#+ [^\n]*" headings "${text}")
  set(anchors "")
  foreach(heading IN LISTS headings)
    string(REGEX REPLACE "^\n?#+ " "" heading "${heading}")
    string(TOLOWER "${heading}" heading)
    string(REGEX REPLACE "[^a-z0-9_ -]" "" heading "${heading}")
    string(REPLACE " " "-" heading "${heading}")
    list(APPEND anchors "${heading}")
  endforeach()
  set(${out_var} "${anchors}" PARENT_SCOPE)
endfunction()

file(GLOB pages ${ROOT}/docs/*.md)
set(broken 0)
foreach(page ${ROOT}/README.md ${pages})
  file(READ ${page} text)
  get_filename_component(dir ${page} DIRECTORY)
  file(RELATIVE_PATH name ${ROOT} ${page})
  # A link's target follows "](": marked first, since a bracket would upset
  # the CMake list that holds the matches.
  string(REPLACE "](" "<link>" text "${text}")
  string(REGEX MATCHALL "<link>[^) \n]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^<link>(.*)\\)$" "\\1" target "${link}")
    if(target MATCHES "^[a-z]+:")
      continue()
    endif()
    string(REGEX REPLACE "#.*" "" path "${target}")
    string(REGEX MATCH "#.*" fragment "${target}")
    if(path STREQUAL "")
      set(path_file ${page})
    else()
      get_filename_component(path_file ${dir}/${path} ABSOLUTE)
    endif()
    if(NOT EXISTS ${path_file})
      message(SEND_ERROR "${name}: the link (${target}) names no file")
      math(EXPR broken "${broken} + 1")
    elseif(NOT fragment STREQUAL "")
      string(SUBSTRING "${fragment}" 1 -1 anchor)
      heading_anchors(${path_file} anchors)
      list(FIND anchors "${anchor}" at)
      if(at EQUAL -1)
        message(SEND_ERROR "${name}: the link (${target}) names no heading")
        math(EXPR broken "${broken} + 1")
      endif()
    endif()
  endforeach()
endforeach()
if(broken GREATER 0)
  message(FATAL_ERROR "${broken} links in the docs lead nowhere")
endif()
