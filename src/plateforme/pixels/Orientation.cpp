#include "plateforme/pixels/Orientation.h"

#include "plateforme/io/Memory.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace plateforme {

namespace {

// Shown pixel (x, y) is stored pixel (sx, sy): with `swap`, sx comes from y and sy from x;
// `mirrorX` counts sx from the right, `mirrorY` sy from the bottom.
struct Mapping {
    bool swap;
    bool mirrorX;
    bool mirrorY;
};
constexpr std::array<Mapping, 8> kMappings{{
    {false, false, false}, // 1: as stored
    {false, true, false},  // 2: mirrored left to right
    {false, true, true},   // 3: half turn
    {false, false, true},  // 4: mirrored top to bottom
    {true, false, false},  // 5: transposed
    {true, false, true},   // 6: quarter turn clockwise
    {true, true, true},    // 7: transversed
    {true, true, false},   // 8: quarter turn anticlockwise
}};

const Mapping& MappingOf(int orientation) {
    return kMappings[size_t(orientation >= 1 && orientation <= 8 ? orientation - 1 : 0)];
}

} // namespace

QSize OrientedSize(QSize stored, int orientation) {
    return MappingOf(orientation).swap ? stored.transposed() : stored;
}

namespace {

// Where shown pixel (0, y) lies in the stored picture, and how far the next one along the row
// lies from it (bytes for pixels of `bytes` bytes, else pixels of a 1-bit picture).
struct Walk {
    qint64 origin;
    qint64 alongRow;
    qint64 alongColumn;
};
Walk WalkOf(const QImage& stored, const Mapping& m, qint64 unit, qint64 stride) {
    const qint64 w = stored.width(), h = stored.height();
    // Shown x moves the stored x, or the stored y when the axes swap; shown y the other one.
    const qint64 xStep = m.mirrorX ? -unit : unit;
    const qint64 yStep = m.mirrorY ? -stride : stride;
    const qint64 origin = (m.mirrorX ? (w - 1) * unit : 0) + (m.mirrorY ? (h - 1) * stride : 0);
    return m.swap ? Walk{origin, yStep, xStep} : Walk{origin, xStep, yStep};
}

// Pixels of `Bytes` bytes (of `size` bytes when Bytes is 0). With the axes swapped, both
// pictures are walked in cache-sized blocks.
template <int Bytes> void Permute(const QImage& stored, QImage& shown, const Mapping& m, int size) {
    const int n = Bytes > 0 ? Bytes : size;
    const Walk walk = WalkOf(stored, m, n, stored.bytesPerLine());
    const uchar* const bits = stored.constBits();
    const int block = m.swap ? 64 : shown.width();
    for (int by = 0; by < shown.height(); by += block) {
        const int yEnd = std::min(by + block, shown.height());
        for (int bx = 0; bx < shown.width(); bx += block) {
            const int xEnd = std::min(bx + block, shown.width());
            for (int y = by; y < yEnd; ++y) {
                uchar* to = shown.scanLine(y) + qsizetype(bx) * n;
                const uchar* from = bits + walk.origin + y * walk.alongColumn + bx * walk.alongRow;
                if (walk.alongRow == n) {
                    std::memcpy(to, from, size_t(xEnd - bx) * size_t(n));
                    continue;
                }
                for (int x = bx; x < xEnd; ++x, to += n, from += walk.alongRow)
                    std::memcpy(to, from, size_t(n));
            }
        }
    }
}

// One-bit pixels, in either bit order.
void PermuteBits(const QImage& stored, QImage& shown, const Mapping& m) {
    const bool lsb = stored.format() == QImage::Format_MonoLSB;
    const qint64 stride = qint64(stored.bytesPerLine()) * 8;
    const Walk walk = WalkOf(stored, m, 1, stride);
    const uchar* const bits = stored.constBits();
    for (int y = 0; y < shown.height(); ++y) {
        uchar* to = shown.scanLine(y);
        std::memset(to, 0, size_t(shown.bytesPerLine()));
        qint64 from = walk.origin + y * walk.alongColumn;
        for (int x = 0; x < shown.width(); ++x, from += walk.alongRow) {
            const int bit = int(from & 7);
            const bool on = (bits[from >> 3] >> (lsb ? bit : 7 - bit)) & 1;
            if (on)
                to[x >> 3] = uchar(to[x >> 3] | (lsb ? 1 << (x & 7) : 0x80 >> (x & 7)));
        }
    }
}

} // namespace

QImage Orient(const QImage& stored, int orientation, int threads) {
    const Mapping& m = MappingOf(orientation);
    if (stored.isNull() || (!m.swap && !m.mirrorX && !m.mirrorY))
        return stored;
    // One pass into fresh picture memory, counted as held like the stored picture.
    const QSize size = OrientedSize(stored.size(), orientation);
    QImage shown = NewImage(size.width(), size.height(), stored.format());
    if (shown.isNull())
        return shown;
    shown.setColorTable(stored.colorTable());
    Prefault prefault(shown, threads);
    const int depth = stored.depth();
    if (!ByPixelSize(depth, [&](auto bytes) {
            if constexpr (bytes() == 0)
                PermuteBits(stored, shown, m);
            else
                Permute<bytes()>(stored, shown, m, bytes());
        }))
        Permute<0>(stored, shown, m, depth / 8);
    return shown;
}

SampleGrid OrientedGrid(QSize stored, int orientation, QSize target) {
    return OrientedGrid(stored, orientation, target,
                        QRect(QPoint(0, 0), OrientedSize(stored, orientation)));
}

SampleGrid OrientedGrid(QSize stored, int orientation, QSize target, QRect part) {
    const Mapping& m = MappingOf(orientation);
    // The stored picture's column and row under each target column and row of the shown part.
    const auto index = [](qint64 i, int start, int sourceLength, int length, bool mirror,
                          int storedLength) {
        const int k = start + SourceIndex(i, sourceLength, length);
        return mirror ? storedLength - 1 - k : k;
    };
    SampleGrid grid;
    const QSize small = m.swap ? target.transposed() : target;
    grid.columns.resize(size_t(small.width()));
    grid.rows.resize(size_t(small.height()));
    // The small picture is oriented as the stored one: its column i is shown at target column i
    // (or row i when the axes swap), counted from the other side where that side is mirrored.
    for (int i = 0; i < small.width(); ++i) {
        const int t = m.mirrorX ? small.width() - 1 - i : i;
        grid.columns[size_t(i)] =
            m.swap ? index(t, part.y(), part.height(), target.height(), m.mirrorX, stored.width())
                   : index(t, part.x(), part.width(), target.width(), m.mirrorX, stored.width());
    }
    for (int j = 0; j < small.height(); ++j) {
        const int t = m.mirrorY ? small.height() - 1 - j : j;
        grid.rows[size_t(j)] =
            m.swap ? index(t, part.x(), part.width(), target.width(), m.mirrorY, stored.height())
                   : index(t, part.y(), part.height(), target.height(), m.mirrorY, stored.height());
    }
    return grid;
}

} // namespace plateforme
