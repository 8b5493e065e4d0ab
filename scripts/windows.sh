#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 and the headless host with mingw-w64, then proves them under
# Wine inside the private network namespace: identity, parameters and bit-identical audio, a link
# with the Linux station simulator found by broadcast, and the editor on a virtual display.
# Exits 0 only when every check passes.
#
#   scripts/windows.sh            install, build, check
#   scripts/windows.sh --build    install and build only
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="$repo_root/build-windows"
linux_build_dir="$repo_root/build"
deps_dir="$build_dir/deps"
prefix="$deps_dir/prefix"
toolchain="$repo_root/cmake/MinGWToolchain.cmake"
triplet=x86_64-w64-mingw32

#===============================================================================
# Debian packages, and a source entry so that apt-get source finds libpng, libjpeg-turbo and expat.
install_packages() {
    "$repo_root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
        wine wine64 xvfb xauth dpkg-dev tcpdump

    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        echo "adding source entries next to the binary ones"
        local list=/etc/apt/sources.list.d/debian.sources
        if [ -f "$list" ]; then
            sed 's/^Types: deb$/Types: deb-src/' "$list" >/etc/apt/sources.list.d/tessarune-deb-src.sources
        else
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/tessarune-deb-src.list
        fi
        apt-get update -qq
    fi
}

# Unpacks Debian's source package into $deps_dir/src/NAME, patches applied. The newest version
# listed comes first; an older one is taken when a mirror lacks it.
fetch_source() {
    local package=$1
    local target="$deps_dir/src/$package"
    [ -d "$target" ] && return 0

    local download="$deps_dir/download/$package"
    rm -rf "$download"
    mkdir -p "$download" "$deps_dir/src"
    local version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
        if (cd "$download" && apt-get source --download-only -qq "$package=$version" >/dev/null 2>&1); then
            dpkg-source --no-check -x "$download"/*.dsc "$target" >/dev/null
            echo "source: $package $version"
            return 0
        fi
        rm -f "$download"/*
    done
    echo "windows: cannot fetch the source package $package" >&2
    return 1
}

# Static libpng, libjpeg and expat for Windows; rebuilt only when the prefix lacks them.
build_image_libraries() {
    local stamp="$prefix/.complete-with-expat"
    [ -f "$stamp" ] && return 0

    fetch_source libpng1.6
    fetch_source libjpeg-turbo
    fetch_source expat
    rm -rf "$prefix"

    # The saved state's XML parser; the plug-in defines XML_STATIC to link it statically.
    cmake -S "$deps_dir/src/expat/expat" -B "$deps_dir/build/expat" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSARUNE_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
        -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
        -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF >/dev/null
    # Debian's security patches test "#if XML_DTD == 1", as its own build defines it; expat's
    # CMake defines it empty.
    sed -i 's|^#define XML_DTD$|#define XML_DTD 1|' "$deps_dir/build/expat/expat_config.h"
    grep -q '^#define XML_DTD 1$' "$deps_dir/build/expat/expat_config.h"
    cmake --build "$deps_dir/build/expat" -j "$jobs" >/dev/null
    cmake --install "$deps_dir/build/expat" >/dev/null

    cmake -S "$deps_dir/src/libpng1.6" -B "$deps_dir/build/libpng" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSARUNE_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >/dev/null
    cmake --build "$deps_dir/build/libpng" -j "$jobs" >/dev/null
    cmake --install "$deps_dir/build/libpng" >/dev/null

    # The SIMD code would need nasm; JUCE only decodes the odd JPEG.
    cmake -S "$deps_dir/src/libjpeg-turbo" -B "$deps_dir/build/libjpeg" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSARUNE_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF >/dev/null
    cmake --build "$deps_dir/build/libjpeg" -j "$jobs" >/dev/null
    cmake --install "$deps_dir/build/libjpeg" >/dev/null

    # JUCE compiles its JPEG reader with JPEG_INTERNALS, which needs this private header.
    cp "$deps_dir/src/libjpeg-turbo/jpegint.h" "$prefix/include/"
    # JUCE includes jpeglib.h inside a namespace after <windows.h> and then uses that namespace's
    # boolean, which the Windows jconfig.h leaves out once rpcndr.h has declared its own. Both are
    # unsigned char, so declaring it always is harmless.
    sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* always, see scripts/windows.sh */|' "$prefix/include/jconfig.h"
    grep -q 'always, see scripts/windows.sh' "$prefix/include/jconfig.h"

    touch "$stamp"
}

