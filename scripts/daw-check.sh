#!/usr/bin/env bash
# Proves in real DAWs, in their default settings, that the station's moves reach them without
# harm and that automation plays back to the station, against the simulated station.
#
#   scripts/daw-check.sh [ardour] [qtractor]     both stages when none is named
#
# ardour: Ardour 7 from Debian on its Dummy audio backend, with the VST3. Four scenarios run
# headless in Ardour's Lua interpreter (ardour7-lua): round trip, station moves with the window
# never opened, playback and load. Headless Ardour 7.3 gives a plug-in no UI run loop, so there a
# station's touch cannot be recorded; what must hold is that the values arrive and nothing
# crashes. The fifth, gui, runs Ardour's GUI under Xvfb, driven through its OSC surface and its
# session and UI files, with the plug-in's window never opened (lanes in Touch, then in Manual),
# open during the touch, opened then destroyed, and two windows of which one is closed; with a
# window open the touch must be recorded.
#
# qtractor: Debian's Qtractor, built without VST3, with the LV2 build, under Xvfb on JACK's dummy
# backend, its transport driven and sampled through JACK, its sessions written and read here.
# With the plug-in's window never opened and open: the link with the saved target, a station
# value reaching the plug-in and Qtractor's lanes, a station touch recorded on armed lanes, the
# recorded lane played back to the station, the saved session reopened. Qtractor will not start
# its engine without an ALSA sequencer; where the machine has none, the kernel's dummy
# sequencer is loaded if it can be, or else a stand-in is preloaded (seq-stand-in.c).
#
# Each scenario runs inside its own private network namespace with its own station, each DAW
# step a fresh DAW process. Prints one PASS or FAIL line per check and a summary; exits 0 only if
# every check passed. Logs and sessions stay in build/daw-check.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="$repo_root/build"
work="$build_dir/daw-check"
lua_dir="$repo_root/scripts/daw-check"
station_sim="$build_dir/tools/station-sim/tessarune-station-sim"
bundle_name="TESSARUNE.vst3"

export DAW_LUA="$lua_dir"

# Ardour keeps its configuration and caches under HOME and the XDG folders: all in the work
# folder, so the machine's own Ardour setup is neither used nor touched. Not for the build,
# whose compiler cache lives there too.
use_work_home() {
    export HOME="$work/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
}

# Runs one Ardour process on a Lua script: run_ardour STEP SCRIPT.lua SESSION_DIR [VAR=VALUE...]
# Its facts go to STEP.facts, its output to STEP.out; a crash or a timeout is a fact too.
# A crash leaves every thread's stack in STEP.crash.txt, taken from its core dump, which goes.
run_ardour() {
    local step=$1 script=$2 session=$3; shift 3
    local status=0 cores="$work/cores-$step"
    rm -rf "$cores" && mkdir -p "$cores"
    (
        ulimit -c unlimited 2>/dev/null || true
        cd "$cores"
        env DAW_FACTS="$work/$step.facts" DAW_SESSION_DIR="$session" DAW_SESSION_NAME="$(basename "$session")" "$@" \
            timeout 180 ardour7-lua "$lua_dir/$script"
    ) >"$work/$step.out" 2>&1 || status=$?
    echo "exit $status" >>"$work/$step.facts"
    local core
    for core in "$cores"/core*; do
        [ -f "$core" ] || continue
        gdb -batch -ex "thread apply all bt 40" /usr/lib/ardour7/luasession "$core" >"$work/$step.crash.txt" 2>&1 || true
        echo "$step: exit $status; the stacks are in $work/$step.crash.txt"
    done
    rm -rf "$cores"
}

station_pid=""
start_station() {
    local name=$1; shift
    "$station_sim" --log "$work/$name-station.log" --no-stdin --duration 600 "$@" >"$work/$name-station.out" 2>&1 &
    station_pid=$!
    export DAW_STATION_LOG="$work/$name-station.log"
}

stop_station() {
    [ -n "$station_pid" ] || return 0
    kill "$station_pid" 2>/dev/null || true
    wait "$station_pid" 2>/dev/null || true
}

# The scenarios, run by the part below inside a private network namespace each.
if [ "${1:-}" = "--inside" ]; then
    scenario=$2
    use_work_home
    trap 'stop_station' EXIT
    case "$scenario" in
    roundtrip)
        run_ardour roundtrip-new session-new.lua "$work/roundtrip" DAW_TRACKS=1 DAW_REFERENCE=1
        # What a user would pick in the plug-in's window, written where Ardour keeps it.
        python3 "$lua_dir/state.py" set-targets "$work/roundtrip/roundtrip.ardour" "Tessarune=Bass:/track/2" \
            2>>"$work/roundtrip-new.out" || echo "state_edit failed" >>"$work/roundtrip-new.facts"
        rm -rf "$work/record" "$work/gui-base"
        cp -r "$work/roundtrip" "$work/record"
        cp -r "$work/roundtrip" "$work/gui-base"
        start_station roundtrip --targets "Kick=/track/1,Bass=/track/2"
        run_ardour roundtrip-play roundtrip-play.lua "$work/roundtrip"
        run_ardour roundtrip-reload roundtrip-reload.lua "$work/roundtrip"
        ;;
    record)
        cat >"$work/record-station.script" <<'EOF'
