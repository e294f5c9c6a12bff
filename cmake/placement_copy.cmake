cmake_minimum_required(VERSION 3.21)
# One copy of the routines' object with every symbol it defines renamed, so
# that it links beside the other copies and the bench's own routines:
#   cmake -DNM=nm -DOBJCOPY=objcopy -DOBJDUMP=objdump -DINPUT=code.o -DOUTPUT=copy.o -DINDEX=3 -P placement_copy.cmake
# A symbol S becomes pINDEX_S ("p3__Z13mpopcnt_arrayI12MPopcnt_BaseEmPKvm"),
# after the target's prefix of C names where it has one (32-bit Windows puts
# "_" before every name). Only defined symbols are renamed: the undefined
# ones, memcpy or the C++ runtime's, must still name what they name. On
# Windows the linker merges sections named .text$X of different objects as
# one, and orders .text$... sections by name; each such section becomes
# .text$pINDEX_X, so the copy's sections stay its own and follow its padding,
# .text$pINDEX.
foreach(var NM OBJCOPY OBJDUMP INPUT OUTPUT INDEX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "placement_copy.cmake needs -D${var}=...")
  endif()
endforeach()

function(run_tool out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: exit status ${status}\n${err}")
  endif()
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

set(copy_prefix "p${INDEX}_")
run_tool(symbols ${NM} -g --defined-only ${INPUT})
set(label_prefix "")
foreach(line IN LISTS symbols)
  if(line MATCHES " _weighbits_placement_routines$")
    set(label_prefix "_")
  endif()
endforeach()
set(renames "")
set(count 0)
foreach(line IN LISTS symbols)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ${label_prefix}([^ ]+)$")
    string(APPEND renames "${label_prefix}${CMAKE_MATCH_1} ${label_prefix}${copy_prefix}${CMAKE_MATCH_1}\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0 OR NOT renames MATCHES "weighbits_placement_routines ")
  message(FATAL_ERROR "${NM} found no table of the routines in ${INPUT}")
endif()

# Each such section and the symbol that names it, which the linker takes
# as the key of the section's group.
set(sections "")
run_tool(headers ${OBJDUMP} -h ${INPUT})
foreach(line IN LISTS headers)
  if(line MATCHES "^ *[0-9]+ (\\.[A-Za-z]+)\\$([^ ]+) ")
    set(old_name "${CMAKE_MATCH_1}$${CMAKE_MATCH_2}")
    set(new_name "${CMAKE_MATCH_1}$${copy_prefix}${CMAKE_MATCH_2}")
    list(APPEND sections --rename-section "${old_name}=${new_name}")
    string(APPEND renames "${old_name} ${new_name}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.renames "${renames}")
run_tool(ignored ${OBJCOPY} --redefine-syms=${OUTPUT}.renames ${sections} ${INPUT} ${OUTPUT})
