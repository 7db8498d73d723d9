#!/usr/bin/env bash
# Builds the pitch shifter's sound-quality report in Release (build/) and prints it as Markdown
# tables: the delay of the corrected and harmony voices behind the dry path, DC and infrasound
# and the level of every voice by shift and harmony mode, the pitch under a formant shift, and
# the spectral-envelope distance and harmonics-to-noise ratio against an ideal rendition, then
# a summary of each figure against its limit (the exit code is 1 when one is broken).
# Arguments go to the report: --quick (48 kHz only), --section NAME, --verbose, --check.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velquist-sound-report
build/bench/velquist-sound-report "$@"
