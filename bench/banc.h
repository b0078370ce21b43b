#pragma once

// What the benchmark programs share: the photo-like pictures of 1, 12, 24 and 48 megapixels,
// made on first use, and the timed loops.
//
// Every benchmark times its operation itself (manual time, wall clock). Each of our paths is
// listed just under its floor's own benchmark, and also runs the floor once beside every
// operation, untimed by the framework: `ratio` is our mean divided by that paired floor's mean
// (`floor_ms`), which holds when the shared machine's speed drifts during the run.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace banc {

using Clock = std::chrono::steady_clock;

constexpr int kSizes[] = {1, 12, 24, 48};
constexpr int kOutputWidth = 500;
constexpr int kOutputHeight = 375;

// 4:3 pictures of about the named number of megapixels.
QSize PictureSize(int megapixels);

struct Fixture {
    QString jpegPath;
    QString bmpPath;
    QByteArray jpegData;
    qint64 bmpBytes = 0;
    // The picture as the window holds it after loading the JPEG.
    QImage decoded;
    // That picture reduced as the save command reduces it.
    QImage reduced;
};

// A temporary folder removed at exit, or the folder named by KELMO_BENCH_PICTURES, kept, so that
// the same pictures can be given to kelmo_job and djpeg afterwards.
QString FixtureFolder();

// Made on first use, so that a filtered run makes only the sizes it needs; null when it cannot
// be made.
const Fixture* FixtureFor(int megapixels);

// Runs the benchmarks registered so far, as the arguments select them, then drops the pictures
// and removes the temporary folder; returns the program's exit status.
int RunRegistered(int argc, char** argv);

template <class Op> double Seconds(Op&& op) {
    const auto start = Clock::now();
    op();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the timed loop and returns the mean seconds per operation.
template <class Op> double Measure(benchmark::State& state, Op&& op) {
    double total = 0;
    for (auto _ : state) {
        const double s = Seconds(op);
        state.SetIterationTime(s);
        total += s;
    }
    return state.iterations() > 0 ? total / double(state.iterations()) : 0.0;
}

// Runs the timed loop with one run of the floor, timed apart, beside each operation, before and
// after it in turn: the machine's speed drifts (it is shared), and a floor measured seconds
// earlier would carry that drift into the ratio. Sets `ratio` and `floor_ms`.
template <class Op, class Floor>
double MeasureAgainst(benchmark::State& state, Op&& op, Floor&& floor) {
    double ours = 0;
    double bound = 0;
    bool floorFirst = true;
    for (auto _ : state) {
        if (floorFirst)
            bound += Seconds(floor);
        const double s = Seconds(op);
        state.SetIterationTime(s);
        ours += s;
        if (!floorFirst)
            bound += Seconds(floor);
        floorFirst = !floorFirst;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (bound > 0)
        state.counters["ratio"] = ours / bound;
    state.counters["floor_ms"] = 1000.0 * bound / n;
    return ours / n;
}

template <class Fn> void Add(const std::string& name, int megapixels, Fn fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Arg(megapixels)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(megapixels >= 24 ? 1.0 : 0.5);
}

} // namespace banc
