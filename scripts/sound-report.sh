#!/usr/bin/env bash
# Builds the pitch shifter's sound-quality report in Release (build/) and prints it as Markdown
# tables: the delay of the corrected and harmony voices behind the dry path, DC and infrasound
# and the level of every voice by shift and harmony mode, the pitch under a formant shift, and
# the spectral-envelope distance and harmonics-to-noise ratio against an ideal rendition, then
# a summary of each figure against its limit (the exit code is 1 when one is broken).
# Recorded voices need fluidsynth and musescore-general-soundfont; x42's fat1 beside them
# needs the LV2 bench host (built here when lilv is found) and x42-plugins.
# Arguments go to the report: --quick (48 kHz only), --section NAME, --verbose, --check.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velquist-sound-report
if ninja -C build -t targets all 2>/dev/null | grep -q '^velquist-lv2-bench:'; then
    cmake --build build -j "$(nproc)" --target velquist-lv2-bench
fi
build/bench/velquist-sound-report "$@"
