# Shared by the MinGW-w64 toolchain files, which set MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. The posix thread model gives GoogleTest
# std::mutex. Programs built here run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
# Libraries for the target live under these roots only: the MinGW-w64 tree,
# and the prefixes of libraries built for it elsewhere (the presets name
# build/deps/benchmark-<preset>, where tools/test-all-targets installs Google
# Benchmark), which find_package searches as it would a Windows user's MSYS2
# or vcpkg tree.
set(WEIGHBITS_MINGW_FIND_ROOTS "" CACHE STRING "More root directories of libraries built for this target")
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${WEIGHBITS_MINGW_FIND_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(WINE_PROGRAM NAMES wine REQUIRED)
# In the cache, where bench/compare reads it to run this build's programs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM} CACHE FILEPATH "Runs this build's Windows programs here")
