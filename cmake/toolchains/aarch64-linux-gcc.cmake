# 64-bit ARM Linux (AArch64) with Debian's GCC 12 cross compiler
# (g++-12-aarch64-linux-gnu), which cannot be installed beside gcc-multilib:
# tools/test-all-targets --setup extracts it and the packages of its own
# that it runs on into WEIGHBITS_AARCH64_GCC_ROOT, with the target's
# libraries and binutils of the installed cross packages linked in where
# the extracted compiler looks for them. Otherwise as the Clang toolchain:
# the same libraries, the same qemu-aarch64 (aarch64-linux-common.cmake).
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
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-common.cmake)
