# Cross build for 64-bit Windows with mingw-w64 (posix thread model, so that
# std::thread and std::mutex work). Use with -DTKV_BUILD_GUI=OFF: there is no Qt
# for this target here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TKV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TKV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TKV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TKV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TKV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: no libstdc++/libgcc/winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (ctest and gtest_discover_tests use this).
find_program(TKV_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TKV_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TKV_WINE64})
endif()
