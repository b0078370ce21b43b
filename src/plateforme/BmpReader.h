#pragma once

#include "Decoder.h"
#include "FileStream.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace plateforme {

// A Windows bitmap opened for decoding, its headers read and checked at opening
// (EInvalidGraphic "Image bitmap incorrecte" when the file does not start with "BM", its plane
// count is not 1 or its type is not one we read; EReadError when it ends inside its headers).
// The picture keeps the file's own pixel format where the picture type has one; an empty file
// gives a null picture. Decoding reads the colour table (EReadError when cut short) and the
// pixels, as far as they go. The source's bytes must outlive it.
class BitmapDecoder final : public PictureDecoder {
public:
    explicit BitmapDecoder(const ByteSource& bytes);
    ~BitmapDecoder() override;

    QSize Size() const override;
    // The picture: a reduction decodes it whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size; a sampling decodes the whole picture too.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;

    struct Header;

private:
    ByteSource bytes_;
    std::unique_ptr<Header> header_;
    QImage::Format format_ = QImage::Format_Invalid;
};

// Reads a Windows bitmap, keeping the file's own pixel format where the picture type has one.
// An empty file gives a null picture. EInvalidGraphic("Image bitmap incorrecte") when the file
// does not start with "BM" or its plane count is not 1; EReadError when the file ends inside its
// headers or its colour table; pixel data cut short is read as far as it goes.
QImage LoadBitmapData(const QByteArray& data);

// The same from a file (EFOpenError when it cannot be opened).
QImage LoadBitmapFile(const QString& path);

} // namespace plateforme
