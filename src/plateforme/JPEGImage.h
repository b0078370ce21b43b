#pragma once

#include "Decoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace plateforme {

// A JPEG picture: either JPEG data, whose header is read at once and which is decoded the first
// time its bitmap is asked for, or a bitmap given to it. Encoding happens only on writing.
class TJPEGImage {
public:
    TJPEGImage() = default;

    // Reads the header from the start of the file, then, once the picture is known to fit, the
    // whole file. EFOpenError if it cannot be opened, EReadError if reading fails, EJPEG if it is
    // not empty and its header cannot be read, EPictureTooLarge past the bounds.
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

class ByteSource;

// A JPEG file (or JPEG data) opened for decoding, as the shown picture is decoded: full size,
// float DCT, block smoothing, fancy upsampling; colour to 24-bit RGB, four inks to RGB,
// greyscale to 236 dithered grey levels, and at a display of 8 bits or fewer everything to 236
// colours. The header is read once, at opening, through the source's window (EJPEG when it is
// not a JPEG file or its header is broken or does not end within 16 MiB); an empty source
// reads nothing, and decoding it fails as libjpeg fails on no data. Decoding is refused when
// its scans cost far more work than any real photo of its size (EInvalidGraphic "Image JPEG trop
// complexe"); a read error is told as such (EReadError). The source's bytes must outlive it.
class JpegDecoder final : public PictureDecoder {
public:
    JpegDecoder(const ByteSource& bytes, int displayDepth);
    ~JpegDecoder() override;

    QSize Size() const override;
    QSize DecodedSize(int scaleDenominator) const override;
    // Besides the picture: libjpeg's coefficients of the whole picture for a multi-scan file,
    // the two-pass quantizer's copy, and libjpeg's rows.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // A scale denominator of 2, 4 or 8 decodes a reduced picture (for previews).
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    int Orientation() const override;
    QByteArray IccProfile() const override;
    // The file is read a window at a time; only the sampled pixels are upsampled and converted
    // where the file allows (see RawSampler).
    QImage DecodeSampled(const SampleGrid& grid) override;
    // libjpeg's warning that the file ended early, the rest decoded grey.
    bool Incomplete() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// JpegDecoder's whole decoding of data, refused before decoding past the pixel bound
// (EPictureTooLarge) or the memory a load may take, the data included (EOverMemoryBudget).
// Setting `cancel` abandons it (EAbandoned).
QImage DecodeJpeg(const QByteArray& data, int displayDepth, int scaleDenominator = 1,
                  const std::atomic<bool>* cancel = nullptr);

// Width and height from the header (EJPEG when the header cannot be read).
QSize ReadJpegHeader(const QByteArray& data);

// The longest side libjpeg encodes.
inline constexpr int kMaxJpegSide = 65500;

// Throws EJpegSideTooLong when a picture of that size cannot be saved as a JPEG file.
void CheckJpegSize(QSize size);

// Baseline JFIF encoding of a 24-bit RGB picture (other formats are converted first).
QByteArray EncodeJpeg(const QImage& picture, int quality);

} // namespace plateforme
