#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan), writes the seed corpora and runs each target
# for a bounded time, two at a time. Usage: fuzz/run.sh [SECONDS] [TARGET...]
# Corpora grow in build-fuzz/corpus/TARGET; a crash leaves its input in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_bmp fuzz_jpeg fuzz_save)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELMO_SANITIZE=ON -DKELMO_FUZZ=ON -DKELMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" kelmo_fuzz_seeds
"$build/fuzz/kelmo_fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
run() {
    local t=$1
    mkdir -p "$build/corpus/$t"
    "$build/fuzz/$t" "$build/corpus/$t" "$build/seeds/$t" -max_total_time="$seconds" \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" >"$build/$t.log" 2>&1
}

passed=0
failed=0
pids=()
names=()
finish() {
    if wait "${pids[0]}"; then
        passed=$((passed + 1))
        echo "${names[0]}: $(grep -m1 'stat::number_of_executed_units' "$build/${names[0]}.log" || true)"
    else
        failed=$((failed + 1))
        echo "${names[0]}: FAILED, see $build/${names[0]}.log"
        tail -n 40 "$build/${names[0]}.log"
    fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
}
for t in "${targets[@]}"; do
    ((${#pids[@]} < 2)) || finish
    run "$t" &
    pids+=($!)
    names+=("$t")
done
while ((${#pids[@]})); do finish; done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
