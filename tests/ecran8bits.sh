#!/usr/bin/env bash
# On an X display of 8 bits per pixel, where Qt cannot paint, the program says so in French and
# ends with code 2, as without a display, instead of crashing at its first paint.
# Usage: ecran8bits.sh PROGRAM. Exit 77 (skipped) when Xvfb is missing.
set -u
program=$1
source "$(dirname "$0")/ecran-virtuel.sh"
outils_requis xvfb Xvfb
ecran_virtuel 800x600x8
timeout 30 "$program" >"$work/out" 2>"$work/err"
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
