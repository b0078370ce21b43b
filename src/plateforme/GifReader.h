#pragma once

#include "Decoder.h"
#include "FileStream.h"

#include <memory>

namespace plateforme {

// A GIF file opened for decoding through giflib, read at opening up to its first picture's
// descriptor (EInvalidGraphic "Image GIF incorrecte" when it is not a GIF file, is broken, holds
// no picture or too many blocks before it). The first picture is decoded to 24-bit RGB on a white
// canvas of the file's screen size (grown to hold the picture), its transparent colour white.
// Pixel data cut short leaves white where it stops. The source's bytes must outlive it.
class GifDecoder final : public PictureDecoder {
public:
    explicit GifDecoder(const ByteSource& bytes);
    ~GifDecoder() override;

    QSize Size() const override;
    // The picture and one row of indices; a reduction decodes it whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace plateforme