# Release: without debug information the DLL is a sixth of the size (13 MB) and builds faster.
build_windows() {
    build_image_libraries
    configure_and_build "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSARUNE_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release
}

#===============================================================================
# The checks, run inside the private network namespace by the part at the end.
failures=0
pass() { echo "   ok: $*"; }
fail() { echo "   FAILED: $*"; failures=$((failures + 1)); }

# Exact line present in a file (Windows programs end lines with CR LF; the logs have it removed).
expect_line() {
    local file=$1 line=$2
    if grep -Fxq -- "$line" "$file"; then pass "$line"; else fail "no line \"$line\" in $file"; fi
}

wine_path() { winepath -w "$1" 2>/dev/null; }

# Runs a Windows program, its output (CR removed) into a log file; returns its exit code.
run_windows() {
    local log=$1; shift
    local status=0
    timeout 180 wine "$@" 2>"$log.stderr" | tr -d '\r' >"$log" || status=$?
    return "$status"
}

start_display() {
    local display_file="$build_dir/xvfb.display"
    rm -f "$display_file"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    export DISPLAY=":$(cat "$display_file")"
}

check_info() {
    echo "== tessarune-host.exe info on the plug-in DLL, stereo"
    local log="$build_dir/check-info.log"
    local status=0
    run_windows "$log" "$host_exe" info "$(wine_path "$dll")" --layout stereo || status=$?
    if [ "$status" -eq 0 ]; then pass "exit code 0"; else fail "info exited with $status (see $log)"; fi

    local line
    for line in "format: VST3" "name: TESSARUNE" "vendor: VORKALINDE" "version: 1.1.1" \
        "category: Fx|External|Network|NoOfflineProcess|Spatial|Stereo|Surround|Tools|Up-Downmix" \
        "instrument: no" "midi: in=no out=no" "programs: 0" "parameters: 15" \
        "latency: 0 samples" \
        "audio: bit-identical (12 blocks, 2 channels)" \
        "audio bypassed: bit-identical (12 blocks, 2 channels)"; do
        expect_line "$log" "$line"
    done

    # The fourteen in host order, then the wrapper's bypass.
    local index=0 id
    for id in gain azim elev dist x y z mute custom1 custom2 custom3 custom4 custom5 custom6 byps; do
        if grep -q "^param $index $id \".*automatable" "$log"; then
            pass "param $index $id"
        else
            fail "no automatable parameter $index \"$id\" in $log"
        fi
        index=$((index + 1))
    done
}

# What "/plugin/connect" datagrams were sent to: the capture sees each one's destination, so
# a send to 0.0.0.0, which Linux delivers to 127.0.0.1, cannot pass for a broadcast.
start_capture() {
    capture="$build_dir/check-demo.pcap"
    local capture_log="$build_dir/check-demo.tcpdump"
    rm -f "$capture" "$capture_log"
    # The payload starts with the OSC address "/plugin/connect" and its terminating zero.
    tcpdump -i any -n -U -w "$capture" \
        'udp dst port 29176 and udp[8:4] = 0x2f706c75 and udp[12:4] = 0x67696e2f and udp[16:4] = 0x636f6e6e and udp[20:4] = 0x65637400' \
        2>"$capture_log" &
    tcpdump_pid=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$capture_log" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "   tcpdump did not start: $(cat "$capture_log")"
}

