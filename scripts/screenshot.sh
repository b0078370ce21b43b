#!/usr/bin/env bash
# Takes a picture of the main window, with a sample photo loaded, on a private
# virtual X display, for the documentation. With --lot, takes the batch window instead, started
# with five files (one of them not a picture) and run, so that its summary shows.
#
# Usage: [KELMO_SCALE=2] scripts/screenshot.sh [--lot] [PROGRAM] [OUTPUT.png]
#   PROGRAM     built binary     (default: build/kelmo_resizer in the repository)
#   OUTPUT.png  where to write   (default: docs/fenetre-principale.png in the repository, or
#               docs/fenetre-lot.png with --lot)
#
# Installs Xvfb, xdotool and ImageMagick (convert, import) when they are missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/paquets.sh"
install_missing xvfb xauth xdotool imagemagick

lot=0
if [[ ${1:-} == --lot ]]; then
    lot=1
    shift
fi
program=${1:-$root/build/kelmo_resizer}
if ((lot)); then
    output=${2:-$root/docs/fenetre-lot.png}
else
    output=${2:-$root/docs/fenetre-principale.png}
fi
title_pattern='Kelmo[ _]Resizer'
lot_title_pattern='plusieurs images$'
run_delay=3      # seconds for the batch to run
# KELMO_SCALE=2 takes the window as a high-density screen shows it.
scale=${KELMO_SCALE:-1}
[[ $scale =~ ^[12]$ ]] || { echo "screenshot.sh: KELMO_SCALE must be 1 or 2" >&2; exit 1; }
screen_geometry=$((1280 * scale))x$((1024 * scale))x24
map_timeout=30   # seconds to wait for the window to appear
settle_delay=1   # seconds for the picture to be loaded and painted

die() {
    echo "screenshot.sh: $*" >&2
    exit 1
}

find_window() { # PATTERN: the first visible window whose title matches, within map_timeout
    local ids
    for _ in $(seq $((map_timeout * 5))); do
        if ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null); then
            echo "${ids%%$'\n'*}"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

[[ -x $program ]] || die "program not found or not executable: $program (build it first)"

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""

