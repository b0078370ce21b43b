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

# Program icon.
render "$res/kelmo.svg" 64x64 "$res/kelmo.png"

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

render "$src/banniere.svg" 400x96 "$tmp/banniere.png"
# -type TrueColor keeps three components; -interlace none keeps it baseline.
convert "$tmp/banniere.png" \
    -font "$bold" -pointsize 32 \
    -fill '#00000055' -annotate +20+50 'Kelmo_Resizer' \
    -fill '#ffffff' -annotate +18+48 'Kelmo_Resizer' \
    -font "$regular" -pointsize 15 \
    -fill '#e6f4ff' -annotate +20+74 'Réduire vos images en un clic' \
    -background white -alpha remove -alpha off \
    -colorspace sRGB -type TrueColor -strip -interlace none \
    -sampling-factor 1x1 -quality 90 "jpeg:$res/banniere.jpg"

echo "Resources written to $res"
