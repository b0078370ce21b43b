#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/io/Errors.h"

#include <webp/encode.h>

#include <memory>

namespace plateforme {

QByteArray EncodeWebp(const QImage& picture, const EncodeOptions& options) {
    CheckPictureToEncode(picture, kMaxWebpSide, QStringLiteral("WebP"));
    const bool alpha = HasTransparency(picture);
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
    return QByteArray(reinterpret_cast<const char*>(output), qsizetype(size));
}

} // namespace plateforme
