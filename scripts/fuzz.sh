#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs one of them for the given number of seconds.
#
#   scripts/fuzz.sh [SECONDS] [TARGET]
#
# SECONDS defaults to 60 and TARGET to osc_input_stream. The seeds in fuzz/corpus/TARGET are
# only read; inputs that the run adds go to BUILD/corpus/TARGET, and a crashing input is
# written to BUILD/crash-*. BUILD is build-fuzz, or $TESSARUNE_FUZZ_BUILD_DIR.
# The fuzz targets send nothing over the network.
set -euo pipefail

seconds="${1:-60}"
target="${2:-osc_input_stream}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSARUNE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

missing=()
for package in clang libclang-rt-14-dev; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
    echo "$build was configured with another compiler; remove it or set TESSARUNE_FUZZ_BUILD_DIR" >&2
    exit 2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DTESSARUNE_BUILD_FUZZ=ON \
    -DTESSARUNE_BUILD_TESTS=OFF
cmake --build "$build" --target "tessarune_fuzz_$target"

mkdir -p "$build/corpus/$target"
cd "$build"

dictionary=()
if [ -f "$root/fuzz/$target.dict" ]; then
    dictionary=("-dict=$root/fuzz/$target.dict")
fi

exec "$build/fuzz/tessarune_fuzz_$target" \
    -max_total_time="$seconds" \
    -max_len=65535 \
    -print_final_stats=1 \
    "${dictionary[@]}" \
    "$build/corpus/$target" \
    "$root/fuzz/corpus/$target"
