#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the test suite, showing the output of
# any failure.
# Usage: scripts/test.sh [--sanitize address|thread | --plain] [ctest options...]
#   --sanitize address  AddressSanitizer + UndefinedBehaviorSanitizer build in build-address/
#   --sanitize thread   ThreadSanitizer build in build-thread/, running the concurrency tests
#   --plain             the DSP's plain forms instead of its SIMD ones (VELQUIST_SIMD=OFF), unit
#                       tests only, in build-plain/: what a CPU without SIMD registers runs
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
    sanitize=${2:?"--sanitize takes address or thread"}
    shift 2
elif [ "${1:-}" = "--plain" ]; then
    sanitize=plain
    shift
fi

build_dir=build
config=(-DCMAKE_BUILD_TYPE=Release)
# Sanitizer builds: -O1 with line tables only, which keeps reports readable (file and line)
# and builds JUCE in about half the time that full debug information takes.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
targets=()
ctest_filter=()
case "$sanitize" in
    "") ;;
    # Sanitizer passes build and run the unit tests only: the plug-in bundles are checked in
    # real hosts by the plain build.
    address) build_dir=build-address
             config=("${sanitizer_flags[@]}" -DVELQUIST_SANITIZE=address -DVELQUIST_BUILD_BENCHMARKS=OFF)
             targets=(--target velquist-tests)
             ctest_filter=(-LE hosting) ;;
    thread)  build_dir=build-thread
             config=("${sanitizer_flags[@]}" -DVELQUIST_SANITIZE=thread -DVELQUIST_BUILD_BENCHMARKS=OFF)
             targets=(--target velquist-tests)
             ctest_filter=(-LE hosting -R "ThreadSafety") ;;
    plain)   build_dir=build-plain
             config=(-DCMAKE_BUILD_TYPE=Release -DVELQUIST_SIMD=OFF -DVELQUIST_BUILD_BENCHMARKS=OFF)
             targets=(--target velquist-tests)
             ctest_filter=(-LE hosting) ;;
    *) echo "test.sh: --sanitize takes address or thread" >&2; exit 2 ;;
esac

scripts/install-deps.sh --quiet
cmake -S . -B "$build_dir" -G Ninja "${config[@]}"
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/sanitizers/ubsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# JACK keeps a registry of its servers in shared memory and reclaims the entry of one that was
# killed only when a server of the same name starts again, so servers of other names that died
# can fill it ("Too many servers already active"). With no JACK server running, start afresh.
if command -v pgrep >/dev/null && ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.*velquist-test* /dev/shm/jack_velquist-test*
fi

# The editor tests draw with fonts and some need an X display: give them a virtual one.
run=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi
failed_list="$build_dir/Testing/Temporary/LastTestsFailed.log"
rm -f "$failed_list"
status=0
"${run[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "${ctest_filter[@]}" "$@" ||
    status=$?

# The tests on JACK servers (the app, jalv, Ardour) also test the servers, which now and then
# stall or drop a client on a loaded machine. When only such tests failed, they run once more,
# on fresh servers; their first failures stay in the output above. Any other failure, or a
# second one, fails the run.
if [ "$status" -ne 0 ] && [ -s "$failed_list" ]; then
    jack_tests=$(ctest --test-dir "$build_dir" -N -L jack | sed -n 's/^ *Test *#[0-9]*: //p')
    failed=$(cut -d: -f2- "$failed_list")
    if ! grep -qvxF -f <(printf '%s\n' "$jack_tests") <<<"$failed"; then
        echo "test.sh: only tests on JACK servers failed; running them once more: $(echo $failed)"
        status=0
        "${run[@]}" ctest --test-dir "$build_dir" --output-on-failure --rerun-failed || status=$?
    fi
fi
exit "$status"
