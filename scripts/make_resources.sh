#!/usr/bin/env bash
# Renders the toolbar icons, the program icon and the About banner from the SVG
# drawings kept in resources/src and resources/kelmo.svg. The PNG/JPEG outputs are
# committed, so building the program never needs this script or its tools.
#
# Needs rsvg-convert (Debian: librsvg2-bin) and ImageMagick's convert.
# ImageMagick's own SVG renderer is not used: it draws arcs and arrowheads wrongly.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
res=$root/resources
src=$res/src

for tool in rsvg-convert convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_resources.sh: $tool is required (apt-get install librsvg2-bin imagemagick)" >&2
        exit 1
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# render SVG WxH OUT: PNG of that size, transparency kept.
render() {
    local svg=$1 geom=$2 out=$3
    rsvg-convert -w "${geom%x*}" -h "${geom#*x}" -o "$out" "$svg"
}

# Toolbar and menu icons: 16 px, and 32 px named name@2x.png so Qt picks it on
# high-density screens by itself.
for name in ouvrir disquette porte horaire aide; do
    render "$src/$name.svg" 16x16 "$res/$name.png"
    render "$src/$name.svg" 32x32 "$res/$name@2x.png"
done

# Anticlockwise is the clockwise picture flipped, so the two always match exactly.
for suffix in "" "@2x"; do
    convert "$res/horaire$suffix.png" -flop -strip -define png:exclude-chunks=date,time \
        "png32:$res/antihoraire$suffix.png"
done

# Program icon, and the sizes the desktop's icon theme folders take.
render "$res/kelmo.svg" 64x64 "$res/kelmo.png"
mkdir -p "$res/icones"
for size in 16 24 32 48 64 128 256; do
    render "$res/kelmo.svg" "${size}x${size}" "$res/icones/kelmo-$size.png"
done

# About banner: background and motif from SVG, text set with real font files
# (found through fontconfig) so accents render the same everywhere.
font_file() {
    local pattern=$1 fallback=$2 file=""
    if command -v fc-match >/dev/null 2>&1; then
        file=$(fc-match -f '%{file}' "$pattern" 2>/dev/null || true)
    fi
    if [[ -n $file && -f $file ]]; then
        printf '%s\n' "$file"
    else
        printf '%s\n' "$fallback"
    fi
}
bold=$(font_file 'DejaVu Sans:bold' 'DejaVu-Sans-Bold')
regular=$(font_file 'DejaVu Sans' 'DejaVu-Sans')

# banner SCALE OUT: the banner at 400 × 96 times SCALE (2 for high-density screens).
banner() {
    local k=$1 out=$2
    render "$src/banniere.svg" "$((400 * k))x$((96 * k))" "$tmp/banniere.png"
    # -type TrueColor keeps three components; -interlace none keeps it baseline.
    convert "$tmp/banniere.png" \
        -font "$bold" -pointsize $((32 * k)) \
        -fill '#00000055' -annotate +$((20 * k))+$((50 * k)) 'Kelmo_Resizer' \
        -fill '#ffffff' -annotate +$((18 * k))+$((48 * k)) 'Kelmo_Resizer' \
        -font "$regular" -pointsize $((15 * k)) \
        -fill '#e6f4ff' -annotate +$((20 * k))+$((74 * k)) 'Réduire vos images en un clic' \
        -background white -alpha remove -alpha off \
        -colorspace sRGB -type TrueColor -strip -interlace none \
        -sampling-factor 1x1 -quality 90 "jpeg:$out"
}
banner 1 "$res/banniere.jpg"
banner 2 "$res/banniere@2x.jpg"

echo "Resources written to $res"
