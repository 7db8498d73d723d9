#!/usr/bin/env bash
# Velquist in Ardour 7, driven headless by Ardour's Lua session tool (ardour7-lua) on a JACK
# server of the test's own: the plug-in installed where a user puts it (~/.lv2 or ~/.vst3 of a
# scratch HOME), loaded on a mono and a stereo track, its parameters and latency as Ardour sees
# them, and a session with non-default settings saved, closed and reopened, and automation of
# a choice (character) and of retune speed followed in the export.
# The session holds the demo vocal as a region on the track, and its export is compared with
# velquist-render's output for the same settings.
# Usage: ardour-test.sh lv2|vst3 BUNDLE STATE_TEXT WAV_DIFF RENDER PITCH_DIFF
#        (the built bundle, velquist-state-text, velquist-wav-diff, velquist-render,
#        velquist-pitch-diff)
set -euo pipefail

format=${1:?"usage: ardour-test.sh lv2|vst3 BUNDLE STATE_TEXT WAV_DIFF RENDER PITCH_DIFF"}
bundle=${2:?"usage: ardour-test.sh lv2|vst3 BUNDLE STATE_TEXT WAV_DIFF RENDER PITCH_DIFF"}
state_text=${3:?"usage: ardour-test.sh lv2|vst3 BUNDLE STATE_TEXT WAV_DIFF RENDER PITCH_DIFF"}
wav_diff=${4:?"usage: ardour-test.sh lv2|vst3 BUNDLE STATE_TEXT WAV_DIFF RENDER PITCH_DIFF"}
render=${5:?"usage: ardour-test.sh lv2|vst3 BUNDLE STATE_TEXT WAV_DIFF RENDER PITCH_DIFF"}
pitch_diff=${6:?"usage: ardour-test.sh lv2|vst3 BUNDLE STATE_TEXT WAV_DIFF RENDER PITCH_DIFF"}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/servers.sh"

command -v ardour7-lua >/dev/null || fail "ardour7-lua is not installed (scripts/install-deps.sh installs ardour)"
[ -d "$bundle" ] || fail "no bundle at $bundle"

# A user's fresh setup: nothing of Ardour's configuration or caches from elsewhere.
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
unset LV2_PATH VST3_PATH
# No window opens, but JUCE inside the plug-in connects to an X server all the same (to ":0"
# when DISPLAY is unset), and a program whose X server goes away is ended by Xlib: the test
# gives it one of its own.
unset DISPLAY
ensure_display
case $format in
    lv2) mkdir -p "$HOME/.lv2" && cp -r "$bundle" "$HOME/.lv2/" ;;
    vst3) mkdir -p "$HOME/.vst3" && cp -r "$bundle" "$HOME/.vst3/" ;;
    *) fail "unknown format $format" ;;
esac
# Installed a while ago, as a user's bundle is: Ardour trusts its VST3 cache only when it is
# newer than the module, compared in whole seconds, so a scan in the second of the copy is
# ignored.
find "$HOME" -exec touch -d "1 minute ago" {} +

# Ardour indexes a VST3 only after a scan, which its scanner (Ardour's "Plugin Manager > Scan
# for new plugins") writes to the cache that the Lua tool reads.
if [ "$format" = vst3 ]; then
    ardour_lib=$(sed -n 's/^export ARDOUR_DLL_PATH=//p' "$(command -v ardour7-lua)")
    [ -x "$ardour_lib/ardour-vst3-scanner" ] || fail "no ardour-vst3-scanner in Ardour's library folder ($ardour_lib)"
    LD_LIBRARY_PATH="$ardour_lib" timeout 60 "$ardour_lib/ardour-vst3-scanner" "$HOME/.vst3/$(basename "$bundle")" \
        >"$work/vst3-scan.log" 2>&1 || fail "Ardour's VST3 scanner failed"
    grep -q "Found Plugin: Velquist" "$work/vst3-scan.log" || fail "Ardour's VST3 scanner finds no Velquist"
    note "Ardour's VST3 scanner indexed the bundle"
fi

start_jack

# A JACK server whose client broke down under it may refuse new clients ("Driver is not
# running"): a run tried again gets a server started anew.
restart_jack()
{
    stop_pid "$jack_pid"
    start_jack
}

