#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan), writes the seed corpora and runs each target
# for a bounded time, two at a time. Usage: fuzz/run.sh [SECONDS] [TARGET...]
# Corpora grow in build-fuzz/corpus/TARGET; a crash leaves its input in build-fuzz/artifacts/.
# libjpeg-turbo is built from Debian's source package with the same instrumentation, so that the
# fuzzer sees inside the decoder; the source comes through the machine's own apt entries, copied
# as deb-src into a folder of ours. When it cannot be had, the system library is used.
# Each target spends the first half of its time at a lowered pixel bound (quick runs, deep
# search) and the second half at the real bound. An input slower than the half's limit (10 s,
# then 60 s) is a finding; on a busy shared machine KELMO_FUZZ_TIMEOUT raises the first one.
# KELMO_FUZZ_HANG=SECONDS (the test command's short run sets 600) makes the limits reports
# instead: a slower input is kept as a slow-unit-* artifact and named in the summary, and only
# one that runs past SECONDS fails. The sanitizers can slow a reader a thousandfold (a 121-byte
# BMP: 0.06 s in a release build, 63 s here), so a short run that must judge a change, not the
# instrumentation, fails only on a hang; the long runs keep slowness as a finding.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELMO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_bmp fuzz_jpeg fuzz_save fuzz_cadres fuzz_formats fuzz_encode fuzz_profile
    fuzz_exif fuzz_xmp fuzz_fiche)

