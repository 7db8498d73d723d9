#!/usr/bin/env bash
# The LV2 bundle as LV2's own tools see it: lv2info's description of the plug-in, and jalv
# running it as a client of a headless JACK server.
# Usage: lv2-tools-test.sh BUNDLE   (the built Velquist.lv2 folder)
set -euo pipefail

bundle=${1:?"usage: lv2-tools-test.sh BUNDLE"}
uri=https://quillmere.example.com/plugins/velquist
source "$(dirname "$0")/servers.sh"

[ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at $bundle"
export LV2_PATH
LV2_PATH=$(cd "$(dirname "$bundle")" && pwd)

expected_ids="tuneMode rootNote scaleType retuneSpeed amount humanize formant transpose mix harmonyMode
harmonyLevel harmonyWidth gateDb deEsser compress tone character doubler delay delayDiv reverb lowLatency
bypass customNote0 customNote1 customNote2 customNote3 customNote4 customNote5 customNote6 customNote7
customNote8 customNote9 customNote10 customNote11"
sorted_expected_ids=$(echo $expected_ids | tr ' ' '\n' | sort)

# ---- lv2info ---------------------------------------------------------------------------------
lv2info "$uri" >"$work/lv2info.txt" 2>"$work/lv2info.log" || fail "lv2info does not know $uri"
grep -q "Name: *Velquist$" "$work/lv2info.txt" || fail "lv2info shows no name Velquist"

# One line per port: its index and the last segment of every type, designation and property.
awk '
    /^\tPort [0-9]+:/ { if (port != "") print port, facts; port = $2; facts = ""; field = ""; next }
    port == "" { next }
    /^\t\t[A-Za-z][A-Za-z ]*:/ { split($0, parts, ":"); field = parts[1]; gsub(/\t/, "", field) }
    field == "Type" || field == "Designation" || field == "Properties" {
        n = split($NF, segments, /[#\/]/); facts = facts " " segments[n]
    }
    END { if (port != "") print port, facts }
' "$work/lv2info.txt" >"$work/ports.txt"

audio_in=$(awk '/ AudioPort/ && / InputPort/' "$work/ports.txt" | wc -l)
audio_out=$(awk '/ AudioPort/ && / OutputPort/' "$work/ports.txt" | wc -l)
atom_in=$(awk '/ AtomPort/ && / InputPort/ && / control/' "$work/ports.txt" | wc -l)
latency=$(awk '/ ControlPort/ && / OutputPort/ && / latency/ && / reportsLatency/' "$work/ports.txt" | wc -l)
note "lv2info: $audio_in audio inputs, $audio_out audio outputs, $atom_in atom control input, $latency latency port"
[ "$audio_in" -eq 2 ] || fail "lv2info lists $audio_in audio inputs, not 2"
[ "$audio_out" -eq 2 ] || fail "lv2info lists $audio_out audio outputs, not 2"
[ "$atom_in" -eq 1 ] || fail "lv2info lists $atom_in atom control inputs, not 1"
[ "$latency" -eq 1 ] || fail "lv2info lists $latency latency reporting ports, not 1"
grep -q "Has latency: *yes" "$work/lv2info.txt" || fail "lv2info does not see the latency port"

# lilv's lv2info lists ports, not lv2:Parameters, so the 35 parameters are read where it reads
# them from, the bundle's dsp.ttl, and below from jalv, which offers them as controls.
declared=$(grep -c "a lv2:Parameter ;" "$bundle/dsp.ttl" || true)
writable=$(sed -n '/patch:writable/,/;/p' "$bundle/dsp.ttl" | grep -o "plug:[A-Za-z0-9]*" | sed 's/plug://' | sort)
[ "$declared" -eq 35 ] || fail "dsp.ttl declares $declared parameters, not 35"
[ "$writable" = "$sorted_expected_ids" ] || fail "dsp.ttl's writable parameters differ: $(echo $writable)"
note "dsp.ttl declares the 35 parameters, all writable"

# The factory presets are the programs: lv2info lists them once they exist.
presets=$(sed -n '/^\tPresets:/,/^$/p' "$work/lv2info.txt" | sed '1s/^\tPresets: *//' | sed 's/^[[:space:]]*//' | grep -v '^$' || true)
preset_count=$(printf '%s\n' "$presets" | grep -c . || true)
note "lv2info lists $preset_count preset(s)"
if [ "$preset_count" -ne 1 ]; then
    expected_presets=$'Pop Studio\nHard Tune\nBig Chorus\nTriad Choir\nModern Trap\nR&B Smooth\nHyperpop Bright\nDeep Alter\nRadio Hook\nInit / Clean Tune'
    [ "$(printf '%s\n' "$presets" | sort)" = "$(printf '%s\n' "$expected_presets" | sort)" ] ||
        fail "lv2info lists the presets: $(echo $presets)"
fi

# ---- jalv on JACK ----------------------------------------------------------------------------
start_jack

client=velquist-lv2-$$
# jalv's console reads commands from a pipe that the test holds open: jalv stops when its input
# ends. Opening it for reading and writing does not wait for the other end.
mkfifo "$work/jalv-commands"
exec {commands}<>"$work/jalv-commands"
# Line-buffered, so that its answers reach the log while it runs.
input="$work/jalv-commands" start_logged jalv stdbuf -oL jalv -n "$client" "$uri"
jalv_pid=$last_pid

wait_for_port "$client:audio_out_2" || fail "jalv's ports did not appear"
jack_tool jack_lsp -t -p >"$work/jack-ports.txt"

port_info()
{
    awk -v port="$1" '$0 == port { getline flags; getline type; print flags, "|", type }' "$work/jack-ports.txt"
}
for port in audio_in_1 audio_in_2; do
    port_info "$client:$port" | grep -q "input,.*|[[:space:]]*32 bit float mono audio" || fail "no audio input $client:$port"
done
for port in audio_out_1 audio_out_2; do
    port_info "$client:$port" | grep -q "output,.*|[[:space:]]*32 bit float mono audio" || fail "no audio output $client:$port"
done
# jalv gives an atom input a JACK MIDI port only if the plug-in declares MIDI events for it.
port_info "$client:in" | grep -q "input,.*|[[:space:]]*8 bit raw midi" || fail "no MIDI input $client:in"
note "jack_lsp shows $client with two audio inputs, two audio outputs and a MIDI input"

echo controls >&"$commands"
for _ in $(seq 100); do
    [ "$(grep -c "velquist_.* = " "$work/jalv.log" || true)" -ge 35 ] && break
    sleep 0.1
done
controls=$({ grep -o "velquist_[A-Za-z0-9]* = " "$work/jalv.log" || true; } | sed 's/velquist_//; s/ = //' | sort -u)
[ "$controls" = "$sorted_expected_ids" ] || fail "jalv offers the controls: $(echo $controls)"
note "jalv offers the 35 parameters as controls"

# Running means processing: the server drives the plug-in every 512 samples meanwhile.
sleep 3
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv stopped by itself"
jack_tool jack_lsp | grep -qxF "$client:audio_in_1" || fail "jalv's ports went away"

kill -TERM "$jalv_pid"
wait_for_exit "$jalv_pid" 5 jalv "when asked"
note "jalv ran until stopped"
echo "PASS"