check_demo() {
    echo "== demo against the Linux station simulator"
    local station_log="$build_dir/check-demo-station.log"
    local host_log="$build_dir/check-demo-host.log"
    local script="$build_dir/check-demo-station.script"
    cat >"$script" <<'SCRIPT'
after 2 touch /track/2/azim 1
after 2.5 value /track/2/azim f 120
after 3 touch /track/2/azim 0
SCRIPT

    start_capture
    rm -f "$station_log"
    "$linux_build_dir/tools/station-sim/tessarune-station-sim" --targets "Kick=/track/1,Bass=/track/2" \
        --script "$script" --log "$station_log" --duration 60 --no-stdin &
    local station_pid=$!
    for _ in $(seq 100); do
        grep -q "station listening" "$station_log" 2>/dev/null && break
        sleep 0.1
    done

    local status=0
    run_windows "$host_log" "$host_exe" demo "$(wine_path "$dll")" --target /track/2 --target-name Bass \
        --duration 5 --link-timeout 30 --station-log "$(wine_path "$station_log")" || status=$?
    kill "$station_pid" 2>/dev/null || true
    wait "$station_pid" 2>/dev/null || true
    sleep 0.5
    kill "$tcpdump_pid" 2>/dev/null || true
    wait "$tcpdump_pid" 2>/dev/null || true

    if [ "$status" -eq 0 ]; then pass "exit code 0"; else fail "demo exited with $status (see $host_log)"; fi

    # The station answers the latest of the plug-in's requests, which may be the one that came
    # over loopback; where the broadcasts went is checked below.
    local linked
    linked=$(grep -o 'link: the station says "linked plug-in a1 at [0-9.:]*"' "$host_log" || true)
    if [ -n "$linked" ]; then pass "$linked"; else fail "no link in $host_log"; fi

    local destinations
    destinations=$(tcpdump -r "$capture" -n 2>/dev/null | sed -n 's/.* > \([0-9.]*\)\.29176: UDP.*/\1/p' | sort | uniq -c | awk '{ print $2 " (" $1 "x)" }' | paste -sd ' ')
    echo "   /plugin/connect destinations: ${destinations:-none}"
    if [[ " $destinations " == *" 10.77.0.255 ("* ]]; then
        pass "/plugin/connect sent to the test subnet's broadcast address 10.77.0.255"
    else
        fail "no /plugin/connect sent to 10.77.0.255"
    fi
    if [[ " $destinations " == *" 0.0.0.0 ("* || " $destinations " == *" 127.0.0.1 ("* ]]; then
        fail "/plugin/connect sent to 0.0.0.0 or 127.0.0.1"
    else
        pass "no /plugin/connect sent to 0.0.0.0 or 127.0.0.1"
    fi

    if grep -q ' <- [0-9.:]* /plugin/a1/target ,s "/track/2"' "$station_log"; then
        pass "the station heard the target /track/2 announced"
    else
        fail "no /plugin/a1/target \"/track/2\" in $station_log"
    fi

    local automation
    automation=$(grep -c ' <- [0-9.:]* /plugin/a1/track/2/gain ,f ' "$station_log" || true)
    if [ "$automation" -ge 10 ]; then
        pass "$automation gain automation messages reached the station"
    else
        fail "only $automation gain automation messages reached the station"
    fi

    # As on Linux: the station grabs the azimuth, so x, y and z open with it, then all close.
    local gestures expected_gestures="begin x,begin y,begin z,begin azim,end x,end y,end z,end azim"
    gestures=$(sed -n 's/^+[0-9.]*s gesture \(.*\)$/\1/p' "$host_log" | paste -sd ',')
    if [ "$gestures" = "$expected_gestures" ]; then
        pass "the station's touch reached the host as gestures: $gestures"
    else
        fail "the host saw the gestures \"$gestures\", not \"$expected_gestures\""
    fi
    if grep -q '^+[0-9.]*s host calls on a foreign thread: 0$' "$host_log"; then
        pass "every host call on the host's own thread"
    else
        fail "host calls on a foreign thread in $host_log"
    fi
}

