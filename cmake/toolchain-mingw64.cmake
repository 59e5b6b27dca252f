# Cross-builds the libraries and their tests for 64-bit Windows with mingw-w64 (the POSIX threads variant,
# which std::thread and std::mutex need). Used by scripts/wine-tests.sh:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DKESTRAVON_BUILD_GUI=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRAVON_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRAVON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRAVON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRAVON_MINGW_TRIPLET}-windres)

# Programs come from the build machine; headers, libraries and packages only from the mingw-w64 tree and
# from what this build installs for itself (GoogleTest, through CMAKE_PREFIX_PATH).
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRAVON_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs run under Wine without any DLL of the compiler beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Listing the tests would run the Windows programs on the build machine; they are listed when ctest runs
# (under Wine, by scripts/wine-tests.sh) instead.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
