#!/usr/bin/env bash
# The stand-alone app and a JACK server that comes and goes: started before the server, the app
# must find it by itself once it runs; when the server goes away the app must say so, and when
# it comes back the app must reconnect; and it must reopen at the size its window had.
# TOOLS is the folder of velquist-window-closer, velquist-app-settings,
# velquist-jack-play-record and velquist-recording-check (tests/hosting).
# Usage: standalone-reconnect-test.sh APP TOOLS
set -euo pipefail

app=${1:?"usage: standalone-reconnect-test.sh APP TOOLS"}
tools=${2:?"usage: standalone-reconnect-test.sh APP TOOLS"}
source "$(dirname "$0")/servers.sh"

# A display of its own: the clicks below must reach this app's window, not another test's.
unset DISPLAY
ensure_display
start_logged wm-atoms "$tools/velquist-window-closer" hold-wm-atoms
export JACK_DEFAULT_SERVER="velquist-test-$(basename "$0" .sh)"
export JACK_NO_START_SERVER=1

export HOME="$work/home"
settings="$HOME/.config/Velquist.settings"
write_jack_app_settings "$settings"

app_window()
{
    timeout 20 xdotool search --sync --all --pid "$app_pid" --name '^Velquist$' | head -n 1
}

# The colour of one pixel of the app's window, as ImageMagick writes it (#RRGGBB).
window_pixel()
{
    import -window "$window" "$work/window.png"
    convert "$work/window.png" -format "%[hex:p{$1,$2}]" info: | cut -c 1-6
}

# The notice strip in the title bar, right of the Options button, is amber while the audio
# device is lost.
notice_shown()
{
    [ "$(window_pixel 80 13)" = "FFB74D" ]
}

wait_for_notice()
{
    local wanted=$1
    for _ in $(seq 100); do
        if notice_shown; then [ "$wanted" = shown ] && return 0; else [ "$wanted" = gone ] && return 0; fi
        sleep 0.1
    done
    return 1
}

quit_app()
{
    close_app_window "$app_pid" "$window" "$tools/velquist-window-closer"
}

# JACK chosen while no server ran, so that no device could be picked; then the server starts,
# and the settings dialog must find its ports when it opens.
cp "$settings" "$work/chosen.settings"
cat >"$settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
start_logged app-0 "$app"
app_pid=$last_pid
window=$(app_window) || fail "the app shows no window"
start_jack
sleep 3
ports=$(jack_tool jack_lsp) || fail "jack_lsp could not reach the JACK server"
grep -q "^Velquist:" <<<"$ports" && fail "the app connected before its settings dialog was opened"
# Options, top left in the title bar, then the first item of its menu, which opens at the pointer.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + 38)) $((Y + 14)) click 1
sleep 0.5
xdotool mousemove --sync $((X + 70)) $((Y + 28)) click 1
timeout 10 xdotool search --sync --name '^Audio/MIDI Settings$' >/dev/null ||
    fail "the settings dialog did not open"
wait_for_port Velquist:out_2 10 || fail_showing_jack "$app_pid" "with the settings dialog open, the app found no JACK ports"
note "the settings dialog found the ports of the JACK server started after the app"
"$tools/velquist-window-closer" close "$(xdotool search --name '^Audio/MIDI Settings$' | head -n 1)"
sleep 0.5
quit_app
stop_pid "$jack_pid"
forget_pid "$jack_pid"
cp "$work/chosen.settings" "$settings"

# The device chosen (JACK, "system"), started with no server running.
start_logged app-1 "$app"
app_pid=$last_pid
window=$(app_window) || fail "the app shows no window"
sleep 2
jack_tool jack_lsp >/dev/null 2>&1 && fail "a JACK server is running already"
wait_for_notice shown || fail "without its JACK server the app does not say so"
note "the app started without its JACK server and says so"

start_jack
wait_for_port Velquist:out_2 15 || fail_showing_jack "$app_pid" "the app did not connect to the JACK server started after it"
jack_tool jack_lsp -c | grep -A1 -x "Velquist:out_1" | grep -qx "   system:playback_1" ||
    fail_showing_jack "$app_pid" "the app did not connect its ports to the system ports"
wait_for_notice gone || fail "the notice stayed after the app connected"
note "the app connected to the server started after it"

# The server goes away and comes back.
stop_pid "$jack_pid"
forget_pid "$jack_pid"
wait_for_notice shown || fail "the app does not say that the JACK server went away"
note "the app says that the server went away"
start_jack
wait_for_port Velquist:out_2 15 || fail_showing_jack "$app_pid" "the app did not reconnect when the server came back"
wait_for_notice gone || fail "the notice stayed after the app reconnected"
note "the app reconnected when the server came back"

# A size of the user's, kept over a restart.
xdotool windowsize "$window" 1300 850
sleep 1
quit_app

start_logged app-2 "$app"
app_pid=$last_pid
window=$(app_window) || fail "the app shows no window at its second start"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 1300 ] && [ "$HEIGHT" = 850 ] || fail "the window reopened at $WIDTH x $HEIGHT, not 1300 x 850"
note "the window reopened at 1300 x 850"
echo "PASS"
