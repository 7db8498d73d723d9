#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Velquist need.
# Safe to run again: packages already present are left as they are.
# Usage: scripts/install-deps.sh [--quiet]   (--quiet: say nothing when nothing is missing)
set -euo pipefail

quiet=0
[ "${1:-}" = "--quiet" ] && quiet=1

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source juce-tools lv2-dev
    libasound2-dev libjack-jackd2-dev
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libgl-dev libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev libvorbis-dev libogg-dev libfftw3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    xvfb xauth imagemagick xdotool desktop-file-utils procps
    lilv-utils liblilv-dev x42-plugins jackd2 jalv sox sndfile-programs ardour
    fluidsynth musescore-general-soundfont
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    [ "$quiet" -eq 1 ] || echo "install-deps: everything is installed"
    exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time scheduling; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}"
