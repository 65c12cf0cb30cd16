#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tamsel needs.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config dpkg-dev xz-utils
    # JUCE on Linux
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libpng-dev libjpeg-dev zlib1g-dev
    # the editor's sans-serif font, so renders match on every machine
    fonts-dejavu-core
    # the pitch shifter's FFT
    libfftw3-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # the standalone under test: virtual display, window manager, JACK server
    xvfb xauth openbox xdotool x11-utils imagemagick jackd2 jack-tools
    # where a stuck application stands, for a test that fails
    gdb
    # sanitizers and fuzzing
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if (( ${#missing[@]} )); then
    sudo_cmd=()
    (( EUID == 0 )) || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
