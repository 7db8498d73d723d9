#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh) and tests them under Wine on a virtual
# display: the unit tests, the VST3 in JUCE's VST3 hosting, the demo rendered by
# velquist-render.exe against the Linux render, and the stand-alone app's window, whose
# screenshot lands in docs/images/editor-wine.png.
# Usage: scripts/test-windows.sh [-j JOBS] [gtest options for the unit tests...]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-windows"
linux_build="$repo/build"

jobs=$(nproc)
if [ "${1:-}" = "-j" ]; then
    jobs=${2:?"-j takes a number of jobs"}
    shift 2
fi

# Every Wine command needs the display: a Wine server started without one breaks the later
# window tests, and JUCE crashes creating a window without one. Own a virtual display.
if [ -z "${VELQUIST_WINE_DISPLAY:-}" ]; then
    "$repo/scripts/build-windows.sh" -j "$jobs"
    # The Linux renderer, for the comparison of the renders.
    [ -f "$linux_build/CMakeCache.txt" ] || cmake -S "$repo" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build "$linux_build" -j "$jobs" --target velquist-render
    exec env VELQUIST_WINE_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

export WINEPREFIX="$build/wine" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
out="$build/test-output"
rm -rf "$out"
mkdir -p "$out"

passed=0
failed=0
failures=()
pass() { passed=$((passed + ${2:-1})); echo "test-windows: $1 passed"; }
fail() { failed=$((failed + ${2:-1})); failures+=("$1"); echo "test-windows: $1 FAILED" >&2; }

# Adds a Google Test program's counts to the totals.
count_gtest() {
    local name=$1 log=$2 status=$3 ok bad
    ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
    passed=$((passed + ${ok:-0}))
    failed=$((failed + ${bad:-0}))
    if [ "$status" -ne 0 ]; then
        failures+=("$name")
        [ -n "$bad" ] || failed=$((failed + 1)) # it stopped before reporting
        echo "test-windows: $name FAILED (exit $status)" >&2
    fi
}

wineserver -k 2>/dev/null || true
wine wineboot -u >/dev/null 2>&1

# The unit tests. Tests that need what only the Linux build has are left out here: the FLAC
# cases skip themselves at compile time; those that need JACK, LV2 or Linux programs are the
# negative patterns of this filter:
# - StandaloneApp.*: drives the Linux app on a private Xvfb with env, xdotool and ImageMagick
#   (the ctest label "hosting"); the Windows app's window is tested below instead.
# - RenderSaveState.AnUnwritableFolderLeavesTheExistingFileWhole: needs a folder that refuses
#   new files while the file in it stays writable. Windows ignores the read-only attribute of
#   folders, and the test's other way there, running the renderer as another user with setpriv
#   and chmod, is Linux's own.
linux_only_tests="StandaloneApp.*:RenderSaveState.AnUnwritableFolderLeavesTheExistingFileWhole"
echo "test-windows: unit tests"
status=0
wine "$build/tests/velquist-tests.exe" --gtest_filter="*${linux_only_tests:+-$linux_only_tests}" "$@" \
    2>&1 | tee "$out/unit-tests.log" || status=${PIPESTATUS[0]}
count_gtest "unit tests" "$out/unit-tests.log" "$status"

echo "test-windows: the VST3 in JUCE's VST3 hosting"
status=0
wine "$build/tests/hosting/velquist-host-tests.exe" 2>&1 | tee "$out/host-tests.log" || status=${PIPESTATUS[0]}
count_gtest "VST3 host tests" "$out/host-tests.log" "$status"

