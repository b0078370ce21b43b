#!/usr/bin/env bash
# Under a window manager the main window's frame, not its client area, stands at (221, 76).
# Usage: cadre.sh PROGRAM. Exit 77 (skipped) when Xvfb, openbox or the X utilities are missing.
set -u
program=$1
source "$(dirname "$0")/ecran-virtuel.sh"
outils_requis "xvfb, openbox, x11-utils" Xvfb openbox xwininfo xprop
# The window manager at work before the window shows, as on a desktop.
ecran_virtuel 1024x768x24 openbox
"$program" >"$work/out" 2>&1 &
pids+=($!)
# The window, once shown and framed (its frame extents set by the window manager).
window=
for _ in $(seq 100); do
    window=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Kelmo Resizer [^"]*".*/\1/p' | head -1)
    [[ -n $window ]] && xprop -id "$window" _NET_FRAME_EXTENTS | grep -q '=' && break
    sleep 0.1
done
if [[ -z $window ]]; then
    echo "FAIL: no main window"
    cat "$work/out"
    exit 1
fi
# The frame's top-left corner: the client's, less the frame's left and top extents. The window
# moves there once it is framed: give it a moment.
for _ in $(seq 50); do
    read -r left _ top _ < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    x=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
    frame="$((x - left)),$((y - top))"
    [[ $frame == 221,76 ]] && break
    sleep 0.1
done
if [[ $frame != 221,76 ]]; then
    echo "FAIL: the frame stands at $frame (client $x,$y, frame extents $left left, $top top)"
    exit 1
fi
echo "main window: frame at 221,76 under openbox"
