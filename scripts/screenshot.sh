#!/usr/bin/env bash
# Builds the offscreen screenshot tool and saves the editor, with the demo phrase playing
# through it, at its default, minimum and maximum sizes, and the key detection's proposal
# after it heard the demo, into docs/images/.
# Usage: scripts/screenshot.sh [build-directory]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build}"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j6 --target velquist-screenshot

# Offscreen rendering needs no display; fonts come from fontconfig (fonts-dejavu-core).
cd "$repo"
"$build/tools/screenshot/velquist-screenshot" docs/images
