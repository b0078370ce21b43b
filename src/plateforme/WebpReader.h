#pragma once

#include "Decoder.h"
#include "FileStream.h"

#include <memory>

namespace plateforme {

// A WebP file opened for decoding through libwebp, its container read at opening
// (EInvalidGraphic "Image WebP incorrecte" when it is not a WebP file, is broken or cut short).
// Decoded to 24-bit RGB, transparency on white; of an animation, its first frame on its canvas.
// The file is held whole while it is open. The source's bytes must outlive it.
class WebpDecoder final : public PictureDecoder {
public:
    explicit WebpDecoder(const ByteSource& bytes);
    ~WebpDecoder() override;

    QSize Size() const override;
    QSize DecodedSize(int scaleDenominator) const override;
    QByteArray IccProfile() const override;
    // The file, the picture, the pixels with their alpha, and libwebp's own buffers.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // A still picture is decoded reduced by 2, 4 or 8 (for previews); an animation whole.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace plateforme
