#!/usr/bin/env bash
# On an X display of 8 bits per pixel, where Qt cannot paint, the program says so in French and
# ends with code 2, as without a display, instead of crashing at its first paint.
# Usage: ecran8bits.sh PROGRAM. Exit 77 (skipped) when Xvfb is missing.
set -u
program=$1
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIP: Xvfb is missing (Debian: xvfb)"
    exit 77
fi
work=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 800x600x8 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
display=$(cat "$work/display")
if [[ -z $display ]]; then
    echo "FAIL: Xvfb did not start"
    cat "$work/xvfb.log"
    exit 1
fi
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$display" timeout 30 "$program" \
    >"$work/out" 2>"$work/err"
code=$?
if [[ $code -ne 2 ]]; then
    echo "FAIL: exit code $code, not 2"
    cat "$work/err"
    exit 1
fi
if ! grep -q "impossible d'ouvrir une fenêtre sur cet écran de 8 bits par pixel" "$work/err"; then
    echo "FAIL: no French message"
    cat "$work/err"
    exit 1
fi
echo "8-bit display: told in French, exit 2"
