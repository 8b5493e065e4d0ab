#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need; only runs apt-get
# when something is missing. Pass extra package names to add them (e.g. clang for fuzzing).
set -euo pipefail

packages=(
    cmake ninja-build ccache g++ pkg-config git clang-format
    juce-modules-source
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libfreetype-dev libfontconfig1-dev zlib1g-dev libpng-dev libjpeg-dev
    libexpat1-dev
    libgtest-dev libbenchmark-dev liblo-dev
    valgrind
    xvfb xauth
    iproute2 util-linux
    xvfb xauth fonts-open-sans python3-pil
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Another build's install may hold dpkg's lock for a while; wait for it rather than fail.
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
