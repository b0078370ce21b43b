#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine, then builds the program alone and starts it
# ("run"), or builds everything and runs every test ("test"): the formatting check (the tracked
# C++ files as clang-format writes them), the test suite, the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a short while
# (KELMO_FUZZ_SECONDS, 20). The benchmarks install their own packages (bench/run.sh).
# Usage: scripts/kelmo.sh run|test
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_BUILD_DIR:-$root/build}
action=${1:-}
case $action in
run | test) ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

source "$root/scripts/paquets.sh"
if [[ $action == run ]]; then
    install_missing "${kelmo_packages[@]}"
else
    install_missing "${kelmo_packages[@]}" desktop-file-utils appstream gtk-update-icon-cache \
        dpkg-dev lintian clang libclang-rt-14-dev clang-format debian-archive-keyring xvfb openbox x11-utils \
        libimage-exiftool-perl imagemagick python3-nautilus gir1.2-nautilus-4.0 xdotool
fi

# Formatting first, so that a slip fails in seconds rather than after the builds: every tracked
# C++ file must be exactly what clang-format (Debian 12's, version 14) makes of it with the
# root .clang-format.
if [[ $action == test ]] && ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "format: not a git checkout, no tracked files to check"
elif [[ $action == test ]]; then
    unformatted=()
    while IFS= read -r -d '' file; do
        [[ -f $root/$file ]] || continue
        clang-format --style=file "$root/$file" | cmp -s - "$root/$file" || unformatted+=("$file")
    done < <(git -C "$root" ls-files -z -- '*.cpp' '*.h')
    if ((${#unformatted[@]})); then
        echo "format: clang-format would change these files (clang-format -i FILE fixes one):" >&2
        printf '  %s\n' "${unformatted[@]}" >&2
        exit 1
    fi
    echo "format: every tracked C++ file as clang-format writes it"
fi

# Both actions share build/, each stating KELMO_BUILD_TESTS, so that whichever ran before, this
# one gets the configuration it needs: the program compiles alike either way (switching
# recompiles nothing), and build/kelmo_resizer is the one program the tests and
# scripts/screenshot.sh use. A folder of its own for run would compile the program twice.
if [[ $action == run ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target kelmo_resizer
    exec "$build/kelmo_resizer"
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# A build folder configured without its tests fails here rather than passing with nothing run.
ctest --test-dir "$build" --output-on-failure --no-tests=error

# The same tests under the sanitizers (clang, as the fuzz targets need), any report fatal.
sanitized=${KELMO_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELMO_SANITIZE=ON -DKELMO_FUZZ=ON -DKELMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$sanitized" -j"$(nproc)"
# Leaks inside the codecs behind libheif are theirs, not the tests' (fuzz/lsan.supp).
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp ctest --test-dir "$sanitized" --output-on-failure

# A short run judges the change, not the instrumentation: a slow input is reported, and only a
# hang fails it (fuzz/run.sh's header says why; its long runs keep slowness as a finding).
KELMO_FUZZ_HANG=${KELMO_FUZZ_HANG:-600} KELMO_FUZZ_BUILD_DIR=$sanitized \
    bash "$root/fuzz/run.sh" "${KELMO_FUZZ_SECONDS:-20}"
