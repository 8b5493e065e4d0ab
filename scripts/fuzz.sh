#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs one of them for the given number of seconds.
#
#   scripts/fuzz.sh [SECONDS] [TARGET|all]
#
# SECONDS defaults to 60 and TARGET to osc_input_stream; "all" runs every target for SECONDS
# each, one after the other, and fails at the first finding. The seeds in fuzz/corpus/TARGET are
# only read; inputs that the run adds go to BUILD/corpus/TARGET, and a crashing input is
# written to BUILD/crash-*. BUILD is build-fuzz, or $TESSARUNE_FUZZ_BUILD_DIR.
# The fuzz targets send nothing, but they construct the processor, so they run inside the
# private network namespace like everything else that does.
set -euo pipefail

seconds="${1:-60}"
target="${2:-osc_input_stream}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSARUNE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev

if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
    echo "$build was configured with another compiler; remove it or set TESSARUNE_FUZZ_BUILD_DIR" >&2
    exit 2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DTESSARUNE_BUILD_FUZZ=ON \
    -DTESSARUNE_BUILD_TESTS=OFF
if [ "$target" = all ]; then
    targets=(osc_input_stream saved_state station_message)
else
    targets=("$target")
fi

for t in "${targets[@]}"; do
    cmake --build "$build" --target "tessarune_fuzz_$t"
done

for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    dictionary=()
    if [ -f "$root/fuzz/$t.dict" ]; then
        dictionary=("-dict=$root/fuzz/$t.dict")
    fi

    echo "fuzzing $t for $seconds s"
    (cd "$build" && "$root/scripts/in-test-netns.sh" "$build/fuzz/tessarune_fuzz_$t" \
        -max_total_time="$seconds" \
        -max_len=65535 \
        -print_final_stats=1 \
        "${dictionary[@]}" \
        "$build/corpus/$t" \
        "$root/fuzz/corpus/$t")
done
