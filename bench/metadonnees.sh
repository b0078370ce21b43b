#!/usr/bin/env bash
# What carrying the photos' metadata costs the headless batch: the same photos reduced with
# --metadonnees aucune, essentielles and toutes, in the same run, the three commands taken in
# turn within each round so that the machine's load falls on all alike. Twelve 24-megapixel
# JPEG files from a camera (EXIF with a thumbnail, a maker note and a position, and an XMP
# packet) to 1024, and six 12-megapixel HEIC files from a phone to 1024 in JPEG and WebP.
# Usage: bench/metadonnees.sh [RUNS]   (compare.sh runs it last; installs what it needs)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_BENCH_BUILD_DIR:-$root/build-bench}
runs=${1:-5}
photos=${KELMO_BENCH_PICTURES:-$build/photos}
tagged=$build/photos-metadonnees

source "$root/scripts/paquets.sh"
install_missing "${kelmo_packages[@]}" libbenchmark-dev time imagemagick libheif-examples \
    libimage-exiftool-perl

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELMO_BUILD_TESTS=OFF \
    -DKELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kelmo_bench kelmo_resizer >/dev/null
if ! compgen -G "$photos/lot24-*.jpg" >/dev/null; then
    KELMO_BENCH_PICTURES=$photos "$build/bench/kelmo_bench" \
        --benchmark_filter='batch/' --benchmark_min_time=0.01 >/dev/null
fi

# A camera's tags and a phone's, as exiftool writes them; kept between runs.
camera=(-Make=Canon "-Model=EOS R6" "-Artist=Jeanne Martin" "-Copyright=Jeanne Martin"
    "-DateTimeOriginal=2024:05:01 10:20:30" -OffsetTimeOriginal=+02:00 -SerialNumber=012345678
    -GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.3375 -GPSLongitudeRef=E
    "-XMP-dc:Creator=Jeanne Martin" -XMP-xmp:Rating=4)
if ! compgen -G "$tagged/camera-*.jpg" >/dev/null || ! compgen -G "$tagged/phone-*.heic" >/dev/null; then
    mkdir -p "$tagged"
    rm -f "$tagged"/*
    thumbnail=$tagged/thumbnail.jpg
    i=0
    for f in "$photos"/lot24-*.jpg; do
        convert "$f" -resize 4032x3024 "$tagged/phone.png"
        heif-enc -q 50 "$tagged/phone.png" -o "$tagged/phone-$i.heic" >/dev/null
        for copy in a b; do
            cp "$f" "$tagged/camera-$i$copy.jpg"
        done
        i=$((i + 1))
    done
    convert "$f" -resize 160x120 "$thumbnail"
    exiftool -q -overwrite_original "${camera[@]}" "-ThumbnailImage<=$thumbnail" \
        "$tagged"/camera-*.jpg
    exiftool -q -overwrite_original "${camera[@]}" -Make=Apple "-Model=iPhone 13" \
        "$tagged"/phone-*.heic
    rm -f "$tagged/phone.png" "$thumbnail"
fi
cameras=("$tagged"/camera-*.jpg)
phones=("$tagged"/phone-*.heic)
out=$(mktemp -d)
times=$(mktemp)
trap 'rm -rf "$out" "$times"' EXIT

# Round after round, each command of a set once, its best wall time and its best processor time
# (user and system, all threads) kept: on a shared machine the second moves less with the load.
declare -A wall cpu
compare() {
    local set=$1 format=$2 choice w u s
    shift 2
    for ((i = 0; i < runs; i++)); do
        for choice in aucune essentielles toutes; do
            rm -rf "${out:?}"/*
            # The wall time to the microsecond (time's own is to the hundredth, a few per cent
            # of a batch here).
            local start=$EPOCHREALTIME
            /usr/bin/time -f '%U %S' -o "$times" "$build/kelmo_resizer" --largeur 1024 \
                --format "$format" --metadonnees "$choice" --dossier "$out" "$@" >/dev/null 2>&1
            w=$(awk "BEGIN { printf \"%.3f\", $EPOCHREALTIME - $start }")
            read -r u s <"$times"
            local key="$set $choice" c
            c=$(awk "BEGIN { print $u + $s }")
            if [[ -z ${wall[$key]:-} ]] || awk "BEGIN { exit !($w < ${wall[$key]}) }"; then
                wall[$key]=$w
            fi
            if [[ -z ${cpu[$key]:-} ]] || awk "BEGIN { exit !($c < ${cpu[$key]}) }"; then
                cpu[$key]=$c
            fi
        done
    done
    for choice in aucune essentielles toutes; do
        awk -v set="$set" -v choice="$choice" -v w="${wall[$set $choice]}" \
            -v bw="${wall[$set aucune]}" -v c="${cpu[$set $choice]}" -v bc="${cpu[$set aucune]}" \
            'BEGIN { printf "| %s | --metadonnees %s | %s s (%+.1f %%) | %s s (%+.1f %%) |\n",
                     set, choice, w, 100 * (w / bw - 1), c, 100 * (c / bc - 1) }'
    done
}

echo "metadata's cost, best of $runs rounds, $(getconf _NPROCESSORS_ONLN) cores"
echo
echo "| photos | choice | wall time (beside aucune) | processor time (beside aucune) |"
echo "|---|---|---|---|"
compare "${#cameras[@]} camera JPEG $(identify -format '%wx%h' "${cameras[0]}") → 1024 JPEG" jpeg \
    "${cameras[@]}"
compare "${#phones[@]} phone HEIC 4032x3024 → 1024 JPEG" jpeg "${phones[@]}"
compare "${#phones[@]} phone HEIC 4032x3024 → 1024 WebP" webp "${phones[@]}"
