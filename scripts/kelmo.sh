#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine, builds, then starts the program ("run") or
# runs every test ("test"). Usage: scripts/kelmo.sh run|test
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_BUILD_DIR:-$root/build}
action=${1:-}
case $action in
run | test) ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

packages=(cmake make g++ pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev libbenchmark-dev
    fonts-dejavu-core qt6-translations-l10n desktop-file-utils appstream)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

if [[ $action == run ]]; then
    exec "$build/kelmo_resizer"
fi
ctest --test-dir "$build" --output-on-failure
