# 64-bit ARM Linux (AArch64) with the host's Clang, which cross-compiles for
# every target it knows, and Debian's cross libraries, linked and read by
# binutils-aarch64-linux-gnu (aarch64-linux-common.cmake). Debian's GCC cross
# compiler would do as well, but it cannot be installed beside gcc-multilib,
# which the 32-bit x86 build needs (aarch64-linux-gcc.cmake extracts it).
# Clang finds the linker, aarch64-linux-gnu-ld, by the triple itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(WEIGHBITS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${WEIGHBITS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${WEIGHBITS_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-common.cmake)