check_screenshot() {
    echo "== editor screenshot (no station: the status shows not linked)"
    local picture="$build_dir/check-editor.png"
    local log="$build_dir/check-screenshot.log"
    rm -f "$picture"
    local status=0
    run_windows "$log" "$host_exe" screenshot "$(wine_path "$dll")" "$(wine_path "$picture")" --wait-link 1.5 || status=$?
    if [ "$status" -eq 0 ]; then pass "exit code 0"; else fail "screenshot exited with $status (see $log)"; fi
    if grep -q '^screenshot: .* (400 x 672, taken from the screen)$' "$log"; then
        pass "400 x 672, taken from the screen"
    else
        fail "not a 400 x 672 picture taken from the screen: $(cat "$log")"
    fi

    # The same pixels as the Linux host test looks at.
    # Debian's Python, which has python3-pil, whatever python3 comes first in PATH.
    if [ -f "$picture" ] && /usr/bin/python3 - "$picture" <<'PY'; then pass "status dot red, background at three places, more than 100 colours"; else fail "the picture is not the editor's (see $picture)"; fi
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
ok = image.size == (400, 672)
ok = ok and image.getpixel((33, 77)) == (255, 0, 0)
for place in ((8, 640), (395, 668), (352, 634)):
    ok = ok and all(abs(channel - 0x35) <= 3 for channel in image.getpixel(place))
colours = {image.getpixel((x, y)) for y in range(0, 672, 2) for x in range(0, 400, 2)}
ok = ok and len(colours) > 100
print("   picture: size %s, dot %s, %d colours" % (image.size, image.getpixel((33, 77)), len(colours)))
sys.exit(0 if ok else 1)
PY
}

# The DLL and the host must import only DLLs that Windows itself has: those of a fresh prefix's
# system32, where no MinGW runtime lives.
check_imports() {
    echo "== imports of the bundle and the host (objdump -p)"
    local system_dlls
    system_dlls=$(ls "$WINEPREFIX/drive_c/windows/system32" | tr '[:upper:]' '[:lower:]')
    local binary name
    for binary in "$dll" "$host_exe"; do
        local imports
        imports=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\tDLL Name: //p' | sort -uf)
        echo "   $(basename "$binary"): $(echo "$imports" | paste -sd ' ')"
        local foreign=()
        while read -r name; do
            [ -n "$name" ] || continue
            if [[ "$name" == lib*.dll ]] || ! grep -Fxq -- "${name,,}" <<<"$system_dlls"; then
                foreign+=("$name")
            fi
        done <<<"$imports"
        if [ "${#foreign[@]}" -eq 0 ] && [ -n "$imports" ]; then
            pass "$(basename "$binary") imports only system DLLs"
        else
            fail "$(basename "$binary") imports ${foreign[*]:-nothing}"
        fi
    done
}

run_checks() {
    start_display
    export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT

    echo "== a fresh Wine prefix"
    local begin=$(date +%s)
    rm -rf "$WINEPREFIX"
    if wineboot --init >/dev/null 2>&1 && wineserver -w; then
        pass "created in $(( $(date +%s) - begin )) s"
    else
        fail "wineboot failed"
        return
    fi

    # JUCE 7.0.5: the Windows VST3 hosting opens only the DLL inside the bundle, not the bundle.
    dll="$build_dir/Tessarune_artefacts/Release/VST3/TESSARUNE.vst3/Contents/x86_64-win/TESSARUNE.vst3"
    host_exe="$build_dir/tools/host/tessarune-host.exe"
    check_imports
    check_info
    check_demo
    check_screenshot

    echo
    if [ "$failures" -eq 0 ]; then
        echo "windows: every check passed"
    else
        echo "windows: $failures checks failed"
        exit 1
    fi
}

if [ "${1:-}" = "--checks" ]; then
    run_checks
    exit 0
fi

#===============================================================================
install_packages
start=$(date +%s)
build_windows
echo "windows: built in $(( $(date +%s) - start )) s"
[ "${1:-}" = "--build" ] && exit 0

# The simulated station is a Linux program, from the Linux build.
cmake -S "$repo_root" -B "$linux_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARUNE_BUILD_TESTS=ON >/dev/null
cmake --build "$linux_build_dir" -j "$jobs" --target tessarune-station-sim >/dev/null
"$repo_root/scripts/in-test-netns.sh" "$repo_root/scripts/windows.sh" --checks
echo "windows: stage took $(( $(date +%s) - start )) s"
