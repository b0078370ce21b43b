#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include "plateforme/formats/Xmp.h"

// Writing picture files: one encoder a format, each in a file of its own, all answering the same
// call. The job's table of output formats picks one by the request; nothing else names an
// encoder. (Reading is the readers', Readers.h.)
namespace plateforme {

// What an encoder is told, whatever the format; each takes what its format has.
struct EncodeOptions {
    // The library's own quality, 1 to 100.
    int quality = 50;
    // The EXIF block to carry (the TIFF structure, as FilterExif gives it), empty for none:
    // JPEG's APP1 segment after the JFIF one (left out when longer than a segment holds,
    // kMaxJpegExifBytes), PNG's eXIf chunk, WebP's EXIF chunk, AVIF's Exif item.
    QByteArray exif = {};
    // The XMP packet to carry (as FilterXmp gives it), empty for none: JPEG's second APP1
    // segment (left out past kMaxJpegXmpBytes), PNG's iTXt "XML:com.adobe.xmp", WebP's "XMP "
    // chunk, AVIF's application/rdf+xml item.
    QByteArray xmp = {};
    // Threads an encoding may run on where its library divides its work; the same bytes on any
    // number.
    int threads = 1;
};

// The file's bytes for `picture` (any format, converted as the encoder needs). EInvalidGraphic for
// an empty picture, ESideTooLong past the format's sides, the library's errors as ours.
using Encoder = QByteArray (*)(const QImage& picture, const EncodeOptions& options);

// The longest EXIF block one APP1 segment holds beside its "Exif\0\0".
inline constexpr qsizetype kMaxJpegExifBytes = 65533 - 6;
// The longest XMP packet one APP1 segment holds beside its signature.
inline constexpr qsizetype kMaxJpegXmpBytes = 65533 - qsizetype(sizeof kJpegXmpSignature);

// The longest side each format holds: libjpeg's, PNG's 31 bits, libwebp's, and the side libheif
// reads back (its security limit), which AV1's 16-bit sizes also hold.
inline constexpr int kMaxJpegSide = 65500;
inline constexpr int kMaxPngSide = 2147483647;
inline constexpr int kMaxWebpSide = 16383;
inline constexpr int kMaxAvifSide = 32768;

// Baseline JFIF encoding (24-bit RGB): libjpeg's defaults for RGB input at `options.quality`,
// float DCT, 4:2:0, standard Huffman tables, no marker of our own but the metadata's. EJPEG for
// libjpeg's errors.
QByteArray EncodeJpeg(const QImage& picture, const EncodeOptions& options);

// Lossless PNG through libpng's defaults, 8-bit RGB, or RGBA when the picture has transparency
// (HasTransparency); the quality is not used. The metadata's chunks come before the pixels.
QByteArray EncodePng(const QImage& picture, const EncodeOptions& options);

// Lossy WebP through libwebp's simple encoder at `options.quality` (RGBA when the picture has
// transparency); with metadata, put in an extended container by libwebpmux.
QByteArray EncodeWebp(const QImage& picture, const EncodeOptions& options);

// AVIF through libheif's AV1 encoder (libaom) at `options.quality`, 4:2:0, with its alpha plane
// when the picture has transparency.
QByteArray EncodeAvif(const QImage& picture, const EncodeOptions& options);

// The most each encoder holds at once for a picture of that size (`alpha`: with transparency to
// keep), its file included, the picture itself not: measured over photos and noise
// (tests/tst_limites), for the batch to reserve before it reads a file.
qint64 JpegEncodingBytes(QSize size, bool alpha);
qint64 PngEncodingBytes(QSize size, bool alpha);
qint64 WebpEncodingBytes(QSize size, bool alpha);
qint64 AvifEncodingBytes(QSize size, bool alpha);

} // namespace plateforme
