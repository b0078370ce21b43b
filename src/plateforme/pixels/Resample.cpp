#include "plateforme/pixels/Resample.h"

#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/io/Threads.h"
#include "plateforme/pixels/Alpha.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The samples of kRows rows side by side, each widened to 16 bits: `band[i * kRows + r]` is
// sample i of row r.
void Interleave(const uchar* const* in, size_t samples, qint16* band) {
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen samples of the eight rows at a time, transposed in registers.
    static_assert(kRows == 8);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= samples; i += 16) {
        __m128i r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[k] + i));
        // Bytes of rows 0/1, 2/3, 4/5, 6/7 paired; then pairs into fours; then fours into eights.
        __m128i two[8], four[8];
        for (int k = 0; k < 4; ++k) {
            two[2 * k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
            two[2 * k + 1] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
        }
        for (int k = 0; k < 2; ++k) {
            four[4 * k] = _mm_unpacklo_epi16(two[4 * k], two[4 * k + 2]);
            four[4 * k + 1] = _mm_unpackhi_epi16(two[4 * k], two[4 * k + 2]);
            four[4 * k + 2] = _mm_unpacklo_epi16(two[4 * k + 1], two[4 * k + 3]);
            four[4 * k + 3] = _mm_unpackhi_epi16(two[4 * k + 1], two[4 * k + 3]);
        }
        qint16* out = band + i * kRows;
        for (int k = 0; k < 4; ++k) {
            // Four samples' eight rows: two samples a half, widened to 16 bits a sample.
            const __m128i lo = _mm_unpacklo_epi32(four[k], four[4 + k]);
            const __m128i hi = _mm_unpackhi_epi32(four[k], four[4 + k]);
            const __m128i words[4] = {_mm_unpacklo_epi8(lo, zero), _mm_unpackhi_epi8(lo, zero),
                                      _mm_unpacklo_epi8(hi, zero), _mm_unpackhi_epi8(hi, zero)};
            for (int j = 0; j < 4; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (4 * k + j) * kRows), words[j]);
        }
    }
#endif
    for (; i < samples; ++i)
        for (int r = 0; r < kRows; ++r)
            band[i * kRows + size_t(r)] = in[r][i];
}

// The rows pass over one band of `count` source rows (at most kRows), their samples interleaved:
// each target pixel's sums, rounded into `rows` (the target's width, the source's height).
template <int Channels>
void BandAcross(const qint16* band, const Taps& across, int tw, int count, uchar* rows) {
    for (int x = 0; x < tw; ++x) {
        const qint16* w = across.weights.data() + size_t(x) * size_t(across.width);
        const qint16* p = band + size_t(across.first[size_t(x)]) * Channels * kRows;
        const int taps = across.count[size_t(x)];
        alignas(16) int sums[Channels * kRows] = {};
#ifdef __SSE2__
        // Two taps at a time: each row's two samples side by side, multiplied by the two weights
        // and added in one instruction. Integer sums in another order: the same bytes.
        __m128i acc[Channels * 2];
        for (__m128i& a : acc)
            a = _mm_setzero_si128();
        int k = 0;
        for (; k + 1 < taps; k += 2, p += 2 * Channels * kRows) {
            const __m128i weights =
                _mm_set1_epi32(int((quint32(quint16(w[k + 1])) << 16) | quint16(w[k])));
            for (int c = 0; c < Channels; ++c) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c * kRows));
                const __m128i b =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (Channels + c) * kRows));
                acc[2 * c] =
                    _mm_add_epi32(acc[2 * c], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
                acc[2 * c + 1] = _mm_add_epi32(acc[2 * c + 1],
                                               _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
            }
        }
        if (k < taps) {
            const __m128i weights = _mm_set1_epi32(quint16(w[k]));
            for (int c = 0; c < Channels; ++c) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c * kRows));
                const __m128i zero = _mm_setzero_si128();
                acc[2 * c] =
                    _mm_add_epi32(acc[2 * c], _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), weights));
                acc[2 * c + 1] = _mm_add_epi32(
                    acc[2 * c + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), weights));
            }
        }
        for (int i = 0; i < Channels * 2; ++i)
            _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4 * i), acc[i]);
#else
        for (int k = 0; k < taps; ++k, p += Channels * kRows) {
            const int weight = w[k];
            for (int i = 0; i < Channels * kRows; ++i)
                sums[i] += weight * p[i];
        }
#endif
        for (int r = 0; r < count; ++r) {
            uchar* out = rows + (size_t(r) * size_t(tw) + size_t(x)) * Channels;
            for (int c = 0; c < Channels; ++c)
                out[c] = Clamp(sums[c * kRows + r]);
        }
    }
}

