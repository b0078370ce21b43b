#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Writing JPEG files: the encoding every saved file goes through. (Reading them is one of the
// readers, Readers.h.)
namespace plateforme {

// The longest side libjpeg encodes.
inline constexpr int kMaxJpegSide = 65500;

// Throws EJpegSideTooLong when a picture of that size cannot be saved as a JPEG file.
void CheckJpegSize(QSize size);

// Baseline JFIF encoding of a picture (converted to 24-bit RGB first) at `quality`: libjpeg's
// defaults for RGB input, float DCT, 4:2:0, standard Huffman tables, no marker of our own.
// EInvalidGraphic for an empty picture, EJPEG for libjpeg's errors.
QByteArray EncodeJpeg(const QImage& picture, int quality);

} // namespace plateforme
