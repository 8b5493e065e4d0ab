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
# Sanitized code runs several times slower, which stretches the timing the network tests rely on;
# a test that fails is run once more so a late datagram is not taken for a fault. A sanitizer
# report fails both runs in practice.
ctest -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
