#include "plateforme/pixels/Resample.h"

#include "plateforme/io/Memory.h"
#include "plateforme/io/Threads.h"
#include "plateforme/pixels/Alpha.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace plateforme {

namespace {

constexpr int kLobes = 3;
// Weights in 1/2^14: sums of up to a few hundred taps of 8-bit values stay within 32 bits.
constexpr int kWeightBits = 14;

double Lanczos(double x) {
    if (x == 0.0)
        return 1.0;
    if (x <= -kLobes || x >= kLobes)
        return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Source rows filtered together: the same taps over this many rows at once are one run of
// contiguous multiply-adds, which the compiler makes vector instructions of.
constexpr int kRows = 8;

// What a thread takes at a time: small enough that the threads end together, large enough that
// taking one costs nothing beside it.
constexpr int kBandsPerStripe = 4;
constexpr int kTargetRowsPerStripe = 16;

// For each target index, the first source index and the weights of the source samples from
// there, clamped at the edges, summing to exactly 1 << kWeightBits.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<qint16> weights; // `width` per target index
    int width = 0;
};

Taps MakeTaps(int source, int target) {
    const double scale = double(source) / double(target);
    const double stretch = std::max(scale, 1.0);
    const double support = kLobes * stretch;
    Taps t;
    const int span = int(std::ceil(support)) * 2 + 1;
    t.width = span;
    t.first.resize(size_t(target));
    t.count.resize(size_t(target));
    t.weights.assign(size_t(target) * size_t(t.width), 0);
    std::vector<double> w(static_cast<size_t>(span));
    std::vector<int> rounded(static_cast<size_t>(span));
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale;
        const int from = std::max(int(std::floor(centre - support)), 0);
        const int to = std::min(int(std::ceil(centre + support)), source);
        const int n = std::min(to - from, span);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[size_t(k)] = Lanczos((from + k + 0.5 - centre) / stretch);
            sum += w[size_t(k)];
        }
        int total = 0;
        int largest = 0;
        for (int k = 0; k < n; ++k) {
            rounded[size_t(k)] = int(std::lround(w[size_t(k)] / sum * (1 << kWeightBits)));
            total += rounded[size_t(k)];
            if (std::abs(rounded[size_t(k)]) > std::abs(rounded[size_t(largest)]))
                largest = k;
        }
        // Rounding leftovers go to the largest weight, so that a flat area stays flat.
        rounded[size_t(largest)] += (1 << kWeightBits) - total;
        qint16* out = t.weights.data() + size_t(i) * size_t(t.width);
        for (int k = 0; k < n; ++k)
            out[k] = qint16(rounded[size_t(k)]);
        t.first[size_t(i)] = from;
        t.count[size_t(i)] = n;
    }
    return t;
}

uchar Clamp(int sum) {
    const int v = (sum + (1 << (kWeightBits - 1))) >> kWeightBits;
    return uchar(std::clamp(v, 0, 255));
}

