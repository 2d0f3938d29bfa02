# Toolchain for cross-compiling to 64-bit Windows with Debian's MinGW-w64 (package mingw-w64).
# The -posix compilers are the ones whose C++ library has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(Q47_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${Q47_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${Q47_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${Q47_MINGW_TRIPLET}-windres)

# Libraries, headers and CMake packages come from the MinGW tree only, never from the Linux host.
set(CMAKE_FIND_ROOT_PATH /usr/${Q47_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe stands alone: the GCC, C++ and threads run-times are linked in, so no
# libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll has to travel with it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
