#include "plateforme/pixels/Rotation.h"

#include "plateforme/io/Memory.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/Orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plateforme {

// The bounding box of the four corners turned about the top-left one, each rounded to the
// nearest integer with halves to the even neighbour (the default rounding mode).
Turn MeasureTurn(int w, int h, double angle) {
    const long double a = angle;
    Turn t{std::sin(a), std::cos(a), 0, 0, 0, 0};
    const long double xs[4] = {0, std::nearbyint(-h * t.s), std::nearbyint(w * t.c - h * t.s),
                               std::nearbyint(w * t.c)};
    const long double ys[4] = {0, std::nearbyint(h * t.c), std::nearbyint(h * t.c + w * t.s),
                               std::nearbyint(w * t.s)};
    long double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, xs[i]);
        maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]);
        maxY = std::max(maxY, ys[i]);
    }
    t.minX = int(minX);
    t.minY = int(minY);
    t.width = int(maxX - minX);
    t.height = int(maxY - minY);
    return t;
}

namespace {

void FillBlack(QImage& image) {
    if (image.colorCount() > 0)
        image.fill(uint(BlackIndex(image)));
    else
        image.fill(Qt::black);
}

// Inverse mapping of pixel centres: the result pixel (x, y) takes the source pixel under
// (floor(Xc·C + Yc·S), floor(Yc·C − Xc·S)).
template <int Bytes> void MapGeneral(const QImage& source, QImage& target, const Turn& t) {
    const int w = source.width();
    const int h = source.height();
    for (int y = 0; y < target.height(); ++y) {
        const long double yc = t.minY + y + 0.5L;
        uchar* to = target.scanLine(y);
        for (int x = 0; x < target.width(); ++x) {
            const long double xc = t.minX + x + 0.5L;
            const long double fx = std::floor(xc * t.c + yc * t.s);
            const long double fy = std::floor(yc * t.c - xc * t.s);
            if (fx < 0 || fy < 0 || fx >= w || fy >= h)
                continue;
            const int sx = int(fx);
            const int sy = int(fy);
            if constexpr (Bytes == 0) {
                const uchar bit = (source.constScanLine(sy)[sx >> 3] >> (7 - (sx & 7))) & 1;
                uchar& cell = to[x >> 3];
                cell = uchar((cell & ~(0x80 >> (x & 7))) | (bit << (7 - (x & 7))));
            } else {
                std::memcpy(to + qsizetype(x) * Bytes,
                            source.constScanLine(sy) + qsizetype(sx) * Bytes, Bytes);
            }
        }
    }
}

QImage NewTarget(const QImage& source, const Turn& t) {
    QImage target = NewImage(t.width, t.height, source.format());
    target.setColorTable(source.colorTable());
    return target;
}

} // namespace

QImage TurnGeneral(const QImage& original, const Turn& t) {
    // Pixel formats we do not copy byte-wise are turned in 32-bit colour.
    const int d = original.depth();
    const bool byteWise = d == 1 || d == 8 || d == 16 || d == 24 || d == 32;
    const QImage source = byteWise ? original : original.convertToFormat(QImage::Format_ARGB32);
    QImage target = NewTarget(source, t);
    if (target.isNull())
        return target;
    FillBlack(target);
    ByPixelSize(source.depth(), [&](auto bytes) { MapGeneral<bytes()>(source, target, t); });
    return target;
}

QImage TurnPicture(const QImage& source, const Turn& t) {
    // Where sine is ±1 and the cosine too small to move any pixel centre, the general mapping
    // is exactly a transpose; take the fast path then.
    const long double reach =
        (std::abs(t.c) + 1e-15L) * (qint64(source.width()) + source.height() + 2);
    const bool quarter =
        std::abs(std::abs(t.s) - 1) < 1e-15L && reach < 0.25L && source.depth() >= 8;
    if (!quarter)
        return TurnGeneral(source, t);
    // A clockwise quarter turn shows stored pixel (y, H − 1 − x) at (x, y), as EXIF orientation 6
    // does; an anticlockwise one (W − 1 − y, x), as orientation 8.
    return Orient(source, t.s > 0 ? 6 : 8);
}

} // namespace plateforme
