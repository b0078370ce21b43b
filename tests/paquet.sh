#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a scratch root and checks what it holds,
# its dependencies and lintian's verdict.
# Usage: paquet.sh BUILD_DIR APP_ID. Exit 77 (skipped) only when a packaging tool is missing.
set -euo pipefail
build=$1
id=$2
source "$(dirname "$0")/outils-requis.sh"
outils_requis "dpkg-dev, lintian" cpack dpkg-deb dpkg-shlibdeps lintian
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION \(.*\))$/\1/p' "$build/CPackConfig.cmake")
version=${version//\"/}
deb=$scratch/out/kelmo-resizer_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { ls "$scratch/out"; echo "FAIL: no package named $(basename "$deb")"; exit 1; }

fail=0
check() {
    local what=$1
    shift
    "$@" || { echo "FAIL: $what"; fail=1; }
}
[[ $(dpkg-deb -f "$deb" Package) == kelmo-resizer ]] || { echo "FAIL: package name"; fail=1; }
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libjpeg62-turbo libqt6core6 libqt6gui6 libqt6widgets6 libpng16-16 libwebp7 \
    libwebpdemux2 libwebpmux3 libtiff6 libgif7 libheif1 libde265-0 libaom3; do
    [[ $depends == *"$library "* || $depends == *"$library,"* || $depends == *"$library" ]] ||
        { echo "FAIL: $library missing from Depends: $depends"; fail=1; }
done

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/kelmo_resizer "usr/share/applications/$id.desktop" \
    "usr/share/metainfo/$id.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$id.svg" \
    usr/share/doc/kelmo-resizer/copyright usr/share/doc/kelmo-resizer/changelog.gz \
    usr/share/man/man1/kelmo_resizer.1.gz "usr/share/kio/servicemenus/$id.desktop" \
    usr/share/nautilus-python/extensions/kelmo_resizer.py \
    usr/share/nemo/actions/kelmo-resizer-{1-courriel,2-web,3-portrait,4-choisir}.nemo_action \
    usr/share/file-manager/actions/kelmo-resizer-{1-courriel,2-web,3-portrait,4-choisir}.desktop; do
    check "not in the package: $file" test -f "$root/$file"
done
check "Dolphin's service menu not executable" test -x "$root/usr/share/kio/servicemenus/$id.desktop"
# What apt removes is what the package lists: every file-manager entry is one of its files.
listed=$(dpkg-deb -c "$deb")
for entry in kio/servicemenus nautilus-python/extensions nemo/actions file-manager/actions; do
    [[ $listed == *"./usr/share/$entry/"* ]] || { echo "FAIL: $entry not listed by the package"; fail=1; }
done
for size in 16 24 32 48 64 128 256; do
    check "no ${size}px icon" test -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
check "program not executable" test -x "$root/usr/bin/kelmo_resizer"
check "desktop caches in the package" test -z "$(find "$root" -name '*.cache')"
check "files outside /usr" test -z "$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)"
check "files in /usr/local" test ! -e "$root/usr/local"
# Every library the program needs is found on this system.
check "unresolved libraries" bash -c "! ldd '$root/usr/bin/kelmo_resizer' | grep -q 'not found'"
# The launcher the package installs starts the packaged program.
check "launcher command" grep -qx "Exec=kelmo_resizer %F" "$root/usr/share/applications/$id.desktop"

if ! lintian --fail-on error "$deb" 2>/dev/null >"$scratch/lintian.log"; then
    cat "$scratch/lintian.log"
    echo "FAIL: lintian reports errors"
    fail=1
fi

if ((fail)); then
    echo "1 failed"
    exit 1
fi
echo "package: $(basename "$deb"), lintian without errors"
cat "$scratch/lintian.log"
