#!/usr/bin/env bash
# scripts/install-user.sh into a temporary HOME, as hosts then see it: a fresh install, one over
# an older copy, a failed one that leaves the installed copy alone, and the uninstall; then
# `cmake --install` into a temporary prefix.
# Usage: install-user-test.sh BUILD_DIR   (a finished build)
set -euo pipefail

build=$(cd "${1:?"usage: install-user-test.sh BUILD_DIR"}" && pwd)
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/install-user.sh
uri=https://quillmere.example.com/plugins/velquist

work=$(mktemp -d "${TMPDIR:-/tmp}/velquist-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

export HOME=$work/home
unset XDG_DATA_HOME
mkdir -p "$HOME"
installed=("$HOME/.lv2/Velquist.lv2" "$HOME/.vst3/Velquist.vst3" "$HOME/.local/bin/velquist"
           "$HOME/.local/bin/velquist-render" "$HOME/.local/share/applications/velquist.desktop")

# How many times lv2ls finds the plug-in in the given folder, and nothing else of it.
lv2_count() { LV2_PATH=$1 lv2ls 2>/dev/null | grep -cx "$uri" || true; }

check_installed()
{
    local what=$1
    for path in "${installed[@]}"; do
        [ -e "$path" ] || fail "$what: $path is missing"
    done
    [ "$(lv2_count "$HOME/.lv2")" -eq 1 ] || fail "$what: lv2ls does not find $uri once in ~/.lv2"
    # The bundle is a folder of its own in ~/.lv2, never its contents loose in ~/.lv2.
    [ ! -e "$HOME/.lv2/manifest.ttl" ] || fail "$what: the bundle's files lie loose in ~/.lv2"
    ls "$HOME"/.vst3/Velquist.vst3/Contents/*-linux/Velquist.so >/dev/null 2>&1 ||
        fail "$what: the VST3 bundle has no Contents/<arch>-linux/Velquist.so"
    [ -x "$HOME/.local/bin/velquist" ] || fail "$what: the app is not executable"
    "$HOME/.local/bin/velquist-render" --list-presets | grep -q "Pop Studio" ||
        fail "$what: the installed renderer does not run"
    local desktop=$HOME/.local/share/applications/velquist.desktop
    grep -qx "Exec=$HOME/.local/bin/velquist" "$desktop" || fail "$what: the desktop entry starts $(grep ^Exec= "$desktop")"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "$what: the desktop entry is not valid"
    fi
    [ -z "$(find "$HOME" -name '*.installing.*')" ] || fail "$what: a half-installed copy is left"
}

# ---- a fresh HOME: none of the folders exists ------------------------------------------------
"$script" --from "$build" >"$work/install1.log" || { cat "$work/install1.log"; fail "the first install failed"; }
check_installed "fresh install"
note "a fresh install puts the five pieces in place and lv2ls finds $uri"

# ---- over an older copy, beside another plug-in ----------------------------------------------
touch "$HOME/.lv2/Velquist.lv2/old-presets.ttl" "$HOME/.vst3/Velquist.vst3/Contents/old-file"
printf '#!/bin/sh\necho old\n' >"$HOME/.local/bin/velquist-render"
mkdir -p "$HOME/.lv2/Other.lv2" && echo "other" >"$HOME/.lv2/Other.lv2/manifest.ttl"
"$script" --from "$build" >"$work/install2.log" || { cat "$work/install2.log"; fail "the second install failed"; }
check_installed "reinstall"
[ ! -e "$HOME/.lv2/Velquist.lv2/old-presets.ttl" ] || fail "an older LV2 bundle's file survives the reinstall"
[ ! -e "$HOME/.vst3/Velquist.vst3/Contents/old-file" ] || fail "an older VST3 bundle's file survives the reinstall"
cmp -s "$HOME/.lv2/Velquist.lv2/manifest.ttl" "$(ls -d "$build"/Velquist_artefacts/*/LV2/Velquist.lv2)/manifest.ttl" ||
    fail "the reinstalled LV2 bundle is not the build's"
[ "$("$HOME/.local/bin/velquist-render" --list-presets | head -1)" = "0 Pop Studio" ] ||
    fail "the older renderer was not replaced"
[ "$(cat "$HOME/.lv2/Other.lv2/manifest.ttl")" = "other" ] || fail "another plug-in was touched"
note "a reinstall replaces an older copy whole and leaves other plug-ins alone"

# ---- a failing install leaves the installed copy working -------------------------------------
mkdir -p "$work/not-a-build"
if "$script" --from "$work/not-a-build" >"$work/install3.log" 2>&1; then
    fail "installing from a folder that is no build succeeded"
fi
check_installed "after a failed install"
note "an install from no build fails: $(tail -1 "$work/install3.log")"

# ---- uninstall --------------------------------------------------------------------------------
"$script" --uninstall >"$work/uninstall.log"
for path in "${installed[@]}"; do
    [ ! -e "$path" ] || fail "the uninstall leaves $path"
done
left=$(find "$HOME" -iname '*velquist*')
[ -z "$left" ] || fail "the uninstall leaves $left"
[ "$(lv2_count "$HOME/.lv2")" -eq 0 ] || fail "lv2ls still finds $uri after the uninstall"
[ -e "$HOME/.lv2/Other.lv2/manifest.ttl" ] || fail "the uninstall removed another plug-in"
"$script" --uninstall | grep -q "nothing of Velquist is installed" || fail "a second uninstall says nothing"
note "the uninstall removes every piece and nothing else"

# ---- cmake --install for packagers ------------------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/cmake-install.log" ||
    { cat "$work/cmake-install.log"; fail "cmake --install failed"; }
for path in lib/lv2/Velquist.lv2/manifest.ttl lib/vst3/Velquist.vst3 bin/velquist bin/velquist-render \
    share/applications/velquist.desktop; do
    [ -e "$prefix/$path" ] || fail "cmake --install puts no $path in the prefix"
done
[ "$(lv2_count "$prefix/lib/lv2")" -eq 1 ] || fail "lv2ls does not find $uri in PREFIX/lib/lv2"
"$prefix/bin/velquist-render" --help >/dev/null || fail "the renderer in the prefix does not run"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/velquist.desktop" || fail "the prefix's desktop entry is not valid"
fi
note "cmake --install --prefix puts bin/, lib/lv2, lib/vst3 and the desktop entry in place"
echo "PASS"
