# What the Windows build (MinGW-w64, cmake/mingw-w64-x86_64.cmake) does differently.

# LV2 is a Linux format here; its manifest helper would have to run the Windows plug-in.
set(VELQUIST_FORMATS Standalone VST3)
# Debian has no MinGW FLAC or Vorbis: the Windows build reads and writes WAV and AIFF only.
set(VELQUIST_USE_CODECS 0)

# Debian's JUCE takes zlib, libpng and libjpeg from the system instead of its own copies.
# zlib is Debian's MinGW package; libpng and libjpeg-turbo are static builds of Debian's
# sources made by scripts/install-windows-deps.sh in VELQUIST_WINDOWS_DEPS.
find_path(VELQUIST_PNG_INCLUDE_DIR png.h REQUIRED)
find_path(VELQUIST_JPEG_INCLUDE_DIR jpeglib.h REQUIRED)
find_library(VELQUIST_PNG_LIBRARY NAMES png16 png REQUIRED)
find_library(VELQUIST_JPEG_LIBRARY NAMES jpeg REQUIRED)
find_library(VELQUIST_ZLIB_LIBRARY NAMES z zlib REQUIRED)

add_library(velquist_windows_libraries INTERFACE)
target_include_directories(velquist_windows_libraries SYSTEM INTERFACE
    ${VELQUIST_PNG_INCLUDE_DIR} ${VELQUIST_JPEG_INCLUDE_DIR})
target_link_libraries(velquist_windows_libraries INTERFACE
    ${VELQUIST_PNG_LIBRARY} ${VELQUIST_JPEG_LIBRARY} ${VELQUIST_ZLIB_LIBRARY})
set(VELQUIST_SYSTEM_LIBRARIES velquist_windows_libraries)
