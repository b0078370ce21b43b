#include "Resample.h"

#include "Memory.h"

#include <algorithm>
#include <cmath>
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

// For each target index, the first source index and the weights of the source samples from
// there, clamped at the edges, summing to exactly 1 << kWeightBits.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> weights; // `width` per target index
    int width = 0;
};

Taps MakeTaps(int source, int target) {
    const double scale = double(source) / double(target);
    const double stretch = std::max(scale, 1.0);
    const double support = kLobes * stretch;
    Taps t;
    t.width = int(std::ceil(support)) * 2 + 1;
    t.first.resize(size_t(target));
    t.count.resize(size_t(target));
    t.weights.assign(size_t(target) * size_t(t.width), 0);
    std::vector<double> w(size_t(t.width));
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale;
        const int from = std::max(int(std::floor(centre - support)), 0);
        const int to = std::min(int(std::ceil(centre + support)), source);
        const int n = std::min(to - from, t.width);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[size_t(k)] = Lanczos((from + k + 0.5 - centre) / stretch);
            sum += w[size_t(k)];
        }
        int* out = t.weights.data() + size_t(i) * size_t(t.width);
        int total = 0;
        int largest = 0;
        for (int k = 0; k < n; ++k) {
            out[k] = int(std::lround(w[size_t(k)] / sum * (1 << kWeightBits)));
            total += out[k];
            if (std::abs(out[k]) > std::abs(out[largest]))
                largest = k;
        }
        // Rounding leftovers go to the largest weight, so that a flat area stays flat.
        out[largest] += (1 << kWeightBits) - total;
        t.first[size_t(i)] = from;
        t.count[size_t(i)] = n;
    }
    return t;
}

uchar Clamp(int sum) {
    const int v = (sum + (1 << (kWeightBits - 1))) >> kWeightBits;
    return uchar(std::clamp(v, 0, 255));
}

} // namespace

QImage ResampleLanczos3(const QImage& original, QSize target) {
    const QImage source = original.format() == QImage::Format_RGB888
                              ? original
                              : original.convertToFormat(QImage::Format_RGB888);
    const int sw = source.width(), sh = source.height();
    const int tw = target.width(), th = target.height();
    const Taps across = MakeTaps(sw, tw);
    const Taps down = MakeTaps(sh, th);
    // Rows first, into a picture of the target's width and the source's height.
    std::vector<uchar> rows(size_t(tw) * 3 * size_t(sh));
    for (int y = 0; y < sh; ++y) {
        const uchar* in = source.constScanLine(y);
        uchar* out = rows.data() + size_t(y) * size_t(tw) * 3;
        for (int x = 0; x < tw; ++x) {
            const int* w = across.weights.data() + size_t(x) * size_t(across.width);
            const uchar* p = in + size_t(across.first[size_t(x)]) * 3;
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < across.count[size_t(x)]; ++k, p += 3) {
                r += w[k] * p[0];
                g += w[k] * p[1];
                b += w[k] * p[2];
            }
            out[3 * x] = Clamp(r);
            out[3 * x + 1] = Clamp(g);
            out[3 * x + 2] = Clamp(b);
        }
    }
    QImage result = NewImage(tw, th, QImage::Format_RGB888);
    std::vector<int> sums(size_t(tw) * 3);
    const size_t stride = size_t(tw) * 3;
    for (int y = 0; y < th; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int* w = down.weights.data() + size_t(y) * size_t(down.width);
        for (int k = 0; k < down.count[size_t(y)]; ++k) {
            const uchar* row = rows.data() + size_t(down.first[size_t(y)] + k) * stride;
            const int weight = w[k];
            for (size_t i = 0; i < stride; ++i)
                sums[i] += weight * row[i];
        }
        uchar* out = result.scanLine(y);
        for (size_t i = 0; i < stride; ++i)
            out[i] = Clamp(sums[i]);
    }
    return result;
}

qint64 ResampleBytes(QSize source, QSize target) {
    // The intermediate rows, and a 24-bit copy of a source in another format.
    return qint64(target.width()) * 3 * source.height() +
           PictureBytes(source.width(), source.height(), 24);
}

} // namespace plateforme
