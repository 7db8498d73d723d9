#!/usr/bin/env bash
# Cross-builds the 64-bit Windows stand-alone app, the VST3, velquist-render.exe, the unit tests
# and the plug-in host tests with MinGW-w64 into build-windows/, installing what is missing first.
# Usage: scripts/build-windows.sh [-j JOBS]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-windows"

jobs=$(nproc)
if [ "${1:-}" = "-j" ]; then
    jobs=${2:?"-j takes a number of jobs"}
fi

"$repo/scripts/install-windows-deps.sh" "$build/deps"

# The native JUCE package serves the cross build (its juceaide runs here), but a cross build's
# package search does not look in the multiarch library folder: name it.
juce_config=$(ls /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | head -n 1)

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DVELQUIST_WINDOWS_DEPS="$build/deps" \
    -DJUCE_DIR="$(dirname "$juce_config")" \
    -DGTest_DIR="$build/deps/lib/cmake/GTest" \
    -DVELQUIST_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target \
    Velquist_Standalone Velquist_VST3 velquist-render velquist-tests velquist-host-tests

echo "build-windows: the Windows programs are in $build"
