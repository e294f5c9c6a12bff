# 64-bit ARM Linux (AArch64) with Debian's GCC 12 cross compiler
# (g++-12-aarch64-linux-gnu), which cannot be installed beside gcc-multilib:
# tools/test-all-targets --setup extracts it and the packages of its own
# that it runs on into WEIGHBITS_AARCH64_GCC_ROOT, with the target's
# libraries and binutils of the installed cross packages linked in where
# the extracted compiler looks for them. Otherwise as the Clang toolchain
# (aarch64-linux-clang.cmake): the same libraries, the same qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(WEIGHBITS_TRIPLE aarch64-linux-gnu)
set(WEIGHBITS_AARCH64_GCC_ROOT "" CACHE PATH "Where Debian's GCC 12 cross compiler for AArch64 was extracted")
# The compiler checks' projects read this file too, and need the root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WEIGHBITS_AARCH64_GCC_ROOT)
if(NOT EXISTS "${WEIGHBITS_AARCH64_GCC_ROOT}/usr/bin/${WEIGHBITS_TRIPLE}-g++-12")
  message(FATAL_ERROR "no ${WEIGHBITS_TRIPLE}-g++-12 under WEIGHBITS_AARCH64_GCC_ROOT "
                      "('${WEIGHBITS_AARCH64_GCC_ROOT}'); tools/test-all-targets --setup extracts it")
endif()
set(CMAKE_C_COMPILER ${WEIGHBITS_AARCH64_GCC_ROOT}/usr/bin/${WEIGHBITS_TRIPLE}-gcc-12)
set(CMAKE_CXX_COMPILER ${WEIGHBITS_AARCH64_GCC_ROOT}/usr/bin/${WEIGHBITS_TRIPLE}-g++-12)

foreach(tool AR RANLIB NM OBJCOPY OBJDUMP STRIP)
  string(TOLOWER ${tool} name)
  find_program(CMAKE_${tool} NAMES ${WEIGHBITS_TRIPLE}-${name} REQUIRED)
endforeach()

set(WEIGHBITS_AARCH64_FIND_ROOTS "" CACHE STRING "More root directories of libraries built for this target")
set(CMAKE_FIND_ROOT_PATH /usr/${WEIGHBITS_TRIPLE} ${WEIGHBITS_AARCH64_FIND_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_AARCH64_PROGRAM NAMES qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64_PROGRAM} -L /usr/${WEIGHBITS_TRIPLE}
    CACHE STRING "Runs this build's AArch64 programs here")
