#include "Graphics.h"

#include "Errors.h"
#include "Memoire.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plateforme {

namespace {

qint64 limit = kMaxPixels;

} // namespace

qint64 PixelLimit() {
    return limit;
}

void SetPixelLimit(qint64 pixels) {
    limit = std::min(pixels, kMaxPixels);
}

void CheckPictureSize(qint64 width, qint64 height) {
    if (width < 0 || height < 0 || width * height > limit)
        throw EPictureTooLarge(width, height, limit);
}

namespace {

// Each destination row takes the source row under its centre, each pixel the source column
// listed for it. Bytes is the pixel size; 0 samples 1-bit rows straight into 8-bit indexes, so
// that a large 1-bit picture is never converted whole.
template <int Bytes>
void StretchRows(const QImage& source, QImage& target, const std::vector<int>& columns) {
    const bool msbFirst = source.format() == QImage::Format_Mono;
    const int sh = source.height();
    const int dh = target.height();
    for (int y = 0; y < dh; ++y) {
        const int sy = int((2 * qint64(y) + 1) * sh / (2 * qint64(dh)));
        const uchar* from = source.constScanLine(sy);
        uchar* to = target.scanLine(y);
        for (const int sx : columns) {
            if constexpr (Bytes == 0) {
                const int shift = msbFirst ? 7 - (sx & 7) : (sx & 7);
                *to++ = uchar((from[sx >> 3] >> shift) & 1);
            } else {
                std::memcpy(to, from + qsizetype(sx) * Bytes, Bytes);
                to += Bytes;
            }
        }
    }
}

} // namespace

QImage StretchNearest(const QImage& original, int width, int height) {
    if (original.isNull() || width <= 0 || height <= 0)
        return QImage();
    const int depth = original.depth();
    // Formats without a byte-wise layout we copy are sampled in 32-bit colour.
    const QImage source = depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32
                              ? original
                              : original.convertToFormat(QImage::Format_ARGB32);
    QImage target = NewImage(width, height, depth == 1 ? QImage::Format_Indexed8 : source.format());
    target.setColorTable(source.colorTable());
    std::vector<int> columns(static_cast<size_t>(width));
    const int sw = source.width();
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = int((2 * qint64(x) + 1) * sw / (2 * qint64(width)));
    ByPixelSize(source.depth(), [&](auto bytes) { StretchRows<bytes()>(source, target, columns); });
    return target;
}

int BlackIndex(const QImage& indexed) {
    const QVector<QRgb> table = indexed.colorTable();
    int best = 0;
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
