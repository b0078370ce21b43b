/*
 * Nearest-neighbour scaling of pictures, one source row at a time, and a search for the darkest
 * palette entry. A sampler works out once which source column feeds each target column, then names
 * the next source row it needs. Its caller supplies that row, which fills the target rows drawn
 * from it, until no row is wanted.
 */
#include "Graphics.h"

#include "Errors.h"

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
            // For pixel 10 the byte is 1 and the bit 2: shift 5 when the leftmost pixel is the
            // high bit, else shift 2.
            const int shift = msbFirst ? 7 - (sx & 7) : (sx & 7);
            *to++ = uchar((from[sx >> 3] >> shift) & 1);
        } else {
            std::memcpy(to, from + qsizetype(sx) * Bytes, Bytes);
            to += Bytes;
        }
    }
}

// Rounds up to whole bytes, except for 1-bit pixels: 12 gives 16, 24 stays 24.
int StoredBits(int bitsPerPixel) {
    return bitsPerPixel == 1 ? 1 : (bitsPerPixel + 7) / 8 * 8;
}

} // namespace

RowSampler::RowSampler(QImage::Format sourceFormat, QSize source, QImage& target)
    : target_(target), sourceHeight_(source.height()),
      // 15- and 12-bit colour is stored in 16 bits.
      depth_(StoredBits(QImage::toPixelFormat(sourceFormat).bitsPerPixel())),
      msbFirst_(sourceFormat == QImage::Format_Mono), columns_(size_t(target.width())) {
    for (int x = 0; x < target.width(); ++x)
        columns_[size_t(x)] = SourceIndex(x, source.width(), target.width());
}

// Returns -1 once every target row is filled.
int RowSampler::NextSourceRow() const {
    return next_ < target_.height() ? SourceIndex(next_, sourceHeight_, target_.height()) : -1;
}

void RowSampler::Take(int y, const uchar* row) {
    // When enlarging, several target rows share one source row, so all are filled now. A row other
    // than the awaited one is ignored.
    for (; next_ < target_.height() && NextSourceRow() == y; ++next_) {
        uchar* to = target_.scanLine(next_);
        ByPixelSize(depth_, [&](auto bytes) { SampleRow<bytes()>(row, to, columns_, msbFirst_); });
    }
}

QImage StretchNearest(const QImage& original, int width, int height) {
    if (original.isNull() || width <= 0 || height <= 0)
        return QImage();
    const int depth = original.depth();
    // Formats without a byte-wise layout we copy are sampled in 32-bit colour.
    const QImage source = depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32
                              ? original
                              : original.convertToFormat(QImage::Format_ARGB32);
    // One-bit samples become indexes 0 and 1, so the source's colour table still applies.
    QImage target = NewImage(width, height, depth == 1 ? QImage::Format_Indexed8 : source.format());
    target.setColorTable(source.colorTable());
    RowSampler sampler(source.format(), source.size(), target);
    for (int y = sampler.NextSourceRow(); y >= 0; y = sampler.NextSourceRow())
        sampler.Take(y, source.constScanLine(y));
    return target;
}

int BlackIndex(const QImage& indexed) {
    const QVector<QRgb> table = indexed.colorTable();
    int best = 0;
    // One above the brightest possible sum, 765, so even a white first entry is taken. Ties keep
    // the lowest index, and an empty table gives 0.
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
