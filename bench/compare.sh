#!/usr/bin/env bash
# Times the headless batch beside the command-line tools a user would otherwise reach for: wall
# time (bash's clock) and peak memory (/usr/bin/time), best of RUNS runs each, every tool in
# the same run so that the figures compare. Two tables, either or both:
#   six     six 24-megapixel photos at 500, 1024 and 2048 pixels, exact and smooth, beside
#           libjpeg-turbo's own tool decoding them one after another, ImageMagick's mogrify and
#           libvips's vipsthumbnail;
#   coeurs  the batch on every core beside what a user with that many cores types,
#           `xargs -P CORES -n 1 vipsthumbnail`, smooth, quality 85: twelve phone HEIC photos
#           (grids of 512-pixel tiles), one of them, twelve 24-megapixel JPEG photos, one of
#           them, Debian's photo wallpapers, the same twelve to WebP, AVIF and PNG, and each
#           encoder beside its library's own tool on the same picture; the two commands of a row
#           run one after the other in each run, so that a busy machine weighs on both alike.
# Usage: bench/compare.sh [RUNS] [six|coeurs]...   (5 runs and both tables when not told)
#   KELMO_COMPARE_CORES=2 runs both sides of the second table on the first two cores (taskset).
# Installs what it needs when missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_BENCH_BUILD_DIR:-$root/build-bench}
runs=${1:-5}
shift || true
tables=("$@")
((${#tables[@]})) || tables=(six coeurs metadonnees)
photos=${KELMO_BENCH_PICTURES:-$build/photos}
# Phone HEIC files are grids of tiles, which Debian's heif-enc does not write.
grid_heic=${KELMO_GRID_HEIC:-$root/../shared/tools/make_grid_heic.py}

source "$root/scripts/paquets.sh"
install_missing "${kelmo_packages[@]}" libbenchmark-dev time libjpeg-turbo-progs imagemagick \
    libvips-tools webp libheif-examples python3-pil gnome-backgrounds mate-backgrounds \
    plasma-workspace-wallpapers

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELMO_BUILD_TESTS=OFF \
    -DKELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"${KELMO_BUILD_JOBS:-$(nproc)}" --target kelmo_bench kelmo_resizer \
    kelmo_job >/dev/null
# kelmo_bench writes the batch's six photos where KELMO_BENCH_PICTURES says, and keeps them.
if ! compgen -G "$photos/lot24-*.jpg" >/dev/null; then
    KELMO_BENCH_PICTURES=$photos "$build/bench/kelmo_bench" \
        --benchmark_filter='batch/' --benchmark_min_time=0.01 >/dev/null
fi
files=("$photos"/lot24-*.jpg)
out=$(mktemp -d)
times=$(mktemp)
trap 'rm -rf "$out" "$out.err" "$times"' EXIT

# One run of a command: its wall seconds and peak resident memory (MiB) in `wall` and `mib`. A
# command that fails stops the table, with its own words. The wall time is bash's clock to the
# microsecond (time's own is in hundredths, a twentieth of a 0.2 s row).
once() {
    rm -rf "${out:?}"/*
    # In microseconds, whatever the locale's decimal separator.
    local rss start=${EPOCHREALTIME/[^0-9]/} end
    if ! /usr/bin/time -f '%M' -o "$times" "$@" >/dev/null 2>"$out.err"; then
        echo "failed: $*" >&2
        cat "$out.err" >&2
        exit 1
    fi
    end=${EPOCHREALTIME/[^0-9]/}
    printf -v wall '%d.%03d' $(((end - start) / 1000000)) $(((end - start) % 1000000 / 1000))
    read -r rss <"$times"
    mib=$((rss / 1024))
}

# best wall seconds and peak resident memory (MiB) of a command over the runs
measure() {
    local best="" peak=0 wall mib
    for ((i = 0; i < runs; i++)); do
        once "$@"
        if [[ -z $best ]] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; fi
        ((mib > peak)) && peak=$mib
    done
    echo "$best $peak"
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

six() {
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
}

# The second table's pictures, made once and kept beside the six photos: the six and their
# mirror images (twelve 24 MP JPEG photos), the twelve at a phone's 4032 × 3024 as grids of
# 512-pixel HEVC tiles, and links to Debian's photo wallpapers larger than 1600 pixels, under
# names of their own (several packages name their files after their sizes).
make_sets() {
    mkdir -p "$photos/douze" "$photos/heic" "$photos/fonds"
    local i
    for i in 1 2 3 4 5 6; do
        [[ -e $photos/douze/photo-$i.jpg ]] || cp "$photos/lot24-$i.jpg" "$photos/douze/photo-$i.jpg"
        [[ -e $photos/douze/photo-1$i.jpg ]] ||
            convert "$photos/lot24-$i.jpg" -flop -quality 90 -sampling-factor 2x2 \
                "$photos/douze/photo-1$i.jpg"
    done
    local missing=()
    for i in 1 2 3 4 5 6 11 12 13 14 15 16; do
        [[ -e $photos/heic/photo-$i.heic ]] || missing+=("$i")
    done
    if ((${#missing[@]})); then
        echo "making ${#missing[@]} grid HEIC files (a few minutes, once)" >&2
        printf '%s\n' "${missing[@]}" | xargs -P "$(nproc)" -I{} sh -c '
            convert "$1/douze/photo-$2.jpg" -resize 4032x3024! "$1/heic/photo-$2.png" &&
            /usr/bin/python3 "$3" "$1/heic/photo-$2.png" "$1/heic/photo-$2.heic.part" &&
            mv "$1/heic/photo-$2.heic.part" "$1/heic/photo-$2.heic" && rm "$1/heic/photo-$2.png"' \
            _ "$photos" {} "$grid_heic"
    fi
    if ! compgen -G "$photos/fonds/*" >/dev/null; then
        find /usr/share/wallpapers /usr/share/backgrounds -type f \
            \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.webp' \) \
            ! -name 'screenshot*' -print0 | sort -z |
            while IFS= read -r -d '' f; do
                read -r w h < <(identify -format '%w %h\n' "$f[0]" 2>/dev/null) || continue
                ((w > 1600 || h > 1600)) || continue
                local name=${f#/usr/share/}
                ln -s "$f" "$photos/fonds/${name//\//-}"
            done
    fi
    # One picture at 1600 × 1200 for the encoders alone, as the batch reduces the first photo.
    if [[ ! -e $photos/p1600.png ]]; then
        "$build/kelmo_resizer" --largeur 1600 --lisse --format png --metadonnees aucune \
            --dossier "$photos/p1600" "$photos/douze/photo-1.jpg" >/dev/null
        mv "$photos/p1600/photo-1_1600.png" "$photos/p1600.png"
        rmdir "$photos/p1600"
    fi
}

# A row of ours and a row of the peer's, run one after the other in each run, best of the runs
# each, then their ratio: pair NAME "OURS…" -- "PEER…".
pair() {
    local name=$1 ours=() peer=() best_o="" best_p="" peak_o=0 peak_p=0 wall mib
    shift
    while [[ $1 != -- ]]; do
        ours+=("$1")
        shift
    done
    shift
    peer=("$@")
    for ((i = 0; i < runs; i++)); do
        once "${pin[@]}" "${ours[@]}"
        if [[ -z $best_o ]] || awk "BEGIN { exit !($wall < $best_o) }"; then best_o=$wall; fi
        ((mib > peak_o)) && peak_o=$mib
        once "${pin[@]}" "${peer[@]}"
        if [[ -z $best_p ]] || awk "BEGIN { exit !($wall < $best_p) }"; then best_p=$wall; fi
        ((mib > peak_p)) && peak_p=$mib
    done
    awk -v n="$name" -v o="$best_o" -v p="$best_p" -v mo="$peak_o" -v mp="$peak_p" \
        'BEGIN { printf "| %s | %s s | %s MiB | %s s | %s MiB | %.2f |\n", n, o, mo, p, mp, o / p }'
}

coeurs() {
    local cores=${KELMO_COMPARE_CORES:-$(nproc)}
    pin=()
    ((cores < $(nproc))) && pin=(taskset -c "0-$((cores - 1))")
    make_sets
    local heic=("$photos"/heic/*.heic) douze=("$photos"/douze/*.jpg) fonds=("$photos"/fonds/*)
    local k=("$build/kelmo_resizer" --lisse --qualite 85 --dossier "$out")
    # PNG is lossless: no quality to give.
    local kpng=("$build/kelmo_resizer" --lisse --dossier "$out")
    # The files on xargs's input, a vipsthumbnail each, CORES at a time: vips SIZE OUTPUT FILE…
    local vips=(bash -c 'c=$1 s=$2 o=$3; shift 3
        printf "%s\n" "$@" | xargs -d "\n" -P "$c" -n 1 vipsthumbnail -s "$s" -o "$o"' _ "$cores")
    echo "$cores cores of $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start;" \
        "best of $runs runs; smooth, quality 85; peak memory: the largest process"
    echo
    echo "| job | ours | peak | vipsthumbnail | peak | ratio |"
    echo "|---|---|---|---|---|---|"
    pair "${#heic[@]} HEIC $(identify -format '%wx%h' "${heic[0]}") (grids) → 1024" \
        "${k[@]}" --largeur 1024 "${heic[@]}" -- \
        "${vips[@]}" '1024x1024>' "$out/%s.jpg[Q=85]" "${heic[@]}"
    pair "one of them → 1024" "${k[@]}" --largeur 1024 "${heic[0]}" -- \
        vipsthumbnail -s '1024x1024>' -o "$out/%s.jpg[Q=85]" "${heic[0]}"
    pair "${#douze[@]} JPEG $(identify -format '%wx%h' "${douze[0]}") → 1024" \
        "${k[@]}" --largeur 1024 "${douze[@]}" -- \
        "${vips[@]}" '1024x1024>' "$out/%s.jpg[Q=85]" "${douze[@]}"
    pair "one of them → 1600" "${k[@]}" --largeur 1600 "${douze[0]}" -- \
        vipsthumbnail -s '1600x1600>' -o "$out/%s.jpg[Q=85]" "${douze[0]}"
    pair "${#fonds[@]} Debian wallpapers (JPEG, PNG, WebP) → 1600" \
        "${k[@]}" --largeur 1600 "${fonds[@]}" -- \
        "${vips[@]}" '1600x1600>' "$out/%s.jpg[Q=85]" "${fonds[@]}"
    local format
    for format in webp avif; do
        pair "${#douze[@]} JPEG → ${format^^} 1600" \
            "${k[@]}" --largeur 1600 --format "$format" "${douze[@]}" -- \
            "${vips[@]}" '1600x1600>' "$out/%s.$format[Q=85]" "${douze[@]}"
    done
    pair "${#douze[@]} JPEG → PNG 1600" "${kpng[@]}" --largeur 1600 --format png "${douze[@]}" -- \
        "${vips[@]}" '1600x1600>' "$out/%s.png" "${douze[@]}"
    # The encoders alone: a picture already at its size is only read and encoded.
    local p1600=$photos/p1600.png
    pair "WebP encoding of a 1600 × 1200 PNG, beside cwebp" \
        "${k[@]}" --largeur 1600 --format webp "$p1600" -- cwebp -quiet -q 85 "$p1600" -o "$out/c.webp"
    pair "AVIF encoding of the same, beside heif-enc" \
        "${k[@]}" --largeur 1600 --format avif "$p1600" -- heif-enc -q 85 "$p1600" -o "$out/h.avif"
}

for table in "${tables[@]}"; do
    case $table in
    six | coeurs) "$table" ;;
    # What the photos' metadata costs the batch: rows of their own.
    metadonnees) bash "$root/bench/metadonnees.sh" "$runs" ;;
    *)
        echo "unknown table: $table (six, coeurs or metadonnees)" >&2
        exit 2
        ;;
    esac
    echo
done
