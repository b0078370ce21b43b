#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs of it.
# Usage: installation.sh BUILD_DIR APP_ID. Exit 77 (skipped) only when a validator is missing.
set -euo pipefail
build=$1
id=$2
source "$(dirname "$0")/outils-requis.sh"
outils_requis "desktop-file-utils, appstream, gtk-update-icon-cache" \
    desktop-file-validate appstreamcli update-desktop-database gtk-update-icon-cache
prefix=$(mktemp -d)
staged=$(mktemp -d)
trap 'rm -rf "$prefix" "$staged"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
# A staged install, as packagers make, must not carry the desktop's caches.
DESTDIR=$staged cmake --install "$build" --prefix /usr >/dev/null

fail=0
expect() {
    if [[ ! -f $prefix/$1 ]]; then
        echo "FAIL: not installed: $1"
        fail=1
    fi
}
expect bin/kelmo_resizer
expect "share/applications/$id.desktop"
expect "share/metainfo/$id.metainfo.xml"
expect "share/icons/hicolor/scalable/apps/$id.svg"
for size in 16 24 32 48 64 128 256; do
    expect "share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [[ -f $prefix/share/icons/hicolor/${size}x${size}/apps/$id.png ]]; then
        # The PNG header's width and height must match the folder's size.
        got=$(od -An -tu1 -j16 -N8 "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" |
            awk '{print $3*256+$4 "x" $7*256+$8}')
        [[ $got == "${size}x${size}" ]] || { echo "FAIL: ${size}px icon is $got"; fail=1; }
    fi
done

desktop="$prefix/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail=1
grep -qx 'Categories=Graphics;2DGraphics;RasterGraphics;' "$desktop" || { echo "FAIL: category"; fail=1; }
# Installed as made from the written one (its desktop actions added): tst_formats checks its MIME
# types against the table of formats, tst_entrees its actions against the presets.
cmp -s "$desktop" "$build/packaging/entrees/applications/$id.desktop" || { echo "FAIL: launcher changed on install"; fail=1; }
# The file managers' entries, Dolphin's executable as KDE asks.
for entry in "share/kio/servicemenus/$id.desktop" share/nautilus-python/extensions/kelmo_resizer.py; do
    expect "$entry"
done
[[ -x $prefix/share/kio/servicemenus/$id.desktop ]] || { echo "FAIL: Dolphin's service menu is not executable"; fail=1; }
for preset in 1-courriel 2-web 3-portrait 4-choisir; do
    expect "share/nemo/actions/kelmo-resizer-$preset.nemo_action"
    expect "share/file-manager/actions/kelmo-resizer-$preset.desktop"
done
grep -qx "Icon=$id" "$desktop" || { echo "FAIL: icon name"; fail=1; }
grep -qx 'Exec=kelmo_resizer %F' "$desktop" || { echo "FAIL: the launcher does not pass its files"; fail=1; }
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail=1
expect "share/man/man1/kelmo_resizer.1.gz"

# Installed into a live prefix, the launcher is in the MIME cache at once, and the icons in theirs.
grep -q "^image/jpeg=.*$id.desktop" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
    { echo "FAIL: launcher not in the MIME cache"; fail=1; }
expect share/icons/hicolor/icon-theme.cache
[[ -f $staged/usr/bin/kelmo_resizer ]] || { echo "FAIL: staged install"; fail=1; }
for cache in share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache; do
    [[ ! -e $staged/usr/$cache ]] || { echo "FAIL: staged install has $cache"; fail=1; }
done

if ((fail)); then
    echo "1 failed"
    exit 1
fi
echo "installation: launcher, icons and metainfo valid; caches refreshed in a live prefix only"
