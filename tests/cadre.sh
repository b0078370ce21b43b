#!/usr/bin/env bash
# Under a window manager the main window's frame, not its client area, stands at (221, 76).
# Usage: cadre.sh PROGRAM. Exit 77 (skipped) when Xvfb, openbox or the X utilities are missing.
set -u
program=$1
for tool in Xvfb openbox xwininfo xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is missing (Debian: xvfb, openbox, x11-utils)"
        exit 77
    fi
done
work=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
server=$!
pids=()
trap 'kill "${pids[@]}" "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
HOME=$work openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager at work before the window shows, as on a desktop.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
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
