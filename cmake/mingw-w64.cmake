# Cross build for 64-bit Windows with the MinGW-w64 compilers (Debian:
# g++-mingw-w64-x86-64). Executables link statically, so that reljoin.exe
# needs no DLL beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RELJOIN_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix thread model: its C++ library has std::thread and the rest of
# <thread> and <mutex>, which the win32 model of GCC 12 lacks.
find_program(CMAKE_CXX_COMPILER
  NAMES ${RELJOIN_MINGW_TRIPLET}-g++-posix ${RELJOIN_MINGW_TRIPLET}-g++
  REQUIRED)
find_program(CMAKE_C_COMPILER
  NAMES ${RELJOIN_MINGW_TRIPLET}-gcc-posix ${RELJOIN_MINGW_TRIPLET}-gcc
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RELJOIN_MINGW_TRIPLET}-windres)

# Headers and libraries come from the target's tree only; programs run
# during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${RELJOIN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
