# Sourced by the host tests: a scratch folder, the servers a test needs (a JACK server under a
# name of its own, an X server on a free display), and the clean-up of everything the test
# started, by process id, whatever way the test ends.

work=$(mktemp -d "${TMPDIR:-/tmp}/velquist-hosting.XXXXXX")
started_pids=()

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

note()
{
    echo "-- $*"
}

# Stops one process: SIGTERM, then SIGKILL if it is still there after five seconds.
stop_pid()
{
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

clean_up()
{
    local status=$?
    # Newest first: clients before the servers they talk to.
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${started_pids[$i]}"
    done
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            [ -s "$log" ] && { echo "==== $(basename "$log")"; tail -n 40 "$log"; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

# ctest kills a test that runs past its time-out outright, which leaves no trace of where it
# stood. Given VELQUIST_TEST_SECONDS (a little under that time-out), the test ends itself first:
# it shows what is still running, then stops its children, so that the clean-up runs and shows
# the logs.
start_watchdog()
{
    local seconds=$1 test_pid=$$
    (
        trap - INT TERM
        sleep "$seconds" >/dev/null 2>&1
        echo "FAIL: the test ran for over $seconds s; what it was still running:" >&2
        ps -eo pid,ppid,stat,etime,wchan:24,args | awk -v root="$test_pid" '
            NR == 1 { print; next }
            { pid[NR] = $1; parent[NR] = $2; line[NR] = $0 }
            END {
                ours[root] = 1
                for (grew = 1; grew;) {
                    grew = 0
                    for (i in pid)
                        if (!(pid[i] in ours) && (parent[i] in ours)) { ours[pid[i]] = 1; grew = 1 }
                }
                for (i = 2; i <= NR; i++) if (pid[i] in ours) print line[i]
            }' >&2 || true
        kill -TERM "$test_pid" 2>/dev/null || true
        pkill -TERM -P "$test_pid" 2>/dev/null || true
    ) &
    started_pids=("$!" "${started_pids[@]}")
}
[ -n "${VELQUIST_TEST_SECONDS:-}" ] && start_watchdog "$VELQUIST_TEST_SECONDS"

# Runs a command in the background, logging to $work/NAME.log, its input from $input (a
# background command would otherwise read nothing); its pid lands in $last_pid.
start_logged()
{
    local name=$1
    shift
    "$@" <"${input:-/dev/null}" >"$work/$name.log" 2>&1 &
    last_pid=$!
    started_pids+=("$last_pid")
}

# For a process the test has stopped and reaped itself.
forget_pid()
{
    local kept=()
    for pid in "${started_pids[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    started_pids=("${kept[@]}")
}

# A headless JACK server at 48 kHz in blocks of 512, under a name no other test uses. The name
# is fixed per test script: JACK keeps a small table of servers in shared memory and reclaims a
# dead server's entry only when a server of the same name starts again, so fresh names for every
# run would fill the table for good. Clients never start a server of their own. Synchronous mode makes the server wait for every client in
# each cycle, so a busy machine delays the audio rather than dropping it, and gives a slow
# client five seconds before it counts as gone.
start_jack()
{
    # One fixed name per test: JACK reclaims the registry entry of a server that died only when
    # a server of the same name starts again. A test that names its server itself keeps that.
    export JACK_DEFAULT_SERVER="${JACK_DEFAULT_SERVER:-velquist-test-$(basename "$0" .sh)}"
    export JACK_NO_START_SERVER=1
    start_logged jackd jackd --no-realtime --sync --timeout 5000 -d dummy -r 48000 -p 512
    jack_pid=$last_pid
    jack_wait --wait --timeout 20 >/dev/null 2>&1 || fail "the JACK server $JACK_DEFAULT_SERVER did not come up"
    kill -0 "$jack_pid" 2>/dev/null || fail "jackd exited"
    note "JACK server $JACK_DEFAULT_SERVER is running"
}

# An X server for programs with windows, unless the test already has a display.
ensure_display()
{
    if [ -n "${DISPLAY:-}" ]; then
        note "using the display $DISPLAY"
        return
    fi
    # -displayfd lets Xvfb pick a free display and tell us which.
    exec {display_fd}>"$work/display"
    start_logged xvfb Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp
    exec {display_fd}>&-
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$last_pid" 2>/dev/null || fail "Xvfb exited"
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not report a display"
    export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
    note "Xvfb is running on $DISPLAY"
}

# JACK's command-line tools have no time limit of their own: a call that has not ended in
# ten seconds is ended and made again, twice at most. Its status is the tool's own.
jack_tool()
{
    local status=0 attempt
    for attempt in 1 2 3; do
        if timeout -k 2 10 "$@"; then
            return 0
        else
            status=$?
        fi
        [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || return "$status"
        echo "-- $1 did not end within 10 s (try $attempt of 3)" >&2
    done
    return "$status"
}

# Waits until a JACK port exists (at most $2 seconds, ten if not given).
wait_for_port()
{
    local port=$1
    for _ in $(seq $((${2:-10} * 10))); do
        jack_tool jack_lsp 2>/dev/null | grep -qxF "$port" && return 0
        sleep 0.1
    done
    return 1
}

# Fails as fail does, first showing the JACK server's ports with their connections and the
# threads of the process $1 (if given) with the kernel function each waits in: a client that
# opened under another name, or one stuck in a call to its server, tells itself apart there.
fail_showing_jack()
{
    local pid=$1
    shift
    {
        echo "-- the JACK server's ports and their connections:"
        jack_tool jack_lsp -c || echo "-- jack_lsp could not reach the server"
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            echo "-- the threads of process $pid:"
            ps -L -o tid,stat,wchan:32,comm -p "$pid" || true
        fi
    } >&2
    fail "$@"
}

# The stand-alone app's settings file ($1) as a user leaves it after choosing, under Options >
# Audio/MIDI Settings, JACK with the server's system ports and the input unmuted (the wrapper
# mutes it at first against feedback loops). JUCE's stand-alone wrapper keeps its settings, as
# XML, in ~/.config/<app name>.settings.
write_jack_app_settings()
{
    mkdir -p "$(dirname "$1")"
    cat >"$1" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
}

# Closes the app's window ($2) as its close button does, with the window closer $3, and waits
# for the app ($1) to quit of itself; the wrapper saves the state and the device set-up on the
# way out. (SIGTERM would end it without saving anything; SIGINT saves the device set-up but
# not the state.)
close_app_window()
{
    "$3" close "$2"
    wait_for_exit "$1" 15 "the app" "when its window was closed"
}

# Waits at most $2 seconds for the process $1, which was asked to end, to end by itself, and
# collects its status; $3 names it and $4 says how it was asked, for the failures.
wait_for_exit()
{
    local pid=$1
    for _ in $(seq $(($2 * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "$3 did not stop $4"
    wait "$pid" || fail "$3 exited with status $? $4"
    forget_pid "$pid"
}
