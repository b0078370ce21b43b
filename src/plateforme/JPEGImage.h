#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

namespace plateforme {

// A JPEG picture: either JPEG data, whose header is read at once and which is decoded the first
// time its bitmap is asked for, or a bitmap given to it. Encoding happens only on writing.
class TJPEGImage {
public:
    TJPEGImage() = default;

    // Reads the whole file. EFOpenError if it cannot be opened, EReadError if reading fails,
    // EJPEG if it is not empty and its header cannot be read.
    void LoadFromFile(const QString& path);
    void LoadFromData(QByteArray data);

    // Holds a bitmap; pixels are shared with the caller's picture until either side writes.
    void Assign(const QImage& bitmap);

    int Width() const;
    int Height() const;
    bool Empty() const { return Width() == 0 || Height() == 0; }

    // The bitmap, decoded from the JPEG data on the first call (EJPEG, EPictureTooLarge).
    const QImage& Bitmap();

    void SetCompressionQuality(int quality) { quality_ = quality; }

    // The bitmap encoded as a baseline JFIF file at the compression quality (EJPEG).
    QByteArray Encode();

    // The display depth seen once at start-up; at 8 bits or fewer every JPEG is decoded to an
    // 8-bit picture of 236 colours.
    static void SetDisplayDepth(int bitsPerPixel) { displayDepth_ = bitsPerPixel; }
    static int DisplayDepth() { return displayDepth_; }

private:
    QByteArray data_;
    int dataWidth_ = 0;
    int dataHeight_ = 0;
    QImage bitmap_;
    bool decoded_ = true;
    int quality_ = 90;

    static inline int displayDepth_ = 24;
};

// The decoding used for display, on its own: full size, float DCT, block smoothing, fancy
// upsampling; colour to 24-bit RGB, greyscale to 236 dithered grey levels, and at a display of
// 8 bits or fewer everything to 236 colours.
// A scale denominator of 2, 4 or 8 decodes a reduced picture (for previews).
QImage DecodeJpeg(const QByteArray& data, int displayDepth, int scaleDenominator = 1);

// The same decoding, keeping only what a nearest-neighbour reduction to reducedSize(full size)
// samples: equal to StretchNearest(DecodeJpeg(data, displayDepth), …) without the full-size
// picture ever being held.
QImage DecodeJpegReduced(const QByteArray& data, int displayDepth,
                         const std::function<QSize(QSize)>& reducedSize);

// Width and height from the header (EJPEG when the header cannot be read).
QSize ReadJpegHeader(const QByteArray& data);

// Baseline JFIF encoding of a 24-bit RGB picture (other formats are converted first).
QByteArray EncodeJpeg(const QImage& picture, int quality);

} // namespace plateforme
