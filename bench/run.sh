#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench/ and runs kelmo_bench (the job's paths), then
# kelmo_bench_affichage (the image control's repaint); every argument goes to both (e.g.
# --benchmark_filter=/24/ for the 24-megapixel cases only). The pictures are made in a temporary
# folder, or kept in $KELMO_BENCH_PICTURES when it is set. Installs what it needs when missing,
# Google Benchmark among it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_BENCH_BUILD_DIR:-$root/build-bench}
source "$root/scripts/paquets.sh"
# With the peers and pictures bench/compare.sh times beside the batch: libvips's vipsthumbnail,
# the libraries' own encoders (cwebp, heif-enc, which the phone HEIC maker drives, with Pillow),
# and Debian's photo wallpapers.
install_missing "${kelmo_packages[@]}" libbenchmark-dev libvips-tools webp libheif-examples \
    python3-pil gnome-backgrounds mate-backgrounds plasma-workspace-wallpapers

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELMO_BUILD_TESTS=OFF \
    -DKELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kelmo_bench kelmo_bench_affichage kelmo_job
"$build/bench/kelmo_bench" "$@"
"$build/bench/kelmo_bench_affichage" "$@"