# One run of the Lua script (STEP, and the name of its output, which is STEP unless given);
# its "KIND|..." lines land in $work/NAME.txt. Ardour 7.3's Lua tool dies of a signal now and
# then at an export or on closing a session, with its own plug-ins as well (a crash in
# libsndfile's close on Ardour's engine thread), or loses its JACK connection (while a track's
# ports are made and connected, two of Ardour's threads talk to the server at once and the
# server reads garbage: "CheckSize error", "Unknown request" in its log): such a run is tried
# again, up to five times.
run_ardour()
{
    local step=$1 name=${2:-$1} status=0
    for attempt in 1 2 3 4 5; do
        [ "$attempt" -eq 1 ] || restart_jack
        status=0
        # The steps that create their session create it anew on every attempt.
        case $step in probe | save) rm -rf "$work/session-$step" ;; esac
        VELQUIST_STEP=$step VELQUIST_FORMAT=${format^^} VELQUIST_SESSION="$work/session-$step" \
            timeout -k 5 90 ardour7-lua "$here/ardour/session.lua" >"$work/ardour-$name.log" 2>&1 || status=$?
        # 124 and 137 are the time-out's; anything else above 128 is Ardour dying of a signal.
        if [ "$status" -gt 128 ] && [ "$status" -ne 137 ]; then
            note "ardour7-lua's $name run died of signal $((status - 128)) (attempt $attempt): $(grep -m1 -o 'double free.*\|free():.*\|malloc.*' "$work/ardour-$name.log" || true)"
            continue
        fi
        # The same goes for a run whose JACK connection broke down under it ("CheckRes error"),
        # whatever its status: Ardour's engine stops with it, so nothing set after it reaches the
        # plug-in (an LV2's parameters wait for the engine's next cycle) and the run's figures
        # are void. The script ends such a run as "ENGINE|stopped". A server that a client's
        # garbage broke may also refuse the next one ("Cannot start Audio/MIDI engine").
        if grep -q 'JACK: CheckRes error\|^ENGINE|stopped\|Cannot start Audio/MIDI engine' "$work/ardour-$name.log"; then
            note "ardour7-lua's $name run lost its JACK connection (attempt $attempt)"
            status=1
            continue
        fi
        break
    done
    [ "$status" -eq 0 ] || fail "ardour7-lua's $name run failed (status $status)"
    grep -E '^[A-Z]+\|' "$work/ardour-$name.log" >"$work/$name.txt" || true
    if grep -q '^FAIL|' "$work/$name.txt"; then
        fail "Ardour, $name: $(sed -n 's/^FAIL|//p' "$work/$name.txt")"
    fi
}