# Times count from the plug-in's link. The station places the object, then sends a value
# outside the touch, grabs the azimuth, moves it for two seconds, lets go and, once Ardour's
# lanes are in Manual, sends one more.
after 0.5 value /track/2/azim f 0
after 2.5 value /track/2/azim f 10
after 3.5 touch /track/2/azim 1
after 3.9 value /track/2/azim f 30
after 4.3 value /track/2/azim f 60
after 4.7 value /track/2/azim f -45.5
after 5.1 value /track/2/azim f 90
after 5.5 value /track/2/azim f 135.25
after 5.7 touch /track/2/azim 0
after 7 value /track/2/azim f -20
after 8 note end-of-moves
EOF
        start_station record --targets "Kick=/track/1,Bass=/track/2" --script "$work/record-station.script"
        run_ardour record record.lua "$work/record" DAW_SESSION_NAME=roundtrip
        ;;
    playback)
        start_station playback --targets "Kick=/track/1,Bass=/track/2"
        run_ardour playback playback.lua "$work/playback" DAW_SESSION_NAME=roundtrip
        ;;
    load)
        run_ardour load-new session-new.lua "$work/load" DAW_TRACKS=32
        targets=()
        for i in $(seq 1 32); do targets+=("$(printf 'T%02d' "$i")=Object $i:/track/$i"); done
        python3 "$lua_dir/state.py" set-targets "$work/load/load.ardour" "${targets[@]}" \
            2>>"$work/load-new.out" || echo "state_edit failed" >>"$work/load-new.facts"
        start_station load
        run_ardour load-roll load-roll.lua "$work/load"
        run_ardour load-reload load-reload.lua "$work/load"
        ;;
    qtractor)
        # Per window state, one Qtractor process records on a session written here, and a new one
        # replays the session the first saved, its azimuth lane set to play.
        for window in closed open; do
            record="$work/qtractor-record-$window" replay="$work/qtractor-replay-$window"
            rm -rf "$record" "$replay"
            mkdir -p "$record"
            python3 "$lua_dir/qtractor_session.py" new "$record/record.qtr" "Bass:/track/2"
            timeout 300 /usr/bin/python3 "$lua_dir/qtractor_drive.py" record "$window" "$work" "$record/record.qtr" \
                "$station_sim" "${DAW_SEQ_STAND_IN:-}" 2>>"$record.driver.out" || echo "exit driver-failed" >>"$record.facts"
            cp -r "$record" "$replay"
            mv "$replay/record.qtr" "$replay/replay.qtr"
            python3 "$lua_dir/qtractor_session.py" play "$replay/replay.qtr"
            timeout 300 /usr/bin/python3 "$lua_dir/qtractor_drive.py" replay "$window" "$work" "$replay/replay.qtr" \
                "$station_sim" "${DAW_SEQ_STAND_IN:-}" 2>>"$replay.driver.out" || echo "exit driver-failed" >>"$replay.facts"
        done
        ;;
    gui)
        # Ardour's GUI, one process per case, each on a fresh copy of the round-trip session, or
        # for two windows, of a session with the plug-in on two tracks.
        run_ardour gui-two-new session-new.lua "$work/gui-two-base" DAW_TRACKS=2
        python3 "$lua_dir/state.py" set-targets "$work/gui-two-base/gui-two-base.ardour" "T01=Kick:/track/1" "T02=Bass:/track/2" \
            2>>"$work/gui-two-new.out" || echo "state_edit failed" >>"$work/gui-two-new.facts"
        for case in never never-manual open destroyed two; do
            base=gui-base session=roundtrip.ardour
            [ "$case" != two ] || base=gui-two-base session=gui-two-base.ardour
            rm -rf "$work/gui-$case" "$work/gui-$case".* "$work/gui-$case"-station.*
            cp -r "$work/$base" "$work/gui-$case"
            python3 "$lua_dir/gui_session.py" "$case" "$work/gui-$case/$session"
            # The one setting away from Ardour's defaults: plug-in windows destroyed on close.
            if [ "$case" = destroyed ] || [ "$case" = two ]; then
                cat >"$XDG_CONFIG_HOME/ardour7/ui_config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <UI>
    <Option name="plugin-gui-behavior" value="PluginGUIDestroyAny"/>
  </UI>
</Ardour>
EOF
            fi
            timeout 300 python3 "$lua_dir/gui_drive.py" "$case" "$work" "$work/gui-$case/$session" "$station_sim" \
                2>>"$work/gui-$case.out" || echo "exit driver-failed" >>"$work/gui-$case.facts"
            rm -f "$XDG_CONFIG_HOME/ardour7/ui_config"
        done
        ;;
    *)
        echo "unknown scenario $scenario" >&2
        exit 2
        ;;
    esac
    exit 0
fi

