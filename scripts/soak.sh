#!/usr/bin/env bash
# Builds the soak test and runs it for MINUTES minutes inside the private network namespace,
# under Xvfb when it is there so the editor can open and close. Extra arguments go to
# tessarune-soak (e.g. --instances 8 --seed 42). The station's log is kept in build/soak-station.log.
#   scripts/soak.sh MINUTES [OPTIONS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$#" -lt 1 ]; then
    echo "usage: $0 MINUTES [tessarune-soak options...]" >&2
    exit 2
fi
minutes=$1
shift

"$repo_root/scripts/install-deps.sh"

build_dir="$repo_root/build"
cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARUNE_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" -j "$jobs" --target tessarune-soak

bundle="$build_dir/Tessarune_artefacts/RelWithDebInfo/VST3/TESSARUNE.vst3"
soak=("$build_dir/tools/soak/tessarune-soak" "$bundle" --minutes "$minutes"
      --station-log "$build_dir/soak-station.log" "$@")

if command -v xvfb-run >/dev/null; then
    exec "$repo_root/scripts/in-test-netns.sh" xvfb-run -a -s "-screen 0 1280x1024x24" "${soak[@]}"
fi

echo "xvfb-run not found: running without a display, so the editor is not opened" >&2
exec "$repo_root/scripts/in-test-netns.sh" "${soak[@]}"
