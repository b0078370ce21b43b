/*
 * Resamples pictures by copying whole pixels, with no averaging. A grid names the source column
 * and row behind each target pixel, and the sampler sorts the target rows by source row, so the
 * source is read once from top to bottom. The caller asks NextSourceRow which row is due and hands
 * it to Take until the answer is -1; Sample runs that loop for a picture already in memory. Apart
 * from this, BlackIndex searches a palette for its darkest entry.
 */
#include "plateforme/pixels/Graphics.h"

#include "plateforme/io/Errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plateforme {

namespace {

// Bytes is the pixel size; 0 samples 1-bit rows straight into 8-bit indexes, so that a large
// 1-bit picture is never converted whole.
template <int Bytes>
void SampleRow(const uchar* from, uchar* to, const std::vector<int>& columns, bool msbFirst) {
    for (const int sx : columns) {
        if constexpr (Bytes == 0) {
            // Column 10 lies in byte 1 as bit 2: shifted by 5 when the leftmost pixel is the high
            // bit, by 2 otherwise.
            const int shift = msbFirst ? 7 - (sx & 7) : (sx & 7);
            *to++ = uchar((from[sx >> 3] >> shift) & 1);
        } else {
            std::memcpy(to, from + qsizetype(sx) * Bytes, Bytes);
            to += Bytes;
        }
    }
}

// Rounds up to whole bytes, so 15 and 12 both give 16; 1 stays 1 to select the bitwise copy.
int StoredBits(int bitsPerPixel) {
    return bitsPerPixel == 1 ? 1 : (bitsPerPixel + 7) / 8 * 8;
}

} // namespace

SampleGrid SampleGrid::Stretch(QSize source, QSize target) {
    return Stretch(QRect(QPoint(0, 0), source), target);
}

SampleGrid SampleGrid::Stretch(QRect part, QSize target) {
    SampleGrid grid;
    grid.columns.resize(size_t(std::max(target.width(), 0)));
    grid.rows.resize(size_t(std::max(target.height(), 0)));
    // Ten columns stretched to four take 1, 3, 6 and 8, each shifted by the part's left edge.
    for (size_t x = 0; x < grid.columns.size(); ++x)
        grid.columns[x] = part.x() + SourceIndex(qint64(x), part.width(), target.width());
    for (size_t y = 0; y < grid.rows.size(); ++y)
        grid.rows[y] = part.y() + SourceIndex(qint64(y), part.height(), target.height());
    return grid;
}

RowSampler::RowSampler(QImage::Format sourceFormat, const SampleGrid& grid, QImage& target)
    : target_(target),
      // 15- and 12-bit colour is stored in 16 bits.
      depth_(StoredBits(QImage::toPixelFormat(sourceFormat).bitsPerPixel())),
      msbFirst_(sourceFormat == QImage::Format_Mono), columns_(grid.columns) {
    rows_.reserve(grid.rows.size());
    for (size_t j = 0; j < grid.rows.size(); ++j)
        rows_.emplace_back(grid.rows[j], int(j));
    // Enlarging repeats source rows and mirroring reverses them; sorting puts equal ones side by
    // side, so one Take fills all their target rows.
    std::stable_sort(rows_.begin(), rows_.end());
}

int RowSampler::NextSourceRow() const {
    return next_ < rows_.size() ? rows_[next_].first : -1;
}

void RowSampler::Take(int y, const uchar* row) {
    for (; next_ < rows_.size() && rows_[next_].first == y; ++next_) {
        uchar* to = target_.scanLine(rows_[next_].second);
        ByPixelSize(depth_, [&](auto bytes) { SampleRow<bytes()>(row, to, columns_, msbFirst_); });
    }
}

QImage Sample(const QImage& original, const SampleGrid& grid) {
    const QSize size = grid.Size();
    if (original.isNull() || size.isEmpty())
        return QImage();
    const int depth = original.depth();
    // Formats without a byte-wise layout we copy are sampled in 32-bit colour.
    const QImage source = depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32
                              ? original
                              : original.convertToFormat(QImage::Format_ARGB32);
    QImage target = NewImage(size.width(), size.height(),
                             depth == 1 ? QImage::Format_Indexed8 : source.format());
    // Sampled 1-bit pixels become indexes 0 and 1, so the source's table still fits them.
    target.setColorTable(source.colorTable());
    RowSampler sampler(source.format(), grid, target);
    for (int y = sampler.NextSourceRow(); y >= 0; y = sampler.NextSourceRow())
        sampler.Take(y, source.constScanLine(y));
    return target;
}

QImage StretchNearest(const QImage& source, int width, int height) {
    if (source.isNull() || width <= 0 || height <= 0)
        return QImage();
    return Sample(source, SampleGrid::Stretch(source.size(), QSize(width, height)));
}

int BlackIndex(const QImage& indexed) {
    const QVector<QRgb> table = indexed.colorTable();
    int best = 0;
    // One above white's 765, so even an all-white palette yields an entry; ties keep the lowest
    // index.
    int bestLevel = 3 * 255 + 1;
    for (int i = 0; i < table.size(); ++i) {
        const int level = qRed(table[i]) + qGreen(table[i]) + qBlue(table[i]);
        if (level < bestLevel) {
            best = i;
            bestLevel = level;
        }
    }
    return best;
}

} // namespace plateforme
