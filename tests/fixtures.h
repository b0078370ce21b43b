#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace fixtures {

// A picture whose every pixel differs from its neighbours (colour from x and y).
QImage DistinctPixels(int width, int height, QImage::Format format = QImage::Format_RGB888);

// JPEG bytes made by libjpeg: components 1 (grey), 3 (colour) or 4 (CMYK, Adobe-inverted when
// `adobe`), at the given quality.
QByteArray MakeJpeg(int width, int height, int components, int quality = 90, bool adobe = true,
                    bool progressive = false);

// A bottom-up 24-bit Windows bitmap file of the picture.
QByteArray MakeBmp24(const QImage& picture);

// Writes bytes to a file; QFAIL-free helper that returns false on error.
bool WriteFile(const QString& path, const QByteArray& bytes);

} // namespace fixtures
