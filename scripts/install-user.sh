#!/usr/bin/env bash
# Installs Velquist for the current user where hosts and desktops look for it:
#   ~/.lv2/Velquist.lv2, ~/.vst3/Velquist.vst3     the plug-ins
#   ~/.local/bin/velquist, ~/.local/bin/velquist-render   the stand-alone app and the renderer
#   ~/.local/share/applications/velquist.desktop   the app in the desktop's menu
# Creates the folders, and replaces an older copy whole. First installs what is missing and
# builds Release in build/, unless --from names a finished build folder.
# Usage: scripts/install-user.sh [--from BUILD_DIR]
#        scripts/install-user.sh --uninstall   (settings and user presets stay)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

lv2_dir=$HOME/.lv2
vst3_dir=$HOME/.vst3
bin_dir=$HOME/.local/bin
apps_dir=${XDG_DATA_HOME:-$HOME/.local/share}/applications
# Each installed piece: where `cmake --install` puts it under the prefix, and where it goes.
pieces=(
    "lib/lv2/Velquist.lv2|$lv2_dir/Velquist.lv2"
    "lib/vst3/Velquist.vst3|$vst3_dir/Velquist.vst3"
    "bin/velquist|$bin_dir/velquist"
    "bin/velquist-render|$bin_dir/velquist-render"
    "share/applications/velquist.desktop|$apps_dir/velquist.desktop"
)

usage() { sed -n '8,9s/^# //p' "$0"; exit "$1"; }

build_dir=""
uninstall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --from) build_dir=${2:?"--from takes a build folder"}; shift 2 ;;
        --uninstall) uninstall=1; shift ;;
        -h|--help) usage 0 ;;
        *) echo "install-user: unknown argument $1" >&2; usage 2 >&2 ;;
    esac
done

if [ "$uninstall" -eq 1 ]; then
    removed=0
    for piece in "${pieces[@]}"; do
        target=${piece#*|}
        if [ -e "$target" ] || [ -L "$target" ]; then
            rm -rf "$target"
            echo "removed $target"
            removed=1
        fi
    done
    [ "$removed" -eq 1 ] || echo "install-user: nothing of Velquist is installed in $HOME"
    exit 0
fi

if [ -z "$build_dir" ]; then
    cd "$repo"
    scripts/install-deps.sh --quiet
    build_dir=build
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build_dir" -j "$(nproc)" \
        --target Velquist_Standalone Velquist_VST3 Velquist_LV2 velquist-render
fi

# cmake's install rules decide what a build consists of; here it is staged first, so that a
# missing piece stops the install before anything of an older copy is touched.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
if ! cmake --install "$build_dir" --prefix "$staging/prefix" >"$staging/install.log" 2>&1; then
    cat "$staging/install.log" >&2
    echo "install-user: cmake --install $build_dir failed (is it built?)" >&2
    exit 1
fi
for piece in "${pieces[@]}"; do
    source_path=$staging/prefix/${piece%%|*}
    [ -e "$source_path" ] || { echo "install-user: $build_dir has no ${piece%%|*}: build it first" >&2; exit 1; }
done

# The desktop entry names the app by its full path: a fresh ~/.local/bin reaches PATH only at
# the next login.
sed -i "s|^Exec=.*|Exec=$bin_dir/velquist|" "$staging/prefix/share/applications/velquist.desktop"

for piece in "${pieces[@]}"; do
    source_path=$staging/prefix/${piece%%|*}
    target=${piece#*|}
    mkdir -p "$(dirname "$target")"
    # Copied beside the old one, then swapped in: an older bundle's files never survive in the
    # new one, and a failed copy leaves the old one working.
    fresh="$target.installing.$$"
    rm -rf "$fresh"
    cp -R "$source_path" "$fresh"
    rm -rf "$target"
    mv "$fresh" "$target"
    echo "installed $target"
done

case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *) echo "install-user: $bin_dir is not on PATH yet; log in again (Debian's ~/.profile adds it when it exists) or call $bin_dir/velquist-render" ;;
esac
