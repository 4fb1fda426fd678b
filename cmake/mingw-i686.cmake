# SPDX-License-Identifier: GPL-2.0-or-later
# 32-bit Windows with Debian's MinGW-w64 cross compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The POSIX threading model: the tools of the download (the demo operator, the operator
# tools) use std::thread and std::mutex, which the win32 model lacks. Its winpthread is linked
# in statically like the other runtimes.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The plug-ins are dropped into the host's folder on their own: no compiler runtime DLL may be
# needed beside them, so the GCC and C++ runtimes (and winpthread, if any) are linked in.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Our <windows.h> wrapper goes in front of MinGW's: it adds the few portable helpers the
# sources use on every platform (wide literals) and then includes the real header.
get_filename_component(_parvel_windows_include ${CMAKE_CURRENT_LIST_DIR}/../platform/windows/include ABSOLUTE)
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${_parvel_windows_include})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${_parvel_windows_include})
set(CMAKE_RC_STANDARD_INCLUDE_DIRECTORIES ${_parvel_windows_include})
