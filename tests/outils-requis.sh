#!/usr/bin/env bash
# Sourced by the script tests. outils_requis "PACKAGES" TOOL...: exit 77 (skipped) when one of the
# tools is missing, naming the Debian packages that bring them.
outils_requis() {
    local paquets=$1 tool
    for tool in "${@:2}"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is missing (Debian: $paquets)"
            exit 77
        fi
    done
}