// Channels: 3 for RGB888, 4 for RGBA8888 with alpha premultiplied, given back straight.
template <int Channels> QImage Filter(const QImage& source, QSize target, int threads) {
    const int sw = source.width(), sh = source.height();
    const int tw = target.width(), th = target.height();
    const Taps across = MakeTaps(sw, tw);
    const Taps down = MakeTaps(sh, th);
    // Rows first, into a picture of the target's width and the source's height, kRows rows at a
    // time: their samples interleaved, so that one tap over all of them is contiguous.
    // Left unset, every byte written below: its memory is faulted in by the stripes, in parallel.
    const std::unique_ptr<uchar[]> rows(new uchar[size_t(tw) * Channels * size_t(sh)]);
    const size_t samples = size_t(sw) * Channels;
    // Each stripe of rows on the first free thread, with its own band: a row's pixels depend on
    // that row alone, so the bytes are the same on any number of threads.
    ForRanges(sh, kRows * kBandsPerStripe, threads, [&](int from, int to) {
        std::vector<qint16> band(samples * kRows, 0);
        for (int y0 = from; y0 < to; y0 += kRows) {
            const int count = std::min(kRows, to - y0);
            for (int r = 0; r < count; ++r) {
                const uchar* in = source.constScanLine(y0 + r);
                for (size_t i = 0; i < samples; ++i)
                    band[i * kRows + size_t(r)] = in[i];
            }
            for (int x = 0; x < tw; ++x) {
                const qint16* w = across.weights.data() + size_t(x) * size_t(across.width);
                const qint16* p = band.data() + size_t(across.first[size_t(x)]) * Channels * kRows;
                int sums[Channels * kRows] = {};
                for (int k = 0; k < across.count[size_t(x)]; ++k, p += Channels * kRows) {
                    const int weight = w[k];
                    for (int i = 0; i < Channels * kRows; ++i)
                        sums[i] += weight * p[i];
                }
                for (int r = 0; r < count; ++r) {
                    uchar* out = rows.get() + (size_t(y0 + r) * size_t(tw) + size_t(x)) * Channels;
                    for (int c = 0; c < Channels; ++c)
                        out[c] = Clamp(sums[c * kRows + r]);
                }
            }
        }
    });
    // Then columns: each target row a weighted sum of whole rows, in stripes of target rows.
    QImage result =
        NewImage(tw, th, Channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // Taken once: scanLine() on the threads would each detach the same picture.
    uchar* const bits = result.bits();
    const qsizetype line = result.bytesPerLine();
    const size_t stride = size_t(tw) * Channels;
    ForRanges(th, kTargetRowsPerStripe, threads, [&](int from, int to) {
        std::vector<int> sums(stride);
        for (int y = from; y < to; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            const qint16* w = down.weights.data() + size_t(y) * size_t(down.width);
            const int first = down.first[size_t(y)];
            for (int k = 0; k < down.count[size_t(y)]; ++k) {
                const int weight = w[k];
                const uchar* row = rows.get() + size_t(first + k) * stride;
                for (size_t i = 0; i < stride; ++i)
                    sums[i] += qint16(weight) * qint16(row[i]);
            }
            uchar* out = bits + y * line;
            for (size_t i = 0; i < stride; ++i)
                out[i] = Clamp(sums[i]);
            if constexpr (Channels == 4)
                UnpremultiplyRow(out, tw, out);
        }
    });
    return result;
}

// `original` (straight RGBA) with its colours multiplied by their alpha, as Qt's conversion
// makes them, on our own threads: Qt's conversion of a large picture waits for its pool's
// threads, which a process forked from one that had them (the tests' measurements) lacks.
QImage Premultiplied(const QImage& original, int threads) {
    QImage premultiplied =
        NewImage(original.width(), original.height(), QImage::Format_RGBA8888_Premultiplied);
    uchar* const bits = premultiplied.bits();
    const qsizetype line = premultiplied.bytesPerLine();
    ForRanges(original.height(), kTargetRowsPerStripe, threads, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const uchar* in = original.constScanLine(y);
            uchar* out = bits + y * line;
            for (int x = 0; x < original.width(); ++x, in += 4, out += 4) {
                const QRgb pixel = qPremultiply(qRgba(in[0], in[1], in[2], in[3]));
                out[0] = uchar(qRed(pixel));
                out[1] = uchar(qGreen(pixel));
                out[2] = uchar(qBlue(pixel));
                out[3] = uchar(qAlpha(pixel));
            }
        }
    });
    return premultiplied;
}

} // namespace

QImage ResampleLanczos3(const QImage& original, QSize target, int threads) {
    if (original.hasAlphaChannel() && original.depth() == 32)
        // Each colour weighed by its alpha: a transparent pixel's colour (black, often) would
        // otherwise darken the edge of whatever is opaque beside it.
        return Filter<4>(original.format() == QImage::Format_RGBA8888
                             ? Premultiplied(original, threads)
                             : original.convertToFormat(QImage::Format_RGBA8888_Premultiplied),
                         target, threads);
    return Filter<3>(original.format() == QImage::Format_RGB888
                         ? original
                         : original.convertToFormat(QImage::Format_RGB888),
                     target, threads);
}

qint64 ResampleBytes(QSize source, QSize target, bool alpha, int threads) {
    // The intermediate rows, a band of source rows and a row of sums a thread, and a copy of the
    // source in the filter's format.
    const qint64 channels = alpha ? 4 : 3;
    return qint64(target.width()) * channels * source.height() +
           (qint64(source.width()) * 2 * channels * kRows + qint64(target.width()) * 4 * channels) *
               std::max(threads, 1) +
           PictureBytes(source.width(), source.height(), alpha ? 32 : 24);
}

} // namespace plateforme
