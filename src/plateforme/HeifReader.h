#pragma once

#include "Decoder.h"
#include "FileStream.h"

#include <memory>

namespace plateforme {

// A HEIF file (HEIC, AVIF) opened for decoding through libheif, its boxes and its primary
// picture's description read at opening (EInvalidGraphic "Image HEIF incorrecte" when it is not
// such a file or is broken). The primary picture is decoded to 24-bit RGB, transparency on
// white, turned and mirrored by libheif as the file asks: Size() is already upright. The file
// is held whole while it is open. The source's bytes must outlive it.
class HeifDecoder final : public PictureDecoder {
public:
    explicit HeifDecoder(const ByteSource& bytes);
    ~HeifDecoder() override;

    QSize Size() const override;
    QByteArray IccProfile() const override;
    // The file, the picture, libheif's decoded planes and its RGB copy, the codec's own frame.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace plateforme
