#pragma once

#include "Decoder.h"
#include "FileStream.h"

#include <memory>

namespace plateforme {

// A PNG file opened for decoding through libpng, its header read at opening (EInvalidGraphic
// "Image PNG incorrecte" when it is not a PNG file or its header is broken). Every kind of PNG
// is decoded to 24-bit RGB: palettes and grey levels expanded, 16-bit samples scaled to 8,
// transparency (alpha or tRNS) on white. Pixel data cut short leaves white where it stops;
// broken pixel data is EInvalidGraphic, a read error EReadError. The source's bytes must
// outlive it.
class PngDecoder final : public PictureDecoder {
public:
    explicit PngDecoder(const ByteSource& bytes);
    ~PngDecoder() override;

    QSize Size() const override;
    QByteArray IccProfile() const override;
    // The picture, libpng's rows, and for an interlaced picture with transparency the whole
    // picture with its alpha; a reduction decodes it whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace plateforme