stages=("$@")
[ "${#stages[@]}" -gt 0 ] || stages=(ardour qtractor)
for stage in "${stages[@]}"; do
    case "$stage" in
    ardour | qtractor) ;;
    *)
        echo "usage: $0 [ardour] [qtractor]" >&2
        exit 2
        ;;
    esac
done
wants() { [[ " ${stages[*]} " == *" $1 "* ]]; }

start=$(date +%s)
packages=(python3 xvfb xauth xdotool gdb)
targets=(tessarune-station-sim)
if wants ardour; then
    packages+=(ardour)
    targets+=(Tessarune_VST3)
fi
if wants qtractor; then
    packages+=(qtractor jackd2 python3-jack-client libasound2-dev gcc kmod x11-utils)
    targets+=(Tessarune_LV2)
fi
"$repo_root/scripts/install-deps.sh" "${packages[@]}"

echo "building ${targets[*]} in $build_dir"
[ -f "$build_dir/build.ninja" ] || cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARUNE_BUILD_TESTS=ON >/dev/null
nice cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}" >/dev/null

rm -rf "$work"
use_work_home
mkdir -p "$HOME"

if wants ardour; then
    mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7"
    cp -r "$build_dir/Tessarune_artefacts/RelWithDebInfo/VST3/$bundle_name" "$HOME/.vst3/"
    # Ardour trusts a scan cache only if it is strictly newer than the module, to the second;
    # a bundle copied a moment ago would be rescanned on every start otherwise.
    touch -d "@$(( $(date +%s) - 60 ))" "$HOME/.vst3/$bundle_name/Contents/x86_64-linux/TESSARUNE.so"

    # Ardour hides its Dummy backend unless told otherwise; its GUI starts that backend without
    # asking once it has been chosen before (the engine state below) and skips its first-run wizard
    # once it has run (.a7). Everything else stays as Ardour ships it, automation lanes in beat time
    # included.
    cat >"$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence"
               lru="1797166891"><MIDIDevices/></State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
    touch "$XDG_CONFIG_HOME/ardour7/.a7"

    # Ardour's own scanner loads the plug-in to index it, so it runs in the namespace too.
    echo "scanning the bundle with Ardour's VST3 scanner"
    scan_status=0
    LD_LIBRARY_PATH=/usr/lib/ardour7 "$repo_root/scripts/in-test-netns.sh" \
        /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/$bundle_name" >"$work/scan.out" 2>&1 || scan_status=$?
    echo "exit $scan_status" >"$work/scan.facts"

    for scenario in roundtrip record playback load gui; do
        echo "scenario $scenario: running Ardour"
        if [ "$scenario" = playback ]; then
            # Plays the lane the recording scenario left, in a copy, so that one stays as saved.
            rm -rf "$work/playback"
            [ ! -d "$work/record" ] || cp -r "$work/record" "$work/playback"
        fi
        "$repo_root/scripts/in-test-netns.sh" "$repo_root/scripts/daw-check.sh" --inside "$scenario" || true
        python3 "$lua_dir/check.py" "$scenario" "$work" | tee -a "$work/results.txt"
    done
fi

if wants qtractor; then
    # LV2 hosts read every entry of an LV2_PATH folder as a bundle: this one holds ours alone.
    mkdir -p "$work/lv2"
    cp -r "$build_dir/Tessarune_artefacts/RelWithDebInfo/LV2/TESSARUNE.lv2" "$work/lv2/"
    export LV2_PATH="$work/lv2"
    # Qtractor starts its engine only with an ALSA sequencer: the machine's, the kernel's dummy
    # one where it can be loaded, or else a stand-in of our own preloaded into Qtractor.
    if [ ! -c /dev/snd/seq ]; then
        modprobe snd-seq-dummy >/dev/null 2>&1 || true
    fi
    if [ -c /dev/snd/seq ]; then
        sequencer="the machine's own (/dev/snd/seq)"
    else
        sequencer="a stand-in preloaded into Qtractor (scripts/daw-check/seq-stand-in.c): no /dev/snd/seq, and snd-seq-dummy could not be loaded"
        gcc -O2 -Wall -shared -fPIC -Wl,--version-script="$lua_dir/seq-stand-in.map" -o "$work/seq-stand-in.so" \
            "$lua_dir/seq-stand-in.c" -lasound
        export DAW_SEQ_STAND_IN="$work/seq-stand-in.so"
    fi
    echo "ALSA sequencer for Qtractor: $sequencer"
    echo "sequencer $sequencer" >"$work/qtractor-sequencer.facts"
    echo "scenario qtractor: running Qtractor"
    "$repo_root/scripts/in-test-netns.sh" "$repo_root/scripts/daw-check.sh" --inside qtractor || true
    python3 "$lua_dir/check.py" qtractor "$work" | tee -a "$work/results.txt"
fi

passed=$(grep -c '^PASS' "$work/results.txt" || true)
failed=$(grep -c '^FAIL' "$work/results.txt" || true)
echo "daw-check took $(( $(date +%s) - start )) s; logs and sessions in $work"
echo "daw-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
