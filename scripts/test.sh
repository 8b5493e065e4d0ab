#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, each inside a private
# network namespace of its own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh"
"$repo_root/scripts/check-format.sh"

build_dir="$repo_root/build"
start=$(date +%s)
configure_and_build "$build_dir" -DTESSARUNE_BUILD_TESTS=ON
echo "build took $(( $(date +%s) - start )) s"

cd "$build_dir"
ctest -j "$jobs" --output-on-failure --timeout 300