# ---- parameters and latency -------------------------------------------------------------------
run_ardour probe
grep -v '^#' "$here/ardour/expected-parameters.txt" >"$work/expected.txt"
for track in mono stereo; do
    awk -F'|' -v t=$track '$1 == "IO" && $2 == t { print $3, $4 }' "$work/probe.txt" | grep -qx "2 2" ||
        fail "Velquist on the $track track does not have two inputs and two outputs"
    awk -F'|' -v t=$track '$1 == "PARAM" && $2 == t' "$work/probe.txt" | cut -d'|' -f3- >"$work/params-$track.txt"
    # JUCE's VST3 adds a host bypass of its own after the plug-in's parameters while the
    # plug-in names none; it is Ardour's business, not one of Velquist's parameters.
    if [ "$format" = vst3 ] && [ "$(sed -n 36p "$work/params-$track.txt" | cut -d'|' -f1)" = Bypass ]; then
        note "$track: JUCE's VST3 adds a 36th parameter, a host bypass"
        sed -i 36d "$work/params-$track.txt"
    fi
    count=$(wc -l <"$work/params-$track.txt")
    [ "$count" -eq 35 ] || fail "Ardour shows $count parameters on the $track track, not 35"
    diff <(cut -d'|' -f1 "$work/expected.txt") <(cut -d'|' -f1 "$work/params-$track.txt") >"$work/names.diff" ||
        fail "the parameters' names differ: $(cat "$work/names.diff")"
    # The LV2 shows plain ranges and defaults; the VST3 shows 0 to 1 and the default as the
    # plug-in normalises it (retune speed on its skewed knob).
    mismatches=$(paste -d'|' "$work/expected.txt" "$work/params-$track.txt" | awk -F'|' -v format=$format '
        function off(a, b) { return a - b > 1e-4 || b - a > 1e-4 }
        {
            min = $2; max = $3; def = $4
            if (format == "vst3") {
                p = (def - min) / (max - min)
                if ($1 == "Retune Speed") p = exp(log(p) * log(0.5) / log(0.15))
                min = 0; max = 1; def = p
            }
            if (off($6, min) || off($7, max) || off($8, def))
                print $1 " shows " $6 ".." $7 " default " $8 ", not " min ".." max " default " def
        }')
    [ -z "$mismatches" ] || fail "$track: $mismatches"
    note "$track track: Ardour shows the 35 parameters with their names, ranges and defaults"
    for setting in initial:632 studio:1032 live:632; do
        seen=$(awk -F'|' -v t=$track -v s=${setting%:*} '$1 == "LATENCY" && $2 == t && $3 == s { print $4, $5 }' "$work/probe.txt")
        [ "$seen" = "${setting#*:} ${setting#*:}" ] ||
            fail "$track, ${setting%:*}: Ardour sees the plug-in's and the track's latency as '$seen', not ${setting#*:}"
    done
    note "$track track: latency 632 live, 1032 with the live switch off, 632 again when it is back on"
done
if [ "$format" = vst3 ]; then
    labels=$(awk -F'|' '$1 == "PARAM" && $2 == "mono" && $3 == "Character" { print $9 }' "$work/probe.txt")
    note "VST3 choice labels as Ardour's scale points: '${labels}' (Ardour prints the plug-in's own value text instead)"
fi

# Adds a mono WAV as a region at the start of the track "vocal" of session DIR/NAME.ardour,
# and the session range over it (Ardour's times are superclock ticks, 282240000 a second).
add_demo_region()
{
    local dir=$1 name=$2 wav=$3 samples=$4
    local file="$dir/$name.ardour" length=$((samples * 282240000 / 48000))
    # Ardour made one folder for the session's media when it created it; a second one it refuses.
    local media
    media=$(find "$dir/interchange" -mindepth 1 -maxdepth 1 -type d | head -n1)
    [ -n "$media" ] || fail "no media folder in $dir/interchange"
    mkdir -p "$media/audiofiles"
    cp "$wav" "$media/audiofiles/demo.wav"
    local region="name=\"demo\" type=\"audio\" start=\"a0\" length=\"a$length@a0\" position=\"a0\" channels=\"1\" fade-in-active=\"0\" fade-out-active=\"0\" source-0=\"990001\" master-source-0=\"990001\""
    sed -i \
        -e "s|^  <Sources/>|  <Sources><Source name=\"demo.wav\" type=\"audio\" flags=\"\" id=\"990001\" channel=\"0\" origin=\"\" gain=\"1\"/></Sources>|" \
        -e "s|^  <Regions/>|  <Regions><Region $region id=\"990002\" whole-file=\"1\"/></Regions>|" \
        -e "s|^  <Locations/>|  <Locations><Location id=\"990004\" name=\"session\" start=\"a0\" end=\"a$length\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>|" \
        -e "s|\(<Playlist [^>]* name=\"vocal\" [^>]*[^/]\)/>|\1><Region $region id=\"990003\" whole-file=\"0\"/></Playlist>|" \
        "$file"
    [ "$(grep -c 'id="99000[1-4]"' "$file")" -eq 4 ] || fail "the demo region did not go into $file"
}

# ---- state: saved, closed, reopened ---------------------------------------------------------
run_ardour save
mv "$work/session-save" "$work/session-reopen"
# The demo vocal goes on the track as a region from the start, the session range over it: the
# session file gets what Ardour's import writes (a source in the session's audio folder, its
# region in the track's playlist), since the Lua tool has no import of its own.
"$render" --demo "$work/demo" >"$work/demo.log" 2>&1 || fail "velquist-render --demo failed"
demo_samples=$(awk -F= '/^samples=/ { print $2 }' < <("$wav_diff" --info "$work/demo/demo-input.wav"))
add_demo_region "$work/session-reopen" state "$work/demo/demo-input.wav" "$demo_samples"
mkdir -p "$HOME/.config/ardour7/export"
cp "$here/ardour/float.preset" "$HOME/.config/ardour7/export/velquist-test-float.preset"
automation_at=192000 # 4 s, in the middle of the phrase
# Retune speed steps in the demo's sixth note (4.10 to 4.70 s), which comes out the same at
# 0 and at 200 ms (a note after a rest starts on its target at any speed), so a block's shift
# of the step changes nothing; the fifth note before it and the seventh after it glide.
retune_at=211200 # 4.4 s
run_ardour reopen
mv "$work/session-reopen" "$work/session-export"
for kind in tuned bypassed host-bypassed automated retuned; do
    at=$automation_at
    [ "$kind" = retuned ] && at=$retune_at
    VELQUIST_EXPORT="$work/export" VELQUIST_EXPORT_PRESET=5e1f0c2a-7d43-4b8e-9a61-3c2d8f4b9e17 \
        VELQUIST_EXPORT_KIND=$kind VELQUIST_AUTOMATION_AT=$at run_ardour export "export-$kind"
done
mv "$work/session-export" "$work/session-reopen"
# The Lua script loaded Hard Tune by its label, as Ardour's preset menu does. Ardour's list
# without an instance holds the LV2's presets; a VST3's programs it learns from the instance.
if [ "$format" = lv2 ]; then
    diff <(sed -n 's/^PRESET|//p' "$work/save.txt" | sort) \
        <(printf '%s\n' "Pop Studio" "Hard Tune" "Big Chorus" "Triad Choir" "Modern Trap" "R&B Smooth" \
            "Hyperpop Bright" "Deep Alter" "Radio Hook" "Init / Clean Tune" | sort) >"$work/presets.diff" ||
        fail "Ardour lists other presets: $(cat "$work/presets.diff")"
    note "Ardour lists the 10 factory presets"
fi

if [ "$format" = vst3 ]; then
    # Ardour's own view: every parameter as it was before the session closed, but for
    # Ardour 7.3 applying the session's last preset (Hard Tune) again on opening it, which
    # undoes what was changed after choosing the preset: the doubler, delay and reverb, set to 0,
    # come back as Hard Tune's 20, 14 and 22.
    edited='VALUE|Doubler|\|VALUE|Delay|\|VALUE|Reverb|'
    diff <(grep '^VALUE|' "$work/save.txt" | grep -v "$edited") <(grep '^VALUE|' "$work/reopen.txt" | grep -v "$edited") \
        >"$work/state.diff" || fail "the parameters after reopening differ: $(cat "$work/state.diff")"
    reapplied=$(grep "$edited" "$work/reopen.txt" | cut -d'|' -f3 | tr '\n' ' ')
    if [ "$reapplied" = "0.20000000298023 0.14000000059605 0.21999999880791 " ]; then
        note "VST3: Ardour applied the last preset again on reopening: doubler, delay and reverb are Hard Tune's again (an Ardour fault)"
    else
        grep -q "VALUE|Doubler|0.0" "$work/reopen.txt" || fail "the doubler came back as neither 0 nor Hard Tune's: $reapplied"
        note "VST3: the edits after the preset came back too"
    fi
    grep -qx 'VALUE|Key Root|0.18181818723679' "$work/reopen.txt" || fail "the key did not come back as D"
    grep -qx 'VALUE|Scale|0.61538463830948' "$work/reopen.txt" || fail "the scale did not come back as Dorian"
    grep -qx 'VALUE|Retune Speed|0.0' "$work/reopen.txt" || fail "Hard Tune's retune speed did not come back"
    note "VST3: Ardour shows every parameter back after reopening (Hard Tune, D Dorian)"
else
    # Ardour 7.3 never updates its LV2 property controls from the plug-in (see the guide), so
    # the plug-in's own saved state is read: the first save, and the save after reopening.
    states=()
    for snapshot in state reopened; do
        dir=$(grep -o 'state-dir="[^"]*"' "$work/session-reopen/$snapshot.ardour" | head -n1 | cut -d'"' -f2)
        file=$(find "$work/session-reopen/plugins" -path "*/$dir/state.ttl" | head -n1)
        [ -n "$file" ] || fail "no LV2 state $dir saved for the $snapshot snapshot"
        "$state_text" "$file" >"$work/state-$snapshot.txt" || fail "the $snapshot snapshot's state does not read"
        states+=("$work/state-$snapshot.txt")
    done
    [ "$(wc -l <"${states[0]}")" -eq 35 ] || fail "the saved state holds $(wc -l <"${states[0]}") parameters, not 35"
    diff "${states[@]}" >"$work/state.diff" || fail "the parameters after reopening differ: $(cat "$work/state.diff")"
    grep -qx 'rootNote=2.0\|rootNote=2' "${states[1]}" || fail "the key did not come back as D: $(grep rootNote "${states[1]}")"
    grep -qx 'scaleType=8.0\|scaleType=8' "${states[1]}" || fail "the scale did not come back as Dorian"
    grep -qx 'retuneSpeed=0.0\|retuneSpeed=0' "${states[1]}" || fail "Hard Tune's retune speed did not come back"
    grep -qx 'doubler=0.0\|doubler=0' "${states[1]}" || fail "the doubler, set after the preset, did not come back as 0"
    note "LV2: the plug-in holds every parameter after reopening (Hard Tune, D Dorian)"
    shown=$(grep -c '^VALUE|[^|]*|0.0$' "$work/reopen.txt" || true)
    note "LV2: Ardour's own controls show $shown of 35 parameters as 0 after reopening (Ardour 7.3 does not read them back)"
fi
# ---- the export against velquist-render ------------------------------------------------------
info() { "$wav_diff" --info "$1" | awk -F= -v key="$2" '$1 == key { print $2 }'; }
block=$(awk -F'|' '$1 == "BLOCK" { print $2 }' "$work/probe.txt")
for name in tuned bypassed; do
    [ -s "$work/export/$name.wav" ] || fail "Ardour's export wrote no $name.wav"
done
dry_onset=$(info "$work/demo/demo-input.wav" onset)
# The tuned voice where the dry voice was: Ardour's latency compensation takes out the 632
# samples, so it starts on the dry voice's first sample (one sample of slack for the shifter's
# rounding near -60 dBFS).
tuned_onset=$(info "$work/export/tuned.wav" onset)
[ "$tuned_onset" -ge $((dry_onset - 1)) ] && [ "$tuned_onset" -le $((dry_onset + 1)) ] ||
    fail "the exported tuned voice starts at sample $tuned_onset, the dry voice at $dry_onset"
note "the exported tuned voice starts at sample $tuned_onset, the dry voice at $dry_onset"
render_with()
{
    "$render" "$work/demo/demo-input.wav" "$work/render-$1.wav" --preset "Hard Tune" --key D --scale Dorian \
        --set doubler=0 --set delay=0 --set reverb=0 "${@:2}" --block "$block" --no-tail \
        >"$work/render-$1.log" 2>&1 || fail "velquist-render failed"
}
render_with tuned
render_with bypassed --set bypass=on
for name in tuned bypassed; do
    read -r signal difference one_sample lag < <("$wav_diff" "$work/render-$name.wav" "$work/export/$name.wav" 1100 |
        sed 's/[a-z_]*=//g')
    note "$name export against velquist-render (block $block): signal $signal dB, difference $difference dB, one sample late $one_sample dB, best lag $lag"
done
# Bypassed, Velquist is time-invariant (a filter and a delay), so Ardour's export must be the
# render: the difference 40 dB below what one sample of misalignment leaves, at lag 0. The
# tuned voice depends on how long the plug-in ran before (its shifter's grains run on in
# silence), so only its place and level are checked above and noted here.
[ "$lag" -eq 0 ] || fail "the bypassed export is $lag samples off the render"
awk -v d="$difference" -v o="$one_sample" 'BEGIN { exit !(d < o - 40) }' ||
    fail "the bypassed export differs from the render by $difference dB (one sample late: $one_sample dB)"
# ---- automation ------------------------------------------------------------------------------
render_with clean --set mix=0 --set character=Clean
render_with radio --set mix=0 --set character=Radio
[ -s "$work/export/automated.wav" ] || fail "Ardour's export wrote no automated.wav"
switched=$("$wav_diff" --first-difference "$work/render-clean.wav" "$work/export/automated.wav" 1e-5)
read -r signal difference one_sample lag < <("$wav_diff" "$work/render-radio.wav" "$work/export/automated.wav" 0 \
    $((automation_at + 4800)) | sed 's/[a-z_]*=//g')
note "automation: the export leaves the Clean render at sample $switched (automated at $automation_at); from 100 ms after it, it is the Radio render to $difference dB (signal $signal dB)"
# Ardour splits its cycles at automation events for the LV2, which switches on the very
# sample; the VST3 takes the value of a block's last change at the block's start (JUCE's VST3
# wrapper), so it may switch up to a block early. Later than the automated time is wrong.
[ "$switched" -ge $((automation_at - block)) ] && [ "$switched" -le "$automation_at" ] ||
    fail "the character switched at sample $switched, automated at $automation_at"
awk -v d="$difference" -v o="$one_sample" 'BEGIN { exit !(d < o - 40) }' ||
    fail "after the automated switch the export differs from the Radio render by $difference dB"

# Retune speed: the tuned voice's waveform depends on how long the plug-in ran before (see
# above), its pitch does not, so the export's pitch is compared with renders at 0 and at
# 200 ms, frame by frame with the renderer's reference estimator: before the step (the fifth
# note, 3.25 to 4.05 s) it must be the fast render's, after it (the seventh, 4.75 to 5.60 s)
# the slow one's. A plug-in that missed the change, or took the new value from the start,
# stays on one render in both notes, as far from the other as the two renders are apart.
render_with fast --set retuneSpeed=0
render_with slow --set retuneSpeed=200
[ -s "$work/export/retuned.wav" ] || fail "Ardour's export wrote no retuned.wav"
# The mean distance in cents between two files' pitch over a span, and the frames voiced in
# both: a silent or unvoiced export has none, and must not pass as "no distance".
cents()
{
    local frames mean
    read -r frames mean < <("$pitch_diff" "$1" "$2" "$3" "$4" | sed 's/frames=\([0-9]*\).*mean_cents=/\1 /')
    [ "${frames:-0}" -ge 50 ] || fail "only ${frames:-no} voiced frames to compare in $(basename "$2") from $3 to $4 s"
    echo "$mean"
}
for span in before:3.25:4.05:fast:slow after:4.75:5.60:slow:fast; do
    IFS=: read -r when from to own other <<<"$span"
    apart=$(cents "$work/render-fast.wav" "$work/render-slow.wav" "$from" "$to")
    off=$(cents "$work/render-$own.wav" "$work/export/retuned.wav" "$from" "$to")
    off_other=$(cents "$work/render-$other.wav" "$work/export/retuned.wav" "$from" "$to")
    note "retune speed automation, $when the step ($from to $to s): the export's pitch is $off cents from the $own render, $off_other from the $other one (the renders $apart cents apart)"
    # The renders must differ for the check to mean anything; the export then lies on its own
    # render to a few cents (the estimator's spread on the same pitch is well below one).
    awk -v a="$apart" -v o="$off" 'BEGIN { exit !(a > 10 && o < 3 && o < a / 5) }' ||
        fail "$when the retune speed's step the export's pitch is $off cents from the $own render (the renders $apart cents apart)"
done

# Ardour's own bypass must keep the track in time as Velquist's does: the voice that comes out
# is delayed by the latency Ardour keeps compensating (Ardour keeps the 632 samples while the
# plug-in is bypassed), so it must line up with Velquist's own bypassed output.
[ -s "$work/export/host-bypassed.wav" ] || fail "Ardour's export wrote no host-bypassed.wav"
read -r signal difference one_sample lag < <("$wav_diff" "$work/render-bypassed.wav" "$work/export/host-bypassed.wav" 1100 |
    sed 's/[a-z_]*=//g')
note "export with Ardour's bypass against Velquist's bypassed render: difference $difference dB (signal $signal dB), best lag $lag"
[ "$lag" -eq 0 ] && awk -v d="$difference" -v o="$one_sample" 'BEGIN { exit !(d < o - 40) }' ||
    fail "with Ardour's bypass the track is $lag samples off Velquist's bypassed output (difference $difference dB): the host's bypass must play the delayed dry voice"

[ -n "${VELQUIST_DEBUG_KEEP:-}" ] && cp -r "$work" "$VELQUIST_DEBUG_KEEP"
echo "PASS"