# The machine's own apt entries for Debian's archive of this release (the codename's suites:
# bookworm, bookworm-updates, bookworm-security…), through whatever mirror or proxy they name and
# with their keys, written as deb-src into folder $1: one-line entries into machine.list, deb822
# stanzas into machine.sources. Fails when there is none.
machine_deb_src() {
    local dir=$1 codename list parts files=() file
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $codename ]] || { echo "no release codename in /etc/os-release"; return 1; }
    list=/etc/apt/sources.list parts=/etc/apt/sources.list.d/
    eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
    [[ -f $list ]] && files+=("$list")
    for file in "$parts"*.list "$parts"*.sources; do
        [[ -f $file ]] && files+=("$file")
    done
    ((${#files[@]})) || { echo "no apt sources configured"; return 1; }
    # The folder holds this run's entries alone.
    rm -f "$dir"/*.list "$dir"/*.sources
    awk -v codename="$codename" -v list="$dir/machine.list" -v sources="$dir/machine.sources" '
        function ours(suite) {
            return suite == codename || index(suite, codename "-") == 1 || index(suite, codename "/") == 1
        }
        # One deb822 stanza, gathered field by field (continuation lines kept with their field).
        function stanza(   n, i, s, kept) {
            if (fields && (" " tolower(value["types"]) " ") ~ /[ \t]deb[ \t]/ &&
                tolower(value["enabled"]) !~ /no/) {
                n = split(value["suites"], s, /[ \t]+/)
                for (i = 1; i <= n; i++)
                    if (s[i] != "" && ours(s[i]))
                        kept = kept " " s[i]
                if (kept != "") {
                    print "Types: deb-src" > sources
                    print "Suites:" kept > sources
                    for (i = 1; i <= fields; i++)
                        if (name[i] != "types" && name[i] != "suites")
                            print text[i] > sources
                    print "" > sources
                }
            }
            fields = 0
            split("", value)
        }
        FNR == 1 { stanza() }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^#/)
                next
            if ($0 ~ /^[ \t]*$/) {
                stanza()
                next
            }
            if ($0 ~ /^[ \t]/) {
                if (fields)
                    text[fields] = text[fields] "\n" $0
                next
            }
            colon = index($0, ":")
            fields++
            name[fields] = tolower(substr($0, 1, colon - 1))
            text[fields] = $0
            value[name[fields]] = substr($0, colon + 1)
            next
        }
        /^[ \t]*deb[ \t]/ {
            line = $0
            sub(/^[ \t]*deb[ \t]+/, "", line)
            sub(/[ \t]+#.*$/, "", line)
            options = ""
            if (line ~ /^\[/) {
                options = substr(line, 1, index(line, "]")) " "
                line = substr(line, index(line, "]") + 1)
                sub(/^[ \t]+/, "", line)
            }
            split(line, word, /[ \t]+/)
            if (ours(word[2]))
                print "deb-src " options line > list
        }
        END { stanza() }
    ' "${files[@]}"
    [[ -s $dir/machine.list || -s $dir/machine.sources ]] ||
        { echo "no deb entry for $codename in ${files[*]}"; return 1; }
}

# Debian's libjpeg-turbo source, fetched with apt's own client into a folder of ours from the
# machine's own entries turned deb-src (the machine's sources are left alone), built static with
# the fuzz targets' instrumentation.
instrumented_libjpeg() {
    local work=$build/libjpeg-turbo apt=("apt-get" -qq)
    [[ -f $work/lib/libjpeg.a ]] && return 0
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
    machine_deb_src "$work/apt" || return 1
    apt+=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt"
        -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
    "${apt[@]}" update &&
        (cd "$work" && "${apt[@]}" source --download-only libjpeg-turbo) &&
        rm -rf "$work/src" && dpkg-source -x "$work"/libjpeg-turbo_*.dsc "$work/src" >/dev/null &&
        CC=clang cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all" \
            -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
            -DCMAKE_INSTALL_PREFIX="$work" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null &&
        cmake --build "$work/build" -j"$(nproc)" --target jpeg-static >/dev/null &&
        mkdir -p "$work/lib" && cp "$work/build/libjpeg.a" "$work/lib/libjpeg.a"
}
mkdir -p "$build"
libjpeg=()
if instrumented_libjpeg 2>"$build/libjpeg-turbo.log"; then
    libjpeg=(-DKELMO_FUZZ_LIBJPEG="$build/libjpeg-turbo/lib/libjpeg.a")
    echo "fuzz: libjpeg-turbo built from source with coverage"
else
    libjpeg=(-DKELMO_FUZZ_LIBJPEG=)
    echo "fuzz: libjpeg-turbo source not available, fuzzing over the system library (see $build/libjpeg-turbo.log)"
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELMO_SANITIZE=ON -DKELMO_FUZZ=ON -DKELMO_BUILD_BENCH=OFF "${libjpeg[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" kelmo_fuzz_seeds
# Leaks inside the codecs behind libheif are theirs (lsan.supp says which).
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp
"$build/fuzz/kelmo_fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
# At the real bound a picture may take 1.75 GiB and a few seconds (more under the sanitizers); a
# crafted file that takes much longer is what the second half looks for.
quick_limit=${KELMO_FUZZ_TIMEOUT:-10}
bound_limit=60
quick_timeout=${KELMO_FUZZ_HANG:-$quick_limit}
bound_timeout=${KELMO_FUZZ_HANG:-$bound_limit}
run() {
    local t=$1 quick=$((seconds / 2))
    mkdir -p "$build/corpus/$t"
    "$build/fuzz/$t" "$build/corpus/$t" "$build/seeds/$t" -max_total_time="$quick" \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout="$quick_timeout" \
        -report_slow_units="$quick_limit" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" >"$build/$t.log" 2>&1 || return 1
    KELMO_FUZZ_PIXELS=250000000 "$build/fuzz/$t" "$build/corpus/$t" \
        -max_total_time="$((seconds - quick))" -rss_limit_mb=3072 -malloc_limit_mb=2048 \
        -timeout="$bound_timeout" -report_slow_units="$bound_limit" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-bound-" >>"$build/$t.log" 2>&1
}

passed=0
failed=0
pids=()
names=()
finish() {
    if wait "${pids[0]}"; then
        passed=$((passed + 1))
        echo "${names[0]}: $(grep 'stat::number_of_executed_units' "$build/${names[0]}.log" | tr '\n' ' ' || true)"
        # Slower than the limit but not a hang: passed in this run, kept for a look.
        sed -n 's/.*Test unit written to \(.*slow-unit-.*\)/  slow input (not a failure here): \1/p' \
            "$build/${names[0]}.log"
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
