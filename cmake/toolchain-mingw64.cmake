# SPDX-License-Identifier: GPL-3.0-or-later
# Cross build for Windows x64 with Debian's mingw-w64 (scripts/test --windows).
# The posix thread model: std::thread, std::mutex and their kin need it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EXTRACT_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${EXTRACT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EXTRACT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EXTRACT_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${EXTRACT_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${EXTRACT_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${EXTRACT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 API level; <windows.h> without its rarely used parts and without
# the min/max macros that break std::min and std::numeric_limits<>::max.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# -mbig-obj: unity batches exceed the 2^16 sections of a plain COFF object.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
# Static runtime: the programs run under wine and on Windows without the
# compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine loader lies off PATH.
find_program(EXTRACT_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_DEFAULT_PATH)
if(NOT EXTRACT_WINE64)
  find_program(EXTRACT_WINE64 NAMES wine64)
endif()
if(NOT EXTRACT_WINE64)
  message(FATAL_ERROR "wine64 not found (scripts/setup --windows installs it)")
endif()
get_filename_component(_extract_wine_dir ${EXTRACT_WINE64} DIRECTORY)
find_program(EXTRACT_WINESERVER NAMES wineserver PATHS ${_extract_wine_dir} /usr/lib/wine NO_DEFAULT_PATH)