# Stop only what this script started, then remove its temporary files.
cleanup() {
    if [[ -n $app_pid ]]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A photo-like landscape; -seed fixes the fractal texture so every run gives the same file.
sample=$tmp/paysage.jpg
convert -size 1600x1200 gradient:'#3d7fd1-#d8ecff' \
    -fill '#fff0a0' -draw 'circle 1200,300 1200,385' \
    -fill '#7d8c9c' -draw 'polygon 0,760 300,430 520,640 760,380 1100,700 1350,520 1600,740 1600,1200 0,1200' \
    -fill '#f4f7fb' -draw 'polygon 300,430 360,500 330,495 300,520 265,470' \
    -fill '#f4f7fb' -draw 'polygon 760,380 830,460 790,450 760,480 720,440' \
    -fill '#5a9334' -draw 'polygon 0,900 400,760 800,880 1200,780 1600,900 1600,1200 0,1200' \
    -fill '#3b6f22' -draw 'polygon 0,1050 500,960 1000,1040 1600,980 1600,1200 0,1200' \
    \( -seed 7 -size 1600x1200 plasma:fractal -colorspace gray -blur 0x1.5 \) \
    -compose softlight -composite \
    -strip -quality 92 "$sample"

# The batch: the landscape in other sizes and orientations, a bitmap, and a text file named like
# a photo, which the batch refuses.
arguments=()
if ((lot)); then
    mkdir "$tmp/vacances"
    cp "$sample" "$tmp/vacances/montagne.jpg"
    convert "$sample" -rotate 90 -quality 92 "$tmp/vacances/cascade.jpg"
    convert "$sample" -flop -resize 2048x1536 -quality 92 "$tmp/vacances/lac.jpg"
    convert "$sample" -resize 800x600 -type TrueColor "BMP3:$tmp/vacances/refuge.bmp"
    echo "liste des courses" >"$tmp/vacances/notes.jpg"
    arguments=("$tmp/vacances/montagne.jpg" "$tmp/vacances/cascade.jpg" "$tmp/vacances/notes.jpg"
        "$tmp/vacances/lac.jpg" "$tmp/vacances/refuge.bmp")
fi

# Let Xvfb choose a free display and report its number, so runs never collide.
display_file=$tmp/display
Xvfb -displayfd 3 -screen 0 "$screen_geometry" -nolisten tcp 3>"$display_file" \
    >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display_number=""
for _ in $(seq 100); do
    display_number=$(tr -dc '0-9' <"$display_file")
    [[ -n $display_number ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(cat "$tmp/xvfb.log")"
    sleep 0.1
done
[[ -n $display_number ]] || die "Xvfb gave no display number within 10 s"
export DISPLAY=":$display_number"

# Fixed scale and the X platform plugin, so the picture does not depend on the caller's session.
mkdir -m 700 "$tmp/runtime"
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
    XDG_RUNTIME_DIR=$tmp/runtime \
    "$program" "${arguments[@]}" >"$tmp/program.log" 2>&1 &
app_pid=$!

# Several files open the batch window alone.
first_pattern=$title_pattern
((lot)) && first_pattern=$lot_title_pattern
# Poll rather than "xdotool search --sync", so a program that dies is reported at once.
window_id=""
for _ in $(seq $((map_timeout * 5))); do
    kill -0 "$app_pid" 2>/dev/null || die "the program quit before showing its window: $(cat "$tmp/program.log")"
    if window_ids=$(xdotool search --onlyvisible --name "$first_pattern" 2>/dev/null); then
        window_id=${window_ids%%$'\n'*}
        break
    fi
    sleep 0.2
done
if [[ -z $window_id ]]; then
    echo "screenshot.sh: no window titled like '$first_pattern' within $map_timeout s; program output:" >&2
    cat "$tmp/program.log" >&2
    exit 1
fi
if ((lot)); then
    # "Réduire" is the default button: Return starts the batch.
    window_id=$(find_window "$lot_title_pattern") || die "the batch window did not appear"
    xdotool windowfocus --sync "$window_id"
    sleep 0.5
    xdotool key Return
    sleep "$run_delay"
else
    # Open the sample as a user does: "Charger une image" has the focus at start; the file
    # dialog's name field has it once the dialog is up.
    xdotool windowfocus --sync "$window_id"
    xdotool key --clearmodifiers space
    dialog_id=$(find_window '^(Open|Ouvrir)') || die "the open dialog did not appear"
    xdotool windowfocus --sync "$dialog_id"
    sleep 0.5
    xdotool type --delay 5 "$sample"
    xdotool key Return
    sleep "$settle_delay"
fi
kill -0 "$app_pid" 2>/dev/null || die "the program quit early: $(cat "$tmp/program.log")"

# Take the whole screen and cut the window out: what the screen shows, whatever
# visual the window uses.
geometry=$(xdotool getwindowgeometry --shell "$window_id")
x=$(sed -n 's/^X=//p' <<<"$geometry")
y=$(sed -n 's/^Y=//p' <<<"$geometry")
width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
[[ -n $x && -n $y && -n $width && -n $height ]] || die "could not read the window geometry"
# A window partly off the top-left corner: keep only its visible part.
if ((x < 0)); then width=$((width + x)); x=0; fi
if ((y < 0)); then height=$((height + y)); y=0; fi

import -window root "$tmp/screen.png"
mkdir -p "$(dirname "$output")"
convert "$tmp/screen.png" -crop "${width}x${height}+${x}+${y}" +repage \
    -alpha off -strip -define png:exclude-chunks=date,time "png24:$output"
echo "Window (${width}x${height}) written to $output"
