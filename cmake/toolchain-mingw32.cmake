# Cross-compiling the 32-bit Windows binaries with MinGW-w64 (posix-threads variant:
# GoogleTest needs std::thread, which the win32-threads variant lacks).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests and tools run under Wine.
find_program(PIM_WINE wine)
if(PIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PIM_WINE})
endif()
# Floating point in IEEE double on SSE2, as the native x86-64 build does it: the x87's
# extended precision would truncate a few YCbCr samples to another level than the native
# build, and both builds must give the same bytes for the same input.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
