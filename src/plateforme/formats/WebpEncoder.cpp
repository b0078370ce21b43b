#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/io/Errors.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <utility>

namespace plateforme {

namespace {

// `webp` in an extended container with the metadata's chunks; libwebpmux sets their flags.
QByteArray WithMetadata(const uint8_t* webp, size_t size, const EncodeOptions& options) {
    const WebPData file{webp, size};
    const std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&file, 0), WebPMuxDelete);
    if (mux == nullptr)
        throw EOutOfMemory();
    for (const auto& [fourcc, payload] :
         {std::pair{"EXIF", &options.exif}, {"XMP ", &options.xmp}}) {
        const WebPData chunk{reinterpret_cast<const uint8_t*>(payload->constData()),
                             size_t(payload->size())};
        if (!payload->isEmpty() && WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) != WEBP_MUX_OK)
            throw EEncodeError(QStringLiteral("WebP"));
    }
    WebPData assembled{};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw EEncodeError(QStringLiteral("WebP"));
    const std::unique_ptr<WebPData, void (*)(WebPData*)> owned(&assembled, WebPDataClear);
    return QByteArray(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size));
}

} // namespace

QByteArray EncodeWebp(const QImage& picture, const EncodeOptions& options) {
    CheckPictureToEncode(picture, kMaxWebpSide, QStringLiteral("WebP"));
    const bool alpha = picture.hasAlphaChannel();
    const QImage pixels = ConvertForEncoder(picture, alpha);
    uint8_t* output = nullptr;
    const int stride = int(pixels.bytesPerLine());
    const float quality = float(options.quality);
    const size_t size = alpha ? WebPEncodeRGBA(pixels.constBits(), pixels.width(), pixels.height(),
                                               stride, quality, &output)
                              : WebPEncodeRGB(pixels.constBits(), pixels.width(), pixels.height(),
                                              stride, quality, &output);
    const std::unique_ptr<uint8_t, void (*)(void*)> owned(output, WebPFree);
    // The simple encoder says no more than that it failed.
    if (size == 0)
        throw EEncodeError(QStringLiteral("WebP"));
    if (!options.exif.isEmpty() || !options.xmp.isEmpty())
        return WithMetadata(output, size, options);
    return QByteArray(reinterpret_cast<const char*>(output), qsizetype(size));
}

} // namespace plateforme
