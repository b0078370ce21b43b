#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/io/Errors.h"

#include <webp/encode.h>


namespace plateforme {

namespace {

// Owns libwebp's picture and its output, so that every way out frees them.
struct Session {
    Session() {
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&writer);
    }
    ~Session() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    WebPPicture picture;
    WebPMemoryWriter writer;
};

} // namespace

QByteArray EncodeWebp(const QImage& picture, const EncodeOptions& options) {
    CheckPictureToEncode(picture, kMaxWebpSide, QStringLiteral("WebP"));
    const bool alpha = picture.hasAlphaChannel();
    const QImage pixels = ConvertForEncoder(picture, alpha);
    // The simple encoder's settings (WebPEncodeRGB), with libwebp's threads where it may take
    // them: its analysis and filtering split over two, for the same bytes.
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(options.quality)))
        throw EEncodeError(QStringLiteral("WebP"));
    config.thread_level = options.threads > 1 ? 1 : 0;
    Session s;
    s.picture.width = pixels.width();
    s.picture.height = pixels.height();
    s.picture.writer = WebPMemoryWrite;
    s.picture.custom_ptr = &s.writer;
    const int stride = int(pixels.bytesPerLine());
    const int imported =
        alpha ? WebPPictureImportRGBA(&s.picture, pixels.constBits(), stride)
              : WebPPictureImportRGB(&s.picture, pixels.constBits(), stride);
    if (!imported)
        throw EOutOfMemory();
    if (!WebPEncode(&config, &s.picture)) {
        if (s.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY)
            throw EOutOfMemory();
        throw EEncodeError(QStringLiteral("WebP"));
    }
    return QByteArray(reinterpret_cast<const char*>(s.writer.mem), qsizetype(s.writer.size));
}

} // namespace plateforme
