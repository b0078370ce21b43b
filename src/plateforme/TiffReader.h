#pragma once

#include "Decoder.h"
#include "FileStream.h"

#include <memory>

namespace plateforme {

// A TIFF file opened for decoding through libtiff, its first directory read at opening
// (EInvalidGraphic "Image TIFF incorrecte" when it is not a TIFF file, is broken, or is of a kind
// libtiff's RGBA reader cannot give). The first page is decoded to 24-bit RGB, transparency on
// white, its rows in the file's order: Orientation() tells how to turn them. Strips or tiles
// that cannot be read are left white. The source's bytes must outlive it.
class TiffDecoder final : public PictureDecoder {
public:
    explicit TiffDecoder(const ByteSource& bytes);
    ~TiffDecoder() override;

    QSize Size() const override;
    int Orientation() const override;
    QByteArray IccProfile() const override;
    // The picture, libtiff's RGBA copy of it and one strip or tile; a reduction decodes whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace plateforme
