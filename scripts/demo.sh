#!/usr/bin/env bash
# Renders the built-in demo vocal through Velquist: installs what is missing, builds the
# Release renderer and writes the input, the tuned render, the true notes, the pitch data and
# a picture of the pitch.
# Usage: scripts/demo.sh [OUTPUT_DIR] [renderer options...]
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=${1:-demo-output}
[ $# -gt 0 ] && shift

scripts/install-deps.sh --quiet
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target velquist-render -j "$(nproc)"

mkdir -p "$out_dir"
build/tools/render/velquist-render --demo "$out_dir" --report \
    --pitch-csv "$out_dir/demo-pitch.csv" --plot "$out_dir/demo-plot.png" "$@"
echo "The demo is in $(cd "$out_dir" && pwd)"
