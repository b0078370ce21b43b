#include "Orientation.h"

#include <QTransform>

#include <array>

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

quint32 Read(const uchar* p, int bytes, bool little) {
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= quint32(p[little ? i : bytes - 1 - i]) << (8 * i);
    return v;
}

} // namespace

int ExifOrientation(const QByteArray& app1) {
    // "Exif\0\0", then a TIFF header: byte order, 42, the offset of the first directory.
    constexpr qsizetype kTiff = 6;
    if (app1.size() < kTiff + 8 || !app1.startsWith(QByteArray("Exif\0\0", 6)))
        return 1;
    const auto* tiff = reinterpret_cast<const uchar*>(app1.constData()) + kTiff;
    const qint64 size = app1.size() - kTiff;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    if (Read(tiff + 2, 2, little) != 42)
        return 1;
    const qint64 directory = Read(tiff + 4, 4, little);
    if (directory < 8 || directory + 2 > size)
        return 1;
    const qint64 entries = Read(tiff + directory, 2, little);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (entry + 12 > size)
            return 1;
        const uchar* e = tiff + entry;
        // Orientation: one SHORT, held in the entry itself.
        if (Read(e, 2, little) != 0x0112)
            continue;
        if (Read(e + 2, 2, little) != 3 || Read(e + 4, 4, little) != 1)
            return 1;
        const quint32 value = Read(e + 8, 2, little);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

QSize OrientedSize(QSize stored, int orientation) {
    return MappingOf(orientation).swap ? stored.transposed() : stored;
}

QImage Orient(const QImage& stored, int orientation) {
    const Mapping& m = MappingOf(orientation);
    if (stored.isNull() || (!m.swap && !m.mirrorX && !m.mirrorY))
        return stored;
    if (!m.swap)
        return stored.mirrored(m.mirrorX, m.mirrorY);
    // Qt turns by quarter turns exactly, pixel for pixel. A clockwise turn shows stored
    // (y, H - 1 - x) at (x, y) (value 6), an anticlockwise one stored (W - 1 - y, x) (value 8);
    // mirrored left to right, they give the transposing values 5 and 7.
    const QImage turned = stored.transformed(QTransform().rotate(m.mirrorX ? 270 : 90));
    return m.mirrorX != m.mirrorY ? turned : turned.mirrored(true, false);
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
