#!/usr/bin/env bash
# Times the headless batch on six 24-megapixel photos at 500, 1024 and 2048 pixels, exact and
# smooth, beside libjpeg-turbo's own tool decoding
# them one after another, and beside the command-line tools a user would otherwise reach for
# (ImageMagick's mogrify, libvips's vipsthumbnail): wall time and peak memory (/usr/bin/time),
# best of RUNS runs each, every tool in the same run so that the figures compare.
# Usage: bench/compare.sh [RUNS]   (installs what it needs when missing)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_BENCH_BUILD_DIR:-$root/build-bench}
runs=${1:-5}
photos=${KELMO_BENCH_PICTURES:-$build/photos}

source "$root/scripts/paquets.sh"
install_missing "${kelmo_packages[@]}" libbenchmark-dev time libjpeg-turbo-progs imagemagick \
    libvips-tools

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELMO_BUILD_TESTS=OFF \
    -DKELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kelmo_bench kelmo_resizer kelmo_job >/dev/null
# kelmo_bench writes the batch's six photos where KELMO_BENCH_PICTURES says, and keeps them.
if ! compgen -G "$photos/lot24-*.jpg" >/dev/null; then
    KELMO_BENCH_PICTURES=$photos "$build/bench/kelmo_bench" \
        --benchmark_filter='batch/' --benchmark_min_time=0.01 >/dev/null
fi
files=("$photos"/lot24-*.jpg)
out=$(mktemp -d)
times=$(mktemp)
trap 'rm -rf "$out" "$times"' EXIT

# best wall seconds and peak resident memory (MiB) of a command over the runs
measure() {
    local best="" peak=0 wall rss
    for ((i = 0; i < runs; i++)); do
        rm -rf "${out:?}"/*
        /usr/bin/time -f '%e %M' -o "$times" "$@" >/dev/null 2>&1
        read -r wall rss <"$times"
        if [[ -z $best ]] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; fi
        ((rss > peak)) && peak=$rss
    done
    echo "$best $((peak / 1024))"
}

row() {
    local name=$1
    shift
    read -r wall mib < <(measure "$@")
    printf '| %s | %s s | %s MiB |\n' "$name" "$wall" "$mib"
    local key=${name%%:*}
    printf -v "wall_${key//[^a-z0-9_]/_}" '%s' "$wall"
}

# ours ÷ a peer, as a table row
ratio() {
    local -n ours=wall_$1 peer=wall_$2
    awk "BEGIN { printf \"| %s | %.2f |\n\", \"$3\", $ours / $peer }"
}

echo "six photos of $(identify -format '%wx%h' "${files[0]}"), best of $runs runs, $(nproc) cores"
echo
echo "| command | wall time | peak memory |"
echo "|---|---|---|"
row "djpeg: djpeg -dct float, one after another" \
    bash -c 'for f; do djpeg -dct float -outfile /dev/null "$f"; done' _ "${files[@]}"
for size in 500 1024 2048; do
    row "exact_$size: kelmo_resizer --largeur $size" \
        "$build/kelmo_resizer" --largeur "$size" --dossier "$out" "${files[@]}"
    row "lisse_$size: kelmo_resizer --largeur $size --lisse" \
        "$build/kelmo_resizer" --largeur "$size" --lisse --dossier "$out" "${files[@]}"
    if ((size == 500)); then
        # The main window's sizes are sampled, one source pixel per saved pixel.
        row "mogrify_$size: mogrify -sample 500x -quality 50" \
            mogrify -path "$out" -sample 500x -quality 50 "${files[@]}"
    else
        row "mogrify_$size: mogrify -resize ${size}x$size> -quality 50" \
            mogrify -path "$out" -resize "${size}x$size>" -quality 50 "${files[@]}"
    fi
    row "vips_$size: vipsthumbnail -s $size (Q=50)" \
        vipsthumbnail -s "$size" -o "$out/%s.jpg[Q=50]" "${files[@]}"
done
# The window's load and save of the first photo, exact and smooth, as one process each.
row "fenetre: kelmo_job (window load + save at 500, first photo)" \
    "$build/bench/kelmo_job" "${files[0]}" "$out/fenetre.jpg" 500
row "fenetre_lisse: kelmo_job --lisse (the same, smooth)" \
    "$build/bench/kelmo_job" --lisse "${files[0]}" "$out/fenetre.jpg" 500
echo
echo "| ratio | |"
echo "|---|---|"
for size in 500 1024 2048; do
    ratio "exact_$size" "vips_$size" "kelmo_resizer --largeur $size ÷ vipsthumbnail -s $size"
    ratio "lisse_$size" "vips_$size" "kelmo_resizer --largeur $size --lisse ÷ vipsthumbnail -s $size"
done
ratio exact_500 djpeg "kelmo_resizer --largeur 500 ÷ djpeg"
ratio lisse_500 djpeg "kelmo_resizer --largeur 500 --lisse ÷ djpeg"
ratio fenetre_lisse fenetre "window smooth ÷ exact (load + save)"

# What the photos' metadata costs the batch: rows of their own (bench/metadonnees.sh).
echo
bash "$root/bench/metadonnees.sh" "$runs"
