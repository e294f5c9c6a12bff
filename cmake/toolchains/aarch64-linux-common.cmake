# Shared by the AArch64 toolchain files, which set CMAKE_SYSTEM_NAME,
# CMAKE_SYSTEM_PROCESSOR, WEIGHBITS_TRIPLE and the compilers first: the
# target's binutils, Debian's cross libraries in /usr/aarch64-linux-gnu
# (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# libgcc-12-dev-arm64-cross), and qemu-aarch64, which runs the programs
# built here.

# The target's binutils: the host's read x86 objects only.
foreach(tool AR RANLIB NM OBJCOPY OBJDUMP STRIP)
  string(TOLOWER ${tool} name)
  find_program(CMAKE_${tool} NAMES ${WEIGHBITS_TRIPLE}-${name} REQUIRED)
endforeach()

# Libraries for the target live under these roots only: the cross libraries,
# and the prefixes of libraries built for it elsewhere (the presets name
# build/deps/benchmark-aarch64, where tools/test-all-targets installs Google
# Benchmark).
set(WEIGHBITS_AARCH64_FIND_ROOTS "" CACHE STRING "More root directories of libraries built for this target")
set(CMAKE_FIND_ROOT_PATH /usr/${WEIGHBITS_TRIPLE} ${WEIGHBITS_AARCH64_FIND_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L gives qemu the target's dynamic loader and shared libraries. In the
# cache, where bench/compare reads it to run this build's programs.
find_program(QEMU_AARCH64_PROGRAM NAMES qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64_PROGRAM} -L /usr/${WEIGHBITS_TRIPLE}
    CACHE STRING "Runs this build's AArch64 programs here")
