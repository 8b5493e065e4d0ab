#!/usr/bin/env bash
# Builds the benchmarks and runs them inside the private test network namespace, each
# reporting its figures beside a plain baseline measured in the same run.
#
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh scaling [ARGS]  one of: osc_decode, parameter_traffic, saved_state, scaling
#   scripts/bench.sh change_cost     instructions per parameter change on the audio thread
#   scripts/bench.sh change_cost --editor   the same with the plug-in's window open on a private
#                                    Xvfb, processing on a thread of its own as a DAW's audio thread
# TESSARUNE_BENCH_BUILD_DIR picks another build folder (default build-bench); for change_cost,
# TESSARUNE_BENCH_BUNDLE another VST3 bundle (an older build's, say) measured with this build's host.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="${TESSARUNE_BENCH_BUILD_DIR:-$repo_root/build-bench}"
[ "${1:-}" = "--change-cost-live" ] || configure_and_build "$build_dir" -DTESSARUNE_BUILD_TESTS=ON -DTESSARUNE_BUILD_BENCH=ON

run() {
    local name=$1; shift
    echo "== tessarune_bench_$name"
    "$repo_root/scripts/in-test-netns.sh" "$build_dir/bench/tessarune_bench_$name" "$@"
}

# Counts, under callgrind, what one parameter change costs the thread that calls process, through
# JUCE's real VST3 wrapper, linked and targeted so that each change goes the whole way.
if [ "${1:-}" = "--change-cost-live" ]; then
    editor=never
    out="$build_dir/change-cost"
    if [ "${2:-}" = "--editor" ]; then
        editor=open
        out="$build_dir/change-cost-editor"
    fi
    rm -rf "$out" && mkdir -p "$out"
    "$build_dir/tools/station-sim/tessarune-station-sim" --targets "Kick=/track/1" --log "$out/station.log" \
        --duration 600 --no-stdin &
    station_pid=$!
    trap 'kill "$station_pid" 2>/dev/null || true' EXIT
    display=()
    [ "$editor" = open ] && display=(xvfb-run -a)
    "${display[@]}" valgrind --tool=callgrind --instr-atstart=yes --separate-threads=yes \
        --callgrind-out-file="$out/callgrind.%p" \
        "$build_dir/tools/host/tessarune-host" cost \
        "${TESSARUNE_BENCH_BUNDLE:-$build_dir/Tessarune_artefacts/RelWithDebInfo/VST3/TESSARUNE.vst3}" \
        --station-log "$out/station.log" --target /track/1 --changes 200 --editor "$editor" >"$out/host.log" 2>"$out/valgrind.log"
    # The dumps of the thread that called process: the host's main thread (thread 1), or with the
    # window open the host's own audio thread, whose dumps name its run function.
    if [ "$editor" = open ]; then
        dumps=$(grep -l "CostAudioThread::run" $(grep -l "^desc: Trigger: Client Request" "$out"/callgrind.*))
    else
        dumps=$(grep -l "^desc: Trigger: Client Request" "$out"/callgrind.*-01)
    fi
    python3 "$repo_root/bench/change_cost.py" "$repo_root" $dumps
    exit 0
fi

if [ "$#" -gt 0 ] && [ "$1" = change_cost ]; then
    "$repo_root/scripts/install-deps.sh" valgrind
    "$repo_root/scripts/in-test-netns.sh" "$repo_root/scripts/bench.sh" --change-cost-live "${2:-}"
elif [ "$#" -gt 0 ]; then
    run "$@"
else
    run osc_decode
    run parameter_traffic
    run saved_state
    run scaling
fi
