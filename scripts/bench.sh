#!/usr/bin/env bash
# Builds the benchmarks in Release (build/) and runs them; arguments go to Google Benchmark,
# for example: scripts/bench.sh --benchmark_filter=processorPerSecond/.*/rate:48000/block:128
# Each processor benchmark is one second of audio: x_real_time is seconds of audio per second
# of one core, pct_of_core the share of one core that real time takes.
#
# scripts/bench.sh --lv2 [ARGS]: the side-by-side LV2 benchmark instead (Velquist's LV2 at
# correction only and at every factory preset against x42's fat1, in one lilv host); it needs
# x42-plugins. ARGS go to velquist-lv2-bench, for example: --reps 3 --rates 48000 --blocks 256
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--lv2" ]; then
    shift
    if ! dpkg-query -W -f='${Status}' x42-plugins 2>/dev/null | grep -q "install ok installed"; then
        echo "bench: x42-plugins is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$(nproc)" --target Velquist_LV2 velquist-lv2-bench
    export LV2_PATH="$PWD/build/Velquist_artefacts/Release/LV2:${LV2_PATH:-$HOME/.lv2:/usr/local/lib/lv2:/usr/lib/lv2}"
    # JUCE's plug-in side opens an X display even without an editor: a private one if none is set.
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
        exec xvfb-run -a build/bench/velquist-lv2-bench "$@"
    fi
    exec build/bench/velquist-lv2-bench "$@"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velquist-bench
build/bench/velquist-bench "$@"
