cmake_minimum_required(VERSION 3.21)
# Runs the peers' tests on an emulated CPU and checks that every peer whose
# instructions the CPU lacks was skipped with its reason and every other peer
# ran and passed. A peer that ran on a CPU without its instructions would
# stop the program with an illegal instruction.
#   cmake -DPROGRAM=peers_test [-DEMULATOR=qemu|-cpu|model] -DSKIPPED=id|... -DRAN=id|...
#         -DREASONS=reason|... -P check_emulated.cmake
# Without EMULATOR (or with Wine as one) it checks the run on this machine's CPU.
# An id is a peer's test name, as "avx2_lookup"; lists are separated by "|".
foreach(var PROGRAM RAN)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_emulated.cmake needs -D${var}=...")
  endif()
endforeach()
foreach(var EMULATOR SKIPPED RAN REASONS)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

if(EMULATOR)
  string(REPLACE ";" " " where "${EMULATOR}")
else()
  set(where "this CPU")
endif()

execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failures "")
if(NOT status EQUAL 0)
  string(APPEND failures "  exit status ${status}, not 0\n")
endif()
foreach(fill zeros ones random)
  foreach(id IN LISTS SKIPPED)
    if(NOT out MATCHES "\n\\[  SKIPPED \\] AllPeers/PeerTest\\.[A-Za-z]+/${id}_${fill} ")
      string(APPEND failures "  ${id}_${fill} was not skipped\n")
    endif()
  endforeach()
  foreach(id IN LISTS RAN)
    if(NOT out MATCHES "\n\\[       OK \\] AllPeers/PeerTest\\.[A-Za-z]+/${id}_${fill} ")
      string(APPEND failures "  ${id}_${fill} did not run and pass\n")
    endif()
  endforeach()
endforeach()
foreach(reason IN LISTS REASONS)
  string(FIND "${out}" "\n${reason}\n" at)
  if(at EQUAL -1)
    string(APPEND failures "  no skip gave the reason \"${reason}\"\n")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "on ${where}:\n${failures}output:\n${out}${err}")
endif()
message(STATUS "on ${where}: skipped with their reasons: ${SKIPPED}; ran and passed: ${RAN}")
