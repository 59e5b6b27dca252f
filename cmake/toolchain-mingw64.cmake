# Cross-builds for 64-bit Windows with mingw-w64 (the POSIX threads variant, which std::thread and
# std::mutex need).
#
# The libraries and their tests alone (scripts/wine-tests.sh), linked statically so that they run under
# Wine without any DLL beside them:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DKESTRAVON_BUILD_GUI=OFF
# The whole program against our Qt for Windows (scripts/build-qt-win64.sh, scripts/make-win64-zip.sh):
#   cmake -S . -B build-win64-gui -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DKESTRAVON_QT_WIN64=/opt/kestravon-qt6-win64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRAVON_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRAVON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRAVON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRAVON_MINGW_TRIPLET}-windres)

# try_compile projects read this file again; they need the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRAVON_QT_WIN64)

# Programs come from the build machine; headers, libraries and packages only from the mingw-w64 tree, from
# what a build installs for itself (GoogleTest, through CMAKE_PREFIX_PATH) and from our Qt for Windows.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRAVON_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
if(KESTRAVON_QT_WIN64)
    list(APPEND CMAKE_FIND_ROOT_PATH ${KESTRAVON_QT_WIN64})
    list(APPEND CMAKE_PREFIX_PATH ${KESTRAVON_QT_WIN64})
    # moc, rcc and uic are the build machine's, of the same Qt version.
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT KESTRAVON_QT_WIN64)
    # The library tests run under Wine without any DLL of the compiler beside them.
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
# With Qt, everything links the shared C++ runtime, as Qt's DLLs do: one runtime in the process, shipped
# beside the program (two runtimes in one process work only until something crosses between them).

# Listing the tests would run the Windows programs on the build machine; they are listed when ctest runs
# (under Wine) instead.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
