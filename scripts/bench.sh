#!/usr/bin/env bash
# Builds the benchmarks in Release (build/) and runs them; arguments go to Google Benchmark,
# for example: scripts/bench.sh --benchmark_filter=processorPerSecond/.*/rate:48000/block:128
# Each processor benchmark is one second of audio: x_real_time is seconds of audio per second
# of one core, pct_of_core the share of one core that real time takes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velquist-bench
build/bench/velquist-bench "$@"
