#!/usr/bin/env bash
# Builds the benchmarks and runs them inside the private test network namespace, each
# reporting its figures beside a plain baseline measured in the same run.
#
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh scaling [ARGS]  one of: osc_decode, parameter_traffic, saved_state, scaling
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="$repo_root/build-bench"
configure_and_build "$build_dir" -DTESSARUNE_BUILD_TESTS=ON -DTESSARUNE_BUILD_BENCH=ON

run() {
    local name=$1; shift
    echo "== tessarune_bench_$name"
    "$repo_root/scripts/in-test-netns.sh" "$build_dir/bench/tessarune_bench_$name" "$@"
}

if [ "$#" -gt 0 ]; then
    run "$@"
else
    run osc_decode
    run parameter_traffic
    run saved_state
    run scaling
fi
