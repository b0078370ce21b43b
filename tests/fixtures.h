#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace fixtures {

// A picture whose every pixel differs from its neighbours (colour from x and y).
QImage DistinctPixels(int width, int height, QImage::Format format = QImage::Format_RGB888);

// JPEG bytes made by libjpeg: components 1 (grey), 3 (colour) or 4 (CMYK, Adobe-inverted when
// `adobe`), at the given quality; colour files sample their chroma by `lumaSampling` (2 × 2 is
// 4:2:0, 2 × 1 4:2:2, 1 × 1 4:4:4).
QByteArray MakeJpeg(int width, int height, int components, int quality = 90, bool adobe = true,
                    bool progressive = false, QSize lumaSampling = QSize(2, 2));

// JPEG bytes of the picture at quality 90: 1 (grey) or 3 (colour) components.
QByteArray MakeJpegOf(const QImage& picture, int components = 3, bool progressive = false,
                      QSize lumaSampling = QSize(2, 2));

// JPEG bytes whose every pixel holds the same component values (1, 3 or 4 of them).
QByteArray MakeFlatJpeg(int width, int height, const QList<int>& components, int quality,
                        bool adobe);

// The JPEG bytes with the first frame header's width and height changed to claim another size.
QByteArray WithClaimedSize(QByteArray jpeg, int width, int height);

// Writes bytes to a file; QFAIL-free helper that returns false on error.
bool WriteFile(const QString& path, const QByteArray& bytes);

// Writes `name` in `folder` afresh and returns its path; a fixture that cannot be written ends
// the test program.
QString WriteIn(const QString& folder, const QString& name, const QByteArray& bytes);

// A file's bytes, empty when it cannot be read.
QByteArray ReadFile(const QString& path);

} // namespace fixtures
