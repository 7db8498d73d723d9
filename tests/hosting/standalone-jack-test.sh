#!/usr/bin/env bash
# The stand-alone app on a real audio server. Started under X with JACK as its audio device, it
# must process the demo vocal played into it over JACK, keep its device set-up and its state in
# its settings file when its window is closed, and come back with both at the next start.
# TOOLS is the folder of velquist-window-closer, velquist-app-settings,
# velquist-jack-play-record and velquist-recording-check (tests/hosting).
# Usage: standalone-jack-test.sh APP TOOLS RENDERER PITCH_CHECK
set -euo pipefail

app=${1:?"usage: standalone-jack-test.sh APP TOOLS RENDERER PITCH_CHECK"}
tools=${2:?"usage: standalone-jack-test.sh APP TOOLS RENDERER PITCH_CHECK"}
renderer=${3:?"usage: standalone-jack-test.sh APP TOOLS RENDERER PITCH_CHECK"}
pitch_check=${4:?"usage: standalone-jack-test.sh APP TOOLS RENDERER PITCH_CHECK"}
source "$(dirname "$0")/servers.sh"

period=512
live_latency=632
studio_latency=1032

ensure_display
# No window manager runs here: stand in for its part in closing windows.
start_logged wm-atoms "$tools/velquist-window-closer" hold-wm-atoms
start_jack

# The demo vocal, sung in C major, and what the processor makes of it, latency kept, in blocks
# of one period; and those settings as a preset for the app.
"$renderer" --demo "$work/demo" --quiet >/dev/null
demo="$work/demo/demo-input.wav"
"$renderer" "$demo" "$work/render-live.wav" --keep-latency --no-tail --block "$period" --quiet \
    --set scaleType=Major
"$renderer" "$demo" "$work/render-studio.wav" --keep-latency --no-tail --block "$period" --quiet \
    --set scaleType=Major --set lowLatency=off
"$renderer" --save-state "$work/c-major.xml" --set scaleType=Major

# A home of the test's own, for the app's settings file.
export HOME="$work/home"
settings="$HOME/.config/Velquist.settings"
write_jack_app_settings "$settings"
"$tools/velquist-app-settings" put "$settings" "$work/c-major.xml"

start_app()
{
    start_logged "app-$1" "$app"
    app_pid=$last_pid
    wait_for_port Velquist:out_2 30 || fail_showing_jack "$app_pid" "the app's JACK ports did not appear (run $1)"
    jack_tool jack_lsp -c >"$work/connections-$1.txt"
    grep -A1 -x "Velquist:out_1" "$work/connections-$1.txt" | grep -qx "   system:playback_1" ||
        fail "the app did not open the JACK device \"system\" (run $1)"
    note "run $1: the app is a JACK client, connected to the system ports"
}

quit_app()
{
    local window
    window=$(timeout 20 xdotool search --sync --all --pid "$app_pid" --name '^Velquist$' | head -n 1) ||
        fail "the app shows no window named Velquist"
    close_app_window "$app_pid" "$window" "$tools/velquist-window-closer"
    local ports
    ports=$(jack_tool jack_lsp) || fail "jack_lsp could not reach the JACK server"
    grep -q "^Velquist:" <<<"$ports" && fail "the app's JACK ports outlived it"
    note "the app quit when its window was closed"
}

check_settings()
{
    grep -q '<DEVICESETUP deviceType="JACK"' "$settings" || fail "the settings lost the JACK device set-up"
    grep -q 'audioInputDeviceName="system"' "$settings" || fail "the settings lost the input device"
    # The rate is not in what the test wrote: the app saved the device it had running.
    grep -q 'audioDeviceRate="48000' "$settings" || fail "the settings hold no 48 kHz device set-up"
    grep -q 'name="shouldMuteInput" val="0"' "$settings" || fail "the settings lost the unmuted input"
    grep -q 'name="windowX"' "$settings" || fail "the settings hold no window position"
    local low_latency
    low_latency=$("$tools/velquist-app-settings" get "$settings" lowLatency) || fail "the settings hold no Velquist state"
    awk -v saved="$low_latency" -v wanted="$1" 'BEGIN { exit !(saved == wanted) }' || fail "the saved \"Live Low Latency\" is $low_latency, not $1"
    note "the settings hold the JACK set-up and the state (\"Live Low Latency\" $1)"
}

play_and_compare()
{
    "$tools/velquist-jack-play-record" "$demo" "$work/recording-$1.wav" Velquist
    "$tools/velquist-recording-check" "$demo" "$2" "$work/recording-$1.wav" "$3" "$period" "$work/aligned-$1.wav" ||
        fail "run $1: wrong recording"
    "$pitch_check" "$work/aligned-$1.wav" || fail "run $1: the recording is not in tune"
}

# First start: nothing changed, defaults; then a clean quit.
start_app 1
play_and_compare 1 "$work/render-live.wav" "$live_latency"
quit_app
check_settings 1

# As if the user had switched "Live Low Latency" off before quitting: the second start must
# pick JACK again and run with the saved state, which a longer latency shows.
"$tools/velquist-app-settings" set "$settings" lowLatency 0
start_app 2
play_and_compare 2 "$work/render-studio.wav" "$studio_latency"
quit_app
check_settings 0
echo "PASS"
