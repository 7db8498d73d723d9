#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need: MinGW-w64, Wine, a
# virtual display, and the static libraries that Debian has no MinGW package of (libpng and
# libjpeg-turbo, built from Debian's own source packages; GoogleTest from libgtest-dev's
# sources) in PREFIX. Safe to run again: what is there already is left as it is.
# Usage: scripts/install-windows-deps.sh [PREFIX]   (default: build-windows/deps)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(mkdir -p "${1:-$repo/build-windows/deps}" && cd "${1:-$repo/build-windows/deps}" && pwd)"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"

"$repo/scripts/install-deps.sh"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev wine wine64 xvfb xauth imagemagick sox dpkg-dev libgtest-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    echo "install-windows-deps: installed ${missing[*]}"
fi

# apt-get source needs deb-src entries: the same archives and suites as the binary ones.
ensure_source_entries() {
    local system=/etc/apt/sources.list.d/debian.sources
    local ours=/etc/apt/sources.list.d/velquist-deb-src.sources
    if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    if [ -f "$system" ]; then
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 out = ""; binary = 0
                 for (i = 1; i <= NF; i++)
                     if ($i ~ /^Types:/) { if ($i ~ /[ \t]deb([ \t]|$)/) binary = 1; out = out "Types: deb-src\n" }
                     else out = out $i "\n"
                 if (binary) printf "%s\n", out
             }' "$system" | "${sudo_cmd[@]}" tee "$ours" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        # The one-line format of older installations.
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo_cmd[@]}" tee "${ours%.sources}.list" >/dev/null
    else
        echo "install-windows-deps: no apt sources to take the archives from" >&2
        exit 1
    fi
    "${sudo_cmd[@]}" apt-get update -qq
}

# Unpacks the newest version of a source package that the archives still serve (an index can
# list a version whose files a mirror no longer has).
fetch_source() {
    local package=$1 folder=$2
    mkdir -p "$folder"
    if ls -d "$folder/$package"-*/ >/dev/null 2>&1; then
        ls -d "$folder/$package"-*/ | head -n 1
        return
    fi
    local versions
    versions=$(apt-cache madison "$package" | awk -F'|' '$3 ~ /Sources/ { gsub(/ /, "", $2); print $2 }' | sort -u -V -r)
    for version in $versions; do
        if (cd "$folder" && apt-get source -qq "$package=$version" >"$folder.log" 2>&1); then
            ls -d "$folder/$package"-*/ | head -n 1
            return
        fi
        echo "install-windows-deps: $package $version could not be fetched (see $folder.log), trying the next" >&2
        rm -rf "${folder:?}"/*
    done
    echo "install-windows-deps: no source of $package could be fetched" >&2
    exit 1
}

cross_cmake() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELQUIST_WINDOWS_DEPS="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)" >/dev/null
    cmake --install "$build" >/dev/null
}

work="$prefix/work"

if [ ! -f "$prefix/lib/libpng16.a" ] || [ ! -f "$prefix/lib/libjpeg.a" ]; then
    ensure_source_entries
fi

if [ ! -f "$prefix/lib/libpng16.a" ]; then
    source_dir=$(fetch_source libpng1.6 "$work/src-png")
    cross_cmake "$source_dir" "$work/build-png" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
    echo "install-windows-deps: built libpng in $prefix"
fi

if [ ! -f "$prefix/lib/libjpeg.a" ]; then
    source_dir=$(fetch_source libjpeg-turbo "$work/src-jpeg")
    # No SIMD: it needs nasm, and JPEG speed does not matter to a vocal processor.
    cross_cmake "$source_dir" "$work/build-jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
        -DWITH_SIMD=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
    # JUCE includes the library's header with JPEG_INTERNALS, which pulls in jpegint.h.
    cp "$source_dir/jpegint.h" "$prefix/include/"
    # JUCE includes jpeglib.h inside a namespace of its own after windows.h, and uses that
    # namespace's "boolean". The Windows jconfig.h skips its typedef once rpcndr.h has declared
    # the same type globally; a repeated typedef of the same type is legal, so always give it.
    sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1 /* always: JUCE needs boolean in its own namespace */|' \
        "$prefix/include/jconfig.h"
    grep -q "always: JUCE needs boolean" "$prefix/include/jconfig.h"
    echo "install-windows-deps: built libjpeg-turbo in $prefix"
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
    cross_cmake /usr/src/googletest "$work/build-gtest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -Dgtest_disable_pthreads=ON -DCMAKE_INSTALL_LIBDIR=lib
    echo "install-windows-deps: built GoogleTest in $prefix"
fi

echo "install-windows-deps: everything is installed (static libraries in $prefix)"