// The columns pass for one target row: the weighted sum of `count` whole rows from `first`.
void RowDown(const uchar* rows, size_t stride, const qint16* w, int first, int count, int* sums,
             uchar* out) {
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen samples at a time, summed in registers over every tap, two rows a step.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (kWeightBits - 1));
    for (; i + 16 <= stride; i += 16) {
        __m128i acc[4] = {zero, zero, zero, zero};
        const uchar* row = rows + size_t(first) * stride + i;
        int k = 0;
        for (; k < count; k += 2, row += 2 * stride) {
            const bool pair = k + 1 < count;
            const __m128i weights =
                _mm_set1_epi32(int((quint32(quint16(pair ? w[k + 1] : 0)) << 16) | quint16(w[k])));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
            const __m128i b =
                pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + stride)) : zero;
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), weights));
            acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), weights));
            acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), weights));
            acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), weights));
        }
        // Rounded, shifted, then saturated to 0–255 as Clamp does.
        for (__m128i& a : acc)
            a = _mm_srai_epi32(_mm_add_epi32(a, half), kWeightBits);
        const __m128i packed =
            _mm_packus_epi16(_mm_packs_epi32(acc[0], acc[1]), _mm_packs_epi32(acc[2], acc[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    // The rest of the row, one sample at a time.
    std::fill(sums + i, sums + stride, 0);
    for (int k = 0; k < count; ++k) {
        const int weight = w[k];
        const uchar* row = rows + size_t(first + k) * stride;
        for (size_t j = i; j < stride; ++j)
            sums[j] += qint16(weight) * qint16(row[j]);
    }
    for (size_t j = i; j < stride; ++j)
        out[j] = Clamp(sums[j]);
}

// Built twice, for any x86-64 and for its AVX2 processors, the right one taken at run time:
// integer sums, so both give the same bytes.
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define KELMO_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define KELMO_VECTOR_CLONES
#endif

KELMO_VECTOR_CLONES void BandAcross3(const qint16* band, const Taps& across, int tw, int count,
                                     uchar* rows) {
    BandAcross<3>(band, across, tw, count, rows);
}

KELMO_VECTOR_CLONES void BandAcross4(const qint16* band, const Taps& across, int tw, int count,
                                     uchar* rows) {
    BandAcross<4>(band, across, tw, count, rows);
}

KELMO_VECTOR_CLONES void RowsDown(const uchar* rows, size_t stride, const qint16* w, int first,
                                  int count, int* sums, uchar* out) {
    RowDown(rows, stride, w, first, count, sums, out);
}

// Channels: 3 for RGB888, 4 for RGBA8888 with alpha premultiplied, given back straight.
// One band of `count` source rows (at most kRows, `in` giving kRows pointers) filtered across
// into `out`, the first of its rows in the intermediate picture; `band` is the caller's scratch.
template <int Channels>
void FilterBand(const uchar* const* in, int count, const Taps& across, int sw, int tw, qint16* band,
                uchar* out) {
    Interleave(in, size_t(sw) * Channels, band);
    if constexpr (Channels == 3)
        BandAcross3(band, across, tw, count, out);
    else
        BandAcross4(band, across, tw, count, out);
}

// Then columns: each target row a weighted sum of whole rows of `rows` (filtered across, the
// target's width and the source's height), in stripes of target rows.
template <int Channels>
QImage FilterDown(const uchar* rows, int tw, const Taps& down, int th, int threads) {
    QImage result =
        NewImage(tw, th, Channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // Taken once: scanLine() on the threads would each detach the same picture.
    uchar* const bits = result.bits();
    const qsizetype line = result.bytesPerLine();
    const size_t stride = size_t(tw) * Channels;
    ForRanges(th, kTargetRowsPerStripe, threads, [&](int from, int to) {
        std::vector<int> sums(stride);
        for (int y = from; y < to; ++y) {
            uchar* out = bits + y * line;
            RowsDown(rows, stride, down.weights.data() + size_t(y) * size_t(down.width),
                     down.first[size_t(y)], down.count[size_t(y)], sums.data(), out);
            if constexpr (Channels == 4)
                UnpremultiplyRow(out, tw, out);
        }
    });
    return result;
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
    // Each stripe of rows on the first free thread, with its own band: a row's pixels depend on
    // that row alone, so the bytes are the same on any number of threads.
    ForRanges(sh, kRows * kBandsPerStripe, threads, [&](int from, int to) {
        std::vector<qint16> band(size_t(sw) * Channels * kRows, 0);
        for (int y0 = from; y0 < to; y0 += kRows) {
            const int count = std::min(kRows, to - y0);
            const uchar* in[kRows];
            // Past the stripe's last row, its last row again: those sums are never kept.
            for (int r = 0; r < kRows; ++r)
                in[r] = source.constScanLine(y0 + std::min(r, count - 1));
            FilterBand<Channels>(in, count, across, sw, tw, band.data(),
                                 rows.get() + size_t(y0) * size_t(tw) * Channels);
        }
    });
    return FilterDown<Channels>(rows.get(), tw, down, th, threads);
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

// Bands of source rows the decoding may be ahead of the filter by.
constexpr int kStreamedBands = 8;

struct StreamedResample::State {
    State(QSize source, QSize target)
        : sw(source.width()), sh(source.height()), tw(target.width()), th(target.height()),
          across(MakeTaps(sw, tw)), down(MakeTaps(sh, th)),
          rows(new uchar[size_t(tw) * 3 * size_t(sh)]),
          ring(size_t(kStreamedBands) * kRows * size_t(sw) * 3), band(size_t(sw) * 3 * kRows, 0),
          result(NewImage(tw, th, QImage::Format_RGB888)), sums(size_t(tw) * 3) {}

    const int sw, sh, tw, th;
    const Taps across, down;
    const std::unique_ptr<uchar[]> rows;
    std::vector<uchar> ring;  // kStreamedBands bands of kRows source rows
    std::vector<qint16> band; // the filter's scratch
    QImage result;            // the target, each row filtered down once its source rows are in
    std::vector<int> sums;    // a target row's sums
    int made = 0;             // target rows filtered down

    std::mutex mutex;
    std::condition_variable change;
    int ready = 0;      // bands whole, written by the decoding
    int filtered = 0;   // bands filtered across
    bool ended = false; // no more rows come: the last was done, or the decoding stopped
    std::thread helper;

    int Bands() const { return (sh + kRows - 1) / kRows; }
    uchar* RowOf(int y) {
        return ring.data() +
               size_t((y / kRows) % kStreamedBands * kRows + y % kRows) * size_t(sw) * 3;
    }
    void Filter(int b) {
        const int y0 = b * kRows;
        const int count = std::min(kRows, sh - y0);
        const uchar* in[kRows];
        for (int r = 0; r < kRows; ++r)
            in[r] = RowOf(y0 + std::min(r, count - 1));
        FilterBand<3>(in, count, across, sw, tw, band.data(),
                      rows.get() + size_t(y0) * size_t(tw) * 3);
    }
    // The target rows whose source rows are all among the first `filteredRows` filtered across,
    // in order: the rows down come as the decoding goes, not after it.
    void FilterDownTo(int filteredRows) {
        uchar* const bits = result.bits();
        const qsizetype line = result.bytesPerLine();
        for (; made < th && down.first[size_t(made)] + down.count[size_t(made)] <= filteredRows;
             ++made)
            RowsDown(rows.get(), size_t(tw) * 3,
                     down.weights.data() + size_t(made) * size_t(down.width),
                     down.first[size_t(made)], down.count[size_t(made)], sums.data(),
                     bits + made * line);
    }
    // The helper's loop: each band as soon as it is whole, its slot then given back, until no
    // more rows come.
    void FilterAll() {
        for (;;) {
            std::unique_lock lock(mutex);
            change.wait(lock, [&] { return ended || filtered < ready; });
            if (filtered >= ready)
                return;
            const int b = filtered;
            lock.unlock();
            Filter(b);
            lock.lock();
            ++filtered;
            lock.unlock();
            change.notify_all();
            FilterDownTo(std::min(sh, (b + 1) * kRows));
        }
    }
    void End() {
        if (!helper.joinable())
            return;
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        change.notify_all();
        helper.join();
    }
};

StreamedResample::StreamedResample(QSize source, QSize target, int threads)
    : s_(std::make_unique<State>(source, target)) {
    if (threads < 2)
        return;
    try {
        s_->helper = NewThread([state = s_.get()] { state->FilterAll(); });
    } catch (const std::system_error&) {
        // No thread to spare: each band is filtered as it is whole, between rows.
    }
}

StreamedResample::~StreamedResample() {
    s_->End();
}

uchar* StreamedResample::Row(int y) {
    State& s = *s_;
    if (y % kRows == 0 && s.helper.joinable()) {
        // A band's slot is written again only once the helper has filtered what it held.
        std::unique_lock lock(s.mutex);
        s.change.wait(lock, [&] { return y / kRows - s.filtered < kStreamedBands; });
    }
    return s.RowOf(y);
}

void StreamedResample::Done(int y) {
    State& s = *s_;
    if (y % kRows != kRows - 1 && y != s.sh - 1)
        return;
    if (!s.helper.joinable()) {
        s.Filter(y / kRows);
        s.FilterDownTo(std::min(s.sh, y + 1));
        ++s.filtered;
        return;
    }
    {
        const std::lock_guard lock(s.mutex);
        ++s.ready;
    }
    s.change.notify_all();
}

QImage StreamedResample::Finish() {
    State& s = *s_;
    s.End();
    // Every row must have come: the rest of the rows' memory was never written.
    if (s.filtered != s.Bands())
        throw EInvalidGraphic(QStringLiteral("Image incomplète"));
    return std::move(s.result);
}

} // namespace plateforme
