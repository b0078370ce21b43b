#pragma once

#include "plateforme/formats/Decoder.h"
#include "plateforme/io/FileStream.h"

#include <QByteArrayView>

#include <algorithm>
#include <memory>

// The readers of every format the program reads, each over its library: for each, the test of a
// file's first bytes and the opening of its decoder. Opening reads and checks the header alone
// (EInvalidGraphic, in French, naming the format, when the file is not a picture of that format
// or its header is broken); the decoder then answers size and memory before any pixel is
// decoded (see PictureDecoder). Every decoder gives 24-bit RGB, transparency on white, unless
// said otherwise, or asked to keep transparency. The source's bytes must outlive the decoder. The
// table of formats holds one row for each; nothing else names a reader.
namespace plateforme {

// How many of a file's first bytes a signature test is given (fewer for a shorter file).
inline constexpr qint64 kSignatureBytes = 64;

// The first kSignatureBytes of the source (fewer for a shorter one), valid until it is read again.
inline QByteArrayView Head(ByteSource& bytes) {
    const qint64 length = std::min(bytes.Size(), kSignatureBytes);
    return QByteArrayView(bytes.At(0, length), length);
}

// What a decoding asks beyond the file itself.
struct DecodeOptions {
    // The display's bits per pixel: at 8 or fewer, a JPEG file is decoded to 236 colours.
    int displayDepth = 24;
    // Threads a decoding may run on where its library divides a picture (HEIF's grids of tiles).
    int threads = 1;
    // A picture with transparency (PNG, WebP, GIF, TIFF, HEIF and AVIF) is given in 8-bit RGBA
    // instead of on white (PictureDecoder::HasAlpha), for an output that keeps it.
    bool alpha = false;
};

using DecoderOpener = std::unique_ptr<PictureDecoder> (*)(const ByteSource& bytes,
                                                          const DecodeOptions& options);

// JPEG through libjpeg-turbo, as the shown picture is decoded: float DCT, block smoothing, fancy
// upsampling; colour to 24-bit RGB, four inks to RGB (through their profile when they have
// one), greyscale to 236 dithered grey levels, and at a display of 8 bits or fewer everything to
// 236 colours. The header must end within the first 16 MiB (EJPEG otherwise); an empty file
// opens, and decoding it fails as libjpeg fails on no data. A file whose scans cost far more
// work than any real photo of its size is refused as it decodes ("Image JPEG trop complexe").
// Data cut short or broken (libjpeg's corrupt-data warnings) is told (Incomplete). Reduced
// decoding at 1/2, 1/4, 1/8; sampled decoding upsamples only the sampled pixels.
bool IsJpeg(QByteArrayView head);
std::unique_ptr<PictureDecoder> OpenJpeg(const ByteSource& bytes, const DecodeOptions& options);

// Windows bitmap, our own reader: the picture keeps the file's pixel format where the picture
// type has one; an empty file gives a null picture. "Image bitmap incorrecte" when the file does
// not start with "BM", its plane count is not 1 or its type is not one we read; EReadError when
// it ends inside its headers or its colour table; pixel data cut short is read as far as it goes
// and told (Incomplete).
bool IsBmp(QByteArrayView head);
std::unique_ptr<PictureDecoder> OpenBmp(const ByteSource& bytes, const DecodeOptions& options);

// PNG through libpng: every depth and colour type, 16-bit samples scaled to 8. The chunks before
// the pixels must end within the first 16 MiB; of the ancillary ones only the colour profile and
// those that decide with it are read, the rest (text among them) passed over. Pixel data cut
// short leaves white where it stops and is told (Incomplete); a file that ends before any row
// of its pixels is refused (ENoPixels).
bool IsPng(QByteArrayView head);
std::unique_ptr<PictureDecoder> OpenPng(const ByteSource& bytes, const DecodeOptions& options);

// WebP through libwebp: the first frame of an animation, on its canvas (transparent around it
// when transparency is kept, else white), told Animated() when a second frame follows. The
// header is read from the first bytes; decoding holds the frame's data, not the whole file
// (EFileTooLarge past the memory budget, before anything is read). A still picture decodes
// reduced at 1/2, 1/4, 1/8. A file cut short within its frame gives the rows libwebp's
// incremental decoder can, white after, and is told (Incomplete); cut before its first row, it
// is refused as cut short.
bool IsWebp(QByteArrayView head);
std::unique_ptr<PictureDecoder> OpenWebp(const ByteSource& bytes, const DecodeOptions& options);

// TIFF through libtiff: the first page, its rows in the file's order (Orientation() tells how
// to turn them), converted as libtiff's RGBA reader converts them. Strips of interleaved samples
// are read a row at a time, so that a large picture in one strip holds the strip as stored and
// a row, and a reduction the sampled pixels alone; tiles, planes apart and JPEG-coded or
// subsampled pictures through libtiff's RGBA reader, whose strip or tile must fit its 256 MiB
// buffer (EPieceTooLarge). Before libtiff reads the first directory, its entries are walked:
// tags besides the pixels (the colour profile among them) that would hold more than 64 MiB in
// all are refused (ETagsTooLarge). Strips or tiles that cannot be read are left white
// and told (Incomplete); a picture of which nothing can be read is refused (ENoPixels).
bool IsTiff(QByteArrayView head);
std::unique_ptr<PictureDecoder> OpenTiff(const ByteSource& bytes, const DecodeOptions& options);

// GIF through giflib: the first picture, on a white canvas of the file's screen size (grown to
// hold the picture), its transparent colour white; keeping transparency, both transparent. Once
// decoded, a picture after the first is told (Animated). Pixel data cut short or broken leaves
// the canvas and is told (Incomplete); a picture of which no line can be read is refused
// (ENoPixels).
bool IsGif(QByteArrayView head);
std::unique_ptr<PictureDecoder> OpenGif(const ByteSource& bytes, const DecodeOptions& options);

// HEIF (HEIC) and AVIF through libheif, one reader for both: the primary picture, turned and
// mirrored by libheif as its irot and imir boxes ask, so that Size() is already upright.
// libheif reads the file through the source (up to 1.17, every item's data as it opens it, one
// item at a time), never held by us whole: a file larger than the memory budget is refused
// before libheif reads any of it (EFileTooLarge). Before libheif reads anything, the boxes are
// read (see HeifLayout.h): a picture coded at a size other than its ispe box says is refused.
bool IsHeic(QByteArrayView head);
bool IsAvif(QByteArrayView head);
std::unique_ptr<PictureDecoder> OpenHeif(const ByteSource& bytes, const DecodeOptions& options);

} // namespace plateforme
