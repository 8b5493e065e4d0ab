#!/usr/bin/env bash
# Builds the plug-in, installs it into ~/.vst3 and shows it working: the headless host loads
# the installed bundle inside a private network namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh"

build_dir="$repo_root/build"
configure_and_build "$build_dir" -DTESSARUNE_BUILD_TESTS=ON

bundle="$build_dir/Tessarune_artefacts/RelWithDebInfo/VST3/TESSARUNE.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/TESSARUNE.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "installed $HOME/.vst3/TESSARUNE.vst3"

"$repo_root/scripts/in-test-netns.sh" "$build_dir/tools/host/tessarune-host" info "$HOME/.vst3/TESSARUNE.vst3"
