#!/usr/bin/env bash
# Builds the tests with a sanitizer and runs them all, each in its own private network namespace.
#   scripts/sanitize.sh asan   # AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh tsan   # ThreadSanitizer
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

kind=${1:-}
case "$kind" in
    asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" ;;
    tsan) flags="-fsanitize=thread" ;;
    *) echo "usage: $0 asan|tsan" >&2; exit 2 ;;
esac

"$repo_root/scripts/install-deps.sh"

build_dir="$repo_root/build-$kind"
configure_and_build "$build_dir" -DTESSARUNE_BUILD_TESTS=ON \
    "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" "-DCMAKE_MODULE_LINKER_FLAGS=$flags"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo_root/scripts/tsan.supp"
export LSAN_OPTIONS="suppressions=$repo_root/scripts/lsan.supp"

cd "$build_dir"
# Sanitized code runs several times slower. These tests assert wall-clock timings (a broadcast
# about one second after construction, pings a second apart, a drop between 5 and 6 s after the
# last pong, a receiver or instance gone within a second) or drive the headless host and the
# simulated station in real time, so one of them that fails is run once more. Every other test
# runs once: an intermittent ordering fault must not hide behind a second try.
timing_bound='StationLink\.(BroadcastsTheReceivePortAboutOneSecond|AnswerLinksSendsTargetThenPings|SilentStationIsDropped)|StationLinkLifetime\.|OSCReceiverWithRemoteIPTest\.DisconnectStopsReading|HostWithStation\.'
ctest -j "$jobs" --output-on-failure --timeout 600 -E "$timing_bound"
ctest -j "$jobs" --output-on-failure --timeout 600 -R "$timing_bound" --repeat until-pass:2
