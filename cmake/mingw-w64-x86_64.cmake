# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix-threads variant, which
# has std::thread and std::mutex).
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVELQUIST_WINDOWS_DEPS=<prefix of the static libraries> -DJUCE_DIR=<JUCE's CMake folder>
#
# scripts/build-windows.sh fills both in.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELQUIST_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELQUIST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELQUIST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELQUIST_MINGW_TRIPLE}-windres)

# The static libraries built for this target (libpng, libjpeg, GoogleTest) live in a prefix of
# their own; try_compile runs must see it as well.
set(VELQUIST_WINDOWS_DEPS "" CACHE PATH "Prefix of the static MinGW libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELQUIST_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VELQUIST_MINGW_TRIPLE})
if(VELQUIST_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH "${VELQUIST_WINDOWS_DEPS}")
    list(APPEND CMAKE_PREFIX_PATH "${VELQUIST_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package is the native one (its juceaide runs on the build machine): packages
# must be found outside the target's root too.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Static archives before import libraries, and everything linked statically: the programs then
# need none of MinGW's DLLs (libstdc++, libgcc, libwinpthread) beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
