#!/usr/bin/env bash
# Sourced by the tests that run the program on an X display of their own (Xvfb), with or without a
# window manager. After `source ecran-virtuel.sh`:
#   outils_requis "PACKAGES" TOOL...  exit 77 (skipped) when a tool is missing (outils-requis.sh)
#   ecran_virtuel WxHxD [openbox] start Xvfb, export DISPLAY, and with `openbox` start that window
#                                manager and wait until it is at work, as on a desktop
# `work` is a temporary folder and `pids` the processes started; both go at exit (a test adds its
# own background processes to `pids`).
source "$(dirname "${BASH_SOURCE[0]}")/outils-requis.sh"
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

ecran_virtuel() {
    Xvfb -displayfd 5 -screen 0 "$1" -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.1
    done
    if [[ ! -s $work/display ]]; then
        echo "FAIL: Xvfb did not start"
        cat "$work/xvfb.log"
        exit 1
    fi
    export DISPLAY=":$(cat "$work/display")"
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
    [[ ${2-} == openbox ]] || return 0
    HOME=$work openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
}