# The demo from both builds. The two renders run the same code and differ only where the
# libraries do: the Linux detector's FFT is FFTW's, the Windows one JUCE's own, and the two
# round differently; MinGW's tanhf and log10f differ from glibc's by up to 2 units in the last
# place on about a seventh and a quarter of their inputs. Once a sample differs, each render
# carries its own float rounding noise through the shifter and the chain's filters,
# compressor, delay and reverb, so the difference settles at that noise floor, evenly over
# the phrase: measured 4.2e-4 at most and 72.0 dB below the render's RMS (2.7e-4 and 72.6 dB
# before the Linux detector ran FFTW directly, 1.6e-4 and 74 dB before it took FFTW at all).
# Another rounding-level change on either side adds noise of that same size. The limits
# leave 7 and 12 dB above the measurement and still catch a real
# fault, which lands far higher (measured the same way against the Linux render): a 0.1 dB
# level change is 8.3e-3 and -38.7 dB, one point more of the delay 2.9e-3 and -49.8 dB, of
# the reverb or the compressor about -39 dB, and a one-sample shift 0.18 and -20.6 dB.
max_difference_limit=0.001
relative_rms_limit_db=-60
echo "test-windows: the demo rendered on Windows against the Linux render"
"$linux_build/tools/render/velquist-render" --demo "$out/render-linux" --bits 32 >/dev/null
if wine "$build/tools/render/velquist-render.exe" --demo "$out/render-windows" --bits 32 >/dev/null; then
    compare_render() {
        local linux=$1 windows=$2 stats peak rms reference
        [ "$(soxi -s "$linux" 2>/dev/null)" = "$(soxi -s "$windows" 2>/dev/null)" ] || { echo "lengths differ"; return 1; }
        stats=$(sox -m -v 1 "$linux" -v -1 "$windows" -n stat 2>&1)
        peak=$(awk '($1 == "Maximum" || $1 == "Minimum") && $2 == "amplitude:" { v = $3 < 0 ? -$3 : $3; if (v > m) m = v } END { print m + 0 }' <<<"$stats")
        rms=$(awk '$1 == "RMS" && $2 == "amplitude:" { print $3; exit }' <<<"$stats")
        reference=$(sox "$linux" -n stat 2>&1 | awk '$1 == "RMS" && $2 == "amplitude:" { print $3; exit }')
        awk -v peak="$peak" -v rms="$rms" -v ref="$reference" -v maxLimit="$max_difference_limit" \
            -v dbLimit="$relative_rms_limit_db" -v name="$(basename "$linux")" 'BEGIN {
                db = rms > 0 ? 20 * log(rms / ref) / log(10) : -999
                if (peak == 0) printf "  %s: identical\n", name
                else printf "  %s: largest difference %.2g, difference RMS %.1f dB below the render\n", name, peak, -db
                exit !(peak <= maxLimit && db <= dbLimit)
            }'
    }
    if compare_render "$out/render-linux/demo-input.wav" "$out/render-windows/demo-input.wav" &&
        compare_render "$out/render-linux/demo-tuned.wav" "$out/render-windows/demo-tuned.wav" &&
        diff --strip-trailing-cr "$out/render-linux/demo-notes.txt" "$out/render-windows/demo-notes.txt"; then
        pass "demo render comparison"
    else
        fail "demo render comparison"
    fi
else
    fail "demo render comparison"
fi

# The stand-alone app: its window must repaint when clicked (Wine needs the editor's repaint
# pump for that), and its screenshot goes into the docs.
echo "test-windows: the stand-alone app's window"
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Velquist # start from the default state
wine "$build/Velquist_artefacts/Release/Standalone/Velquist.exe" >"$out/standalone.log" 2>&1 &
app=$!
window=""
for _ in $(seq 1 60); do
    window=$(xdotool search --onlyvisible --name '^Velquist$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.5
done

# Clicks the header's BYPASS button and tells whether the pixels around it changed. The editor
# (1120 x 680) sits at the bottom of the window, inside its border; the button is the header's
# rightmost, 66 pixels wide and 12 from the edge, and the header is 54 high.
click_bypass_changes_it() {
    local before=$out/bypass-before.png after=$out/bypass-after.png
    local crop="60x30+$((bypass_x - 30))+$((bypass_y - 15))"
    import -window root -crop "$crop" +repage "$before"
    xdotool mousemove "$bypass_x" "$bypass_y" click 1
    sleep 1
    import -window root -crop "$crop" +repage "$after"
    local changed
    changed=$(compare -metric AE "$before" "$after" null: 2>&1 || true)
    echo "  BYPASS clicked: ${changed%% *} of 1800 pixels around it changed"
    [ "${changed%% *}" -gt 200 ] 2>/dev/null
}

if [ -n "$window" ]; then
    sleep 3 # the first paint, and the wrapper's start-up
    eval "$(xdotool getwindowgeometry --shell "$window")"
    border=$(((WIDTH - 1120) / 2))
    bypass_x=$((X + WIDTH - border - 12 - 33))
    bypass_y=$((Y + HEIGHT - border - 680 + 27))
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) # hover nothing
    if click_bypass_changes_it && click_bypass_changes_it; then
        pass "stand-alone window repaints"
    else
        fail "stand-alone window repaints"
    fi
    xdotool mousemove $((X + 2)) $((Y + HEIGHT - 2))
    sleep 1
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$repo/docs/images/editor-wine.png"
    echo "  screenshot: docs/images/editor-wine.png"
    # The window's own close button (the title bar's rightmost), as a user closes it.
    xdotool mousemove $((X + WIDTH - 20)) $((Y + 14)) click 1
else
    fail "stand-alone window repaints"
fi
for _ in $(seq 1 20); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.5
done
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
wineserver -w

if [ "$failed" -gt 0 ]; then
    echo "test-windows: failed: ${failures[*]}" >&2
fi
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
