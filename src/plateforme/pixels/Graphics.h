#pragma once

#include "plateforme/io/Memory.h"

#include <QImage>
#include <QRect>
#include <QtGlobal>

#include <type_traits>
#include <utility>
#include <vector>

namespace plateforme {

// Nearest-neighbour sampling: the source index under the centre of destination index `i` when
// `sourceLength` samples are stretched to `length`.
inline int SourceIndex(qint64 i, qint64 sourceLength, qint64 length) {
    return int((2 * i + 1) * sourceLength / (2 * length));
}

// Which source pixels a nearest-neighbour sampling takes: target pixel (i, j) takes source pixel
// (columns[i], rows[j]). Rows may come in any order; the target is columns.size() ×
// rows.size().
struct SampleGrid {
    std::vector<int> columns;
    std::vector<int> rows;

    QSize Size() const { return QSize(int(columns.size()), int(rows.size())); }

    // StretchNearest's grid: each target pixel takes the source pixel under its centre.
    static SampleGrid Stretch(QSize source, QSize target);
    // The same for the part `part` of the source alone.
    static SampleGrid Stretch(QRect part, QSize target);
};

// A sampling done one source row at a time: a picture read row by row is sampled into `target`
// (already of the grid's size and in the source's format, 8-bit indexed for 1-bit sources)
// without being held whole. Rows are handed over top first; those the grid does not take are
// passed over.
class RowSampler {
public:
    RowSampler(QImage::Format sourceFormat, const SampleGrid& grid, QImage& target);

    // The next source row the sampling needs, or -1 once the target is complete.
    int NextSourceRow() const;
    // Source row `y`, in the source format; does nothing unless y is NextSourceRow().
    void Take(int y, const uchar* row);

private:
    QImage& target_;
    int depth_;
    bool msbFirst_;
    std::vector<int> columns_;
    // Target rows by the source row they take, in reading order.
    std::vector<std::pair<int, int>> rows_;
    size_t next_ = 0;
};

// The picture sampled on `grid`, in the source's own pixel format (1-bit pictures come back as
// 8-bit indexed).
QImage Sample(const QImage& source, const SampleGrid& grid);

// The whole of `source` stretched to width × height by nearest-neighbour sampling, with no
// averaging, in the source's own pixel format (1-bit pictures come back as 8-bit indexed).
// Each destination pixel takes the source pixel under its centre.
QImage StretchNearest(const QImage& source, int width, int height);

// Calls body(std::integral_constant<int, Bytes>{}) with the size in bytes of one pixel of a
// picture of that depth, 0 for 1 bit; returns false, calling nothing, for other depths. Loops
// over whole pictures are written once per pixel size this way, with no per-pixel dispatch.
template <class Body> bool ByPixelSize(int depth, Body&& body) {
    switch (depth) {
    case 1:
        body(std::integral_constant<int, 0>{});
        return true;
    case 8:
        body(std::integral_constant<int, 1>{});
        return true;
    case 16:
        body(std::integral_constant<int, 2>{});
        return true;
    case 24:
        body(std::integral_constant<int, 3>{});
        return true;
    case 32:
        body(std::integral_constant<int, 4>{});
        return true;
    default:
        return false;
    }
}

// The index of the palette entry nearest to black; 0 for a picture without a palette.
int BlackIndex(const QImage& indexed);

} // namespace plateforme
