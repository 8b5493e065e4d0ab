#!/usr/bin/env bash
# Builds the plug-in, installs it into ~/.vst3 and shows it working against the simulated
# station: the headless host loads the installed bundle, the station links it, the host picks a
# target and automates gain and azimuth on its audio thread, and the station's user moves values
# and grabs the azimuth. Everything live runs inside a private network namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="$repo_root/build"
bundle="$HOME/.vst3/TESSARUNE.vst3"
duration=10

# The live part, run by the part below inside the private namespace.
if [ "${1:-}" = "--live" ]; then
    host="$build_dir/tools/host/tessarune-host"
    station_log="$build_dir/demo-station.log"
    host_log="$build_dir/demo-host.log"
    script="$build_dir/demo-station.script"

    cat >"$script" <<'EOF'
# The station's user at work; "after" counts from the moment the plug-in links.
after 2 value /track/2/dist f 3
after 3 touch /track/2/azim 1
after 3.5 value /track/2/azim f 120
after 4 value /track/2/azim f 150
after 4.5 touch /track/2/azim 0
after 5.5 value /track/2/mute f 1
after 6.5 value /track/2/mute f 0
after 7 value /track/1/gain f -20
EOF

    "$build_dir/tools/station-sim/tessarune-station-sim" --targets "Kick=/track/1,Bass=/track/2" \
        --script "$script" --log "$station_log" --duration $((duration + 10)) --no-stdin &
    station_pid=$!
    trap 'kill "$station_pid" 2>/dev/null || true' EXIT

    echo
    echo "== tessarune-host demo: picks \"Bass\" /track/2, automates gain and azimuth for $duration s"
    status=0
    "$host" demo "$bundle" --target /track/2 --target-name Bass --duration "$duration" \
        --station-log "$station_log" | tee "$host_log" | grep -v '^timing: ' || status=$?

    # The editor is pictured linked to the same station, which is still running.
    if command -v xvfb-run >/dev/null; then
        echo
        echo "== editor screenshot"
        picture="$build_dir/demo-editor.png"
        rm -f "$picture"
        shot_status=0
        xvfb-run -a -s "-screen 0 1280x800x24" "$host" screenshot "$bundle" "$picture" \
            --target /track/2 --target-name Bass --wait-link 3 || shot_status=$?
        if [ -f "$picture" ]; then
            echo "   saved $picture"
        elif [ "$shot_status" -ne 0 ]; then
            echo "   no picture taken (exit code $shot_status)"
        fi
    fi

    kill "$station_pid" 2>/dev/null || true
    wait "$station_pid" 2>/dev/null || true

    echo
    echo "== the station's log (pings, pongs and the host's automation stream left out; full log: $station_log)"
    # Keep the handshake, the station's own sends and what the plug-in sent back within 5 ms
    # of each of them, which is its echo of the station's values.
    awk '
        { t = substr($2, 2, length($2) - 2) + 0 }
        / \/ping | \/pong / { next }
        / -> / || / -- / { print; last_sent = t; next }
        / <- / && (t - last_sent <= 0.005 || / \/target | \/plugin\/connect /) { print; next }
        / <- / { automation++ }
        / !! / { print }
        END { printf "   (%d datagrams of the host'"'"'s automation left out)\n", automation }
    ' "$station_log"

    echo
    echo "== timings (from the station's log, millisecond resolution)"
    grep '^timing: ' "$host_log" | sed 's/^timing: /   /'

    exit "$status"
fi

"$repo_root/scripts/install-deps.sh"
echo "building in $build_dir (the first build takes a few minutes)"
configure_and_build "$build_dir" -DTESSARUNE_BUILD_TESTS=ON >/dev/null

mkdir -p "$HOME/.vst3"
rm -rf "$bundle"
cp -r "$build_dir/Tessarune_artefacts/RelWithDebInfo/VST3/TESSARUNE.vst3" "$HOME/.vst3/"
echo "built and installed $bundle"

"$repo_root/scripts/in-test-netns.sh" "$repo_root/scripts/demo.sh" --live
