#include "Orientation.h"

#include "Memory.h"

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

int TiffOrientation(ByteSource& bytes, qint64 start) {
    const qint64 size = bytes.Size() - start;
    if (start < 0 || size < 8)
        return 1;
    const uchar order = bytes[start];
    if (order != bytes[start + 1] || (order != 'I' && order != 'M'))
        return 1;
    // A value of `length` bytes at `at`, in the structure's byte order.
    const auto read = [&](qint64 at, int length) {
        const uchar* p = bytes.At(start + at, length);
        quint32 v = 0;
        for (int i = 0; i < length; ++i)
            v |= quint32(p[order == 'I' ? i : length - 1 - i]) << (8 * i);
        return v;
    };
    // Classic TIFF only: 42, then the offset of the first directory.
    if (read(2, 2) != 42)
        return 1;
    const qint64 directory = read(4, 4);
    if (directory < 8 || directory + 2 > size)
        return 1;
    const qint64 entries = read(directory, 2);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (entry + 12 > size)
            return 1;
        if (read(entry, 2) != 0x0112)
            continue;
        // Orientation, stored as SHORT or LONG: viewers take the first value whatever the
        // count says, in the entry itself when the values fit there, else at their offset.
        const quint32 type = read(entry + 2, 2);
        const quint32 count = read(entry + 4, 4);
        if ((type != 3 && type != 4) || count == 0)
            return 1;
        const int width = type == 3 ? 2 : 4;
        qint64 at = entry + 8;
        if (qint64(count) * width > 4) {
            at = read(entry + 8, 4);
            if (at + width > size)
                return 1;
        }
        const quint32 value = read(at, width);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

int ExifOrientation(const QByteArray& app1) {
    // "Exif\0\0", then a TIFF structure.
    if (!app1.startsWith(QByteArray("Exif\0\0", 6)))
        return 1;
    ByteSource bytes(app1);
    return TiffOrientation(bytes, 6);
}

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

QImage Orient(const QImage& stored, int orientation) {
    const Mapping& m = MappingOf(orientation);
    if (stored.isNull() || (!m.swap && !m.mirrorX && !m.mirrorY))
        return stored;
    // One pass into fresh picture memory, counted as held like the stored picture.
    const QSize size = OrientedSize(stored.size(), orientation);
    QImage shown = NewImage(size.width(), size.height(), stored.format());
    if (shown.isNull())
        return shown;
    shown.setColorTable(stored.colorTable());
    Prefault prefault(shown);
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
    const Mapping& m = MappingOf(orientation);
    const QSize shown = OrientedSize(stored, orientation);
    // The stored picture's column and row under each target column and row of the shown one.
    const auto index = [](qint64 i, int sourceLength, int length, bool mirror, int storedLength) {
        const int k = SourceIndex(i, sourceLength, length);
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
            m.swap ? index(t, shown.height(), target.height(), m.mirrorX, stored.width())
                   : index(t, shown.width(), target.width(), m.mirrorX, stored.width());
    }
    for (int j = 0; j < small.height(); ++j) {
        const int t = m.mirrorY ? small.height() - 1 - j : j;
        grid.rows[size_t(j)] =
            m.swap ? index(t, shown.width(), target.width(), m.mirrorY, stored.height())
                   : index(t, shown.height(), target.height(), m.mirrorY, stored.height());
    }
    return grid;
}

} // namespace plateforme
