/*
 * Paints a synthetic picture in three passes over one RGB888 image. The noise pass must come
 * first: it writes every pixel of memory that QImage leaves uninitialised, and the shapes then
 * blend with what they find there. The grain goes last, so that it covers the shapes as well as
 * the background. Noise is built from Octave layers, which must be moved to a row with StartRow
 * before At reads pixels of it.
 */
#include "photo.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace banc {

namespace {

quint32 Hash(quint32 x, quint32 y, quint32 seed) {
    quint32 h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x85ebca6bu;
    h ^= h >> 16;
    h *= 0xc2b2ae35u;
    h ^= h >> 15;
    return h;
}

// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and cannot
// round up to 1.
float Lattice(quint32 x, quint32 y, quint32 seed) {
    return float(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

// Has zero slope at 0 and 1, so adjoining cells meet without a crease; 0.25 gives 0.0625 * 2.5 =
// 0.15625.
float Smooth(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// One octave of value noise. Column cells and weights are tabulated once and the vertical
// interpolation is done once per row, so each pixel costs one horizontal interpolation.
class Octave {
public:
    Octave(int width, float cell, float amplitude, quint32 seed)
        : cell_(std::max(cell, 1.0f)), amplitude_(amplitude), seed_(seed), column_(size_t(width)),
          weight_(size_t(width)) {
        for (int x = 0; x < width; ++x) {
            const float g = float(x) / cell_;
            column_[size_t(x)] = int(g);
            weight_[size_t(x)] = Smooth(g - std::floor(g));
        }
        // At reads one lattice point to the right of a pixel's cell. For width 100 and cell 40,
        // the last pixel is in cell 2, so the row needs points 0 to 3. The width must be at least
        // 1 for back() to be valid.
        row_.resize(size_t(column_.back()) + 2);
    }

    void StartRow(int y) {
        const float g = float(y) / cell_;
        const auto iy = quint32(g);
        const float fy = Smooth(g - std::floor(g));
        for (size_t i = 0; i < row_.size(); ++i) {
            const float top = Lattice(quint32(i), iy, seed_);
            const float bottom = Lattice(quint32(i), iy + 1, seed_);
            row_[i] = amplitude_ * (top + (bottom - top) * fy);
        }
    }

    float At(int x) const {
        const size_t i = size_t(column_[size_t(x)]);
        return row_[i] + (row_[i + 1] - row_[i]) * weight_[size_t(x)];
    }

    float Amplitude() const { return amplitude_; }

private:
    float cell_;
    float amplitude_;
    quint32 seed_;
    std::vector<int> column_;
    std::vector<float> weight_;
    std::vector<float> row_;
};

// Limits the value before the cast, as converting an out-of-range float to uchar is undefined.
uchar Clamp(float v) {
    return uchar(std::clamp(v, 0.0f, 255.0f));
}

struct Colour {
    float r, g, b;
};

void Blend(uchar* p, const Colour& c, float alpha) {
    p[0] = Clamp(c.r * alpha + float(p[0]) * (1 - alpha));
    p[1] = Clamp(c.g * alpha + float(p[1]) * (1 - alpha));
    p[2] = Clamp(c.b * alpha + float(p[2]) * (1 - alpha));
}

// Smooth layers: a brightness field from scene-sized hills down to a few pixels of texture,
// two slow colour fields, and a sky-to-ground gradient.
void PaintNoise(QImage& picture, quint32 seed) {
    const int w = picture.width();
    const int h = picture.height();
    const float fw = float(w);
    std::vector<Octave> luma;
    const float relative[] = {fw / 3, fw / 8, fw / 24};
    const float absolute[] = {48, 12, 4};
    float amplitude = 1.0f;
    // Ten layers take the seeds s + 1 to s + 10, so blocks of 16 keep the layers of neighbouring
    // picture seeds apart: seed 1 uses 17 to 26, seed 2 starts at 33.
    quint32 s = seed * 16;
    for (const float cell : relative) {
        luma.emplace_back(w, cell, amplitude, ++s);
        amplitude *= 0.55f;
    }
    // Texture keeps its strength at every size, as a finer sensor sees finer detail.
    for (const float cell : absolute)
        luma.emplace_back(w, cell, 0.3f, ++s);
    float lumaSum = 0;
    for (const Octave& o : luma)
        lumaSum += o.Amplitude();
    // The amplitudes of each pair add up to 1.4, the divisor used for a and b below; change them
    // together.
    std::vector<Octave> chromaA{{w, fw / 4, 1.0f, ++s}, {w, fw / 16, 0.4f, ++s}};
    std::vector<Octave> chromaB{{w, fw / 5, 1.0f, ++s}, {w, fw / 20, 0.4f, ++s}};

    for (int y = 0; y < h; ++y) {
        for (auto* layer : {&luma, &chromaA, &chromaB})
            for (Octave& o : *layer)
                o.StartRow(y);
        const float sky = 0.18f * (0.5f - float(y) / float(h));
        uchar* p = picture.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            float l = 0;
            for (const Octave& o : luma)
                l += o.At(x);
            // Averaged layers crowd around 0.5, so the contrast is stretched about that point:
            // without the sky term, 0.6 becomes 0.74. What leaves the range 0 to 1 is cut by
            // Clamp.
            l = 0.5f + (l / lumaSum - 0.5f) * 2.4f + sky;
            const float a = (chromaA[0].At(x) + chromaA[1].At(x)) / 1.4f - 0.5f;
            const float b = (chromaB[0].At(x) + chromaB[1].At(x)) / 1.4f - 0.5f;
            p[0] = Clamp(255.0f * (l + 0.55f * a));
            p[1] = Clamp(255.0f * (l - 0.25f * a + 0.15f * b));
            p[2] = Clamp(255.0f * (l - 0.6f * b));
        }
    }
}

// Hard edges: rectangles, discs, striped panels and thin lines, placed in fractions of the
// picture so that every size shows the same scene.
void PaintShapes(QImage& picture, quint32 seed) {
    const int w = picture.width();
    const int h = picture.height();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto colour = [&] { return Colour{255 * unit(rng), 255 * unit(rng), 255 * unit(rng)}; };
    const auto pixel = [&](int x, int y) { return picture.scanLine(y) + qsizetype(x) * 3; };

    for (int n = 0; n < 48; ++n) {
        const int kind = n % 4;
        const Colour c = colour();
        // The number of draws per shape does not depend on the picture's size, which keeps the
        // random sequence, and so the scene, the same at every size.
        const int x0 = int(unit(rng) * float(w));
        const int y0 = int(unit(rng) * float(h));
        const int rw = std::max(2, int((0.02f + 0.18f * unit(rng)) * float(w)));
        const int rh = std::max(2, int((0.02f + 0.18f * unit(rng)) * float(h)));
        const int x1 = std::min(w, x0 + rw);
        const int y1 = std::min(h, y0 + rh);
        if (kind == 0) {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    Blend(pixel(x, y), c, 0.75f);
        } else if (kind == 1) {
            const float r = float(rw) / 2;
            const float cx = float(x0) + r;
            const float cy = float(y0) + r;
            const int top = std::max(0, int(cy - r));
            const int bottom = std::min(h, int(cy + r) + 1);
            for (int y = top; y < bottom; ++y) {
                const float dy = float(y) + 0.5f - cy;
                // Rows beyond the radius would give the square root a negative number.
                if (dy * dy > r * r)
                    continue;
                const float half = std::sqrt(r * r - dy * dy);
                const int left = std::max(0, int(cx - half));
                const int right = std::min(w, int(cx + half));
                for (int x = left; x < right; ++x)
                    Blend(pixel(x, y), c, 0.8f);
            }
        } else if (kind == 2) {
            // The sum x + y is constant along a diagonal, so the bands slant; a width of 3000
            // makes them 10 pixels wide.
            const int period = std::max(4, w / 300);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (((x + y) / period) & 1)
                        Blend(pixel(x, y), c, 0.9f);
        } else {
            const int thickness = 1 + n % 3;
            const int xe = int(unit(rng) * float(w));
            const int ye = int(unit(rng) * float(h));
            // One step per pixel of the longer axis leaves no gaps, and the minimum of 1 avoids a
            // division by zero when both ends coincide.
            const int steps = std::max({std::abs(xe - x0), std::abs(ye - y0), 1});
            for (int i = 0; i <= steps; ++i) {
                const int x = x0 + (xe - x0) * i / steps;
                const int y = y0 + (ye - y0) * i / steps;
                for (int dy = 0; dy < thickness && y + dy < h; ++dy)
                    for (int dx = 0; dx < thickness && x + dx < w; ++dx)
                        Blend(pixel(x + dx, y + dy), c, 1.0f);
            }
        }
    }
}

// Sensor-like grain, independent per channel; with the texture it brings a q90 file to about
// 2.4 bits per pixel, within the range of camera photos.
void PaintGrain(QImage& picture, quint32 seed) {
    for (int y = 0; y < picture.height(); ++y) {
        // A xorshift generator never leaves zero, so the low bit is forced on.
        quint32 state = Hash(quint32(y), 0x9e3779b9u, seed) | 1u;
        uchar* p = picture.scanLine(y);
        for (qsizetype i = 0; i < qsizetype(picture.width()) * 3; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The remainder 0 to 20 becomes -10 to 10. The sum is made in int, so that 250 + 10 is
            // cut to 255 instead of wrapping to 4.
            const int grain = int(state % 21) - 10;
            p[i] = uchar(std::clamp(int(p[i]) + grain, 0, 255));
        }
    }
}

} // namespace

QImage MakePhoto(int width, int height, quint32 seed) {
    QImage picture(width, height, QImage::Format_RGB888);
    PaintNoise(picture, seed);
    PaintShapes(picture, seed);
    PaintGrain(picture, seed);
    return picture;
}

} // namespace banc
