#!/usr/bin/env bash
# Builds everything and runs the Ardour hosting tests: the LV2 and the VST3 in Ardour 7's Lua
# session tool, each on a JACK server of its own (tests/hosting/ardour-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --quiet
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -L ardour "$@"
