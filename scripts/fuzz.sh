#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, JUCE included) in build-fuzz/ and runs
# each for a while, seeded from tests/fuzz/corpus/. Inputs that find new paths collect in
# build-fuzz/corpus-*/, a failing input lands in build-fuzz/ as crash-* (add it to the seed
# corpus once mended: the test suite replays every seed).
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# VELQUIST_FUZZ_SEED fixes libFuzzer's seed (CI uses 1, so that a run there repeats one made
# here); unset, and outside CI, every run takes a new one.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
seed=${VELQUIST_FUZZ_SEED:-$([ "${CI:-}" = true ] && echo 1 || echo 0)}
build_dir=build-fuzz
targets=(state preset audio-file)

# -O1 with line tables only: fast enough to fuzz, readable stack traces, and a much shorter
# build of the instrumented JUCE than with full debug information.
flags="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELQUIST_FUZZ=ON \
    -DVELQUIST_BUILD_TESTS=OFF -DVELQUIST_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" -j "$(nproc)" $(printf -- "--target velquist-fuzz-%s " "${targets[@]}")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in "${targets[@]}"; do
    work="$build_dir/corpus-$target"
    mkdir -p "$work"
    echo "fuzz.sh: $target for $seconds s"
    "$build_dir/tests/fuzz/velquist-fuzz-$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -seed="$seed" -print_final_stats=1 -dict="tests/fuzz/$target.dict" -artifact_prefix="$build_dir/crash-$target-" \
        "$work" "tests/fuzz/corpus/$target"
done
