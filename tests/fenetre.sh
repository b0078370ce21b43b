#!/usr/bin/env bash
# The program as the file managers' menus start it, on an X display with no one at the keys:
# `--fenetre` writes every file of a folder and its summary says so; a mistake in its choices is
# told in a box that waits for the user (and on standard error), and the program ends with 2 once
# the box is answered.
# Usage: fenetre.sh PROGRAM. Exit 77 (skipped) when Xvfb, openbox, xprop or xdotool is missing.
set -u
program=$1
source "$(dirname "$0")/ecran-virtuel.sh"
outils_requis "xvfb, openbox, x11-utils, xdotool" Xvfb openbox xprop xdotool
# A window manager, as on a desktop, to give the windows the keys.
ecran_virtuel 1280x900x24 openbox
fail=0

# Three photos, one in a subfolder, made by the program itself from a picture it reads: a BMP.
mkdir -p "$work/Vacances 2023/jour 1"
bmp() { # WIDTH HEIGHT FILE: a 24-bit BMP of grey stripes
    python3 - "$@" <<'PY'
import struct, sys
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
row = bytes((x * 7 % 256) for x in range(w * 3)) + b"\0" * ((4 - w * 3 % 4) % 4)
data = row * h
header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open(path, "wb").write(header + info + data)
PY
}
bmp 1200 900 "$work/Vacances 2023/a.bmp"
bmp 900 1200 "$work/Vacances 2023/b.bmp"
bmp 640 480 "$work/Vacances 2023/jour 1/c.bmp"
mkdir -p "$work/sorties"
timeout 60 "$program" --fenetre --largeur 800 --recursif -d "$work/sorties" "$work/Vacances 2023" \
    >"$work/out" 2>"$work/err" &
run=$!
# Every file written, no key pressed; then the window is still there, showing its summary.
for _ in $(seq 200); do
    (($(find "$work/sorties" -name '*_800.jpg' 2>/dev/null | wc -l) == 3)) && break
    sleep 0.1
done
made=$(find "$work/sorties" -name '*_800.jpg' | wc -l)
((made == 3)) || { echo "FAIL: $made of 3 files written"; fail=1; }
[[ -f "$work/sorties/jour 1/c_800.jpg" || -f "$work/sorties/c_800.jpg" ]] ||
    { echo "FAIL: the subfolder's photo is missing"; fail=1; }
# The first visible window of that name, within 20 seconds.
shown() {
    local found
    for _ in $(seq 200); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
        [[ -n $found ]] && break
        sleep 0.1
    done
    echo "$found"
}
window=$(shown "Réduire plusieurs images")
[[ -n $window ]] || { echo "FAIL: no batch window"; fail=1; }
kill -0 "$run" 2>/dev/null || { echo "FAIL: the program ended before the user closed it"; fail=1; }
[[ -n $window ]] && xdotool windowactivate --sync "$window" key Escape
wait "$run"
code=$?
((code == 0)) || { echo "FAIL: exit code $code after Fermer"; cat "$work/err"; fail=1; }

# A mistake: told in a box, which waits for an answer.
timeout 60 "$program" --fenetre --largeur 5 "$work/Vacances 2023" >"$work/out" 2>"$work/err" &
run=$!
box=$(shown Kelmo_Resizer)
[[ -n $box ]] || { echo "FAIL: no box for the mistake"; fail=1; }
kill -0 "$run" 2>/dev/null || { echo "FAIL: the program did not wait for the box"; fail=1; }
[[ -n $box ]] && xdotool windowactivate --sync "$box" key Return
wait "$run"
code=$?
((code == 2)) || { echo "FAIL: exit code $code for a mistake, not 2"; fail=1; }
grep -q "largeur 5 : choisir de 16 à 8192 pixels" "$work/err" ||
    { echo "FAIL: the mistake is not on standard error"; cat "$work/err"; fail=1; }

if ((fail)); then
    echo "0 passed, 1 failed"
    exit 1
fi
echo "--fenetre: every file written with no key pressed; a mistake told in a box, exit 2"
