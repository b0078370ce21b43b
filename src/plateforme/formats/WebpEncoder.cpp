#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <utility>

namespace plateforme {

namespace {

// Appends to the file's bytes as libwebp writes them, where its memory writer would double its
// buffer by copies and then be copied once more. Catches here so that no exception crosses
// libwebp.
int Write(const uint8_t* data, size_t size, const WebPPicture* picture) {
    try {
        static_cast<QByteArray*>(picture->custom_ptr)
            ->append(reinterpret_cast<const char*>(data), qsizetype(size));
        return 1;
    } catch (...) {
        return 0;
    }
}

// Owns the picture's planes, so that every way out frees them.
struct Picture {
    Picture() { ready = WebPPictureInit(&pic) != 0; }
    ~Picture() { WebPPictureFree(&pic); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    WebPPicture pic;
    bool ready;
};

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

qint64 WebpEncodingBytes(QSize size, bool alpha) {
    // The alpha plane is compressed apart, losslessly, over 32-bit pixels of its own.
    return PictureBytes(size.width(), size.height(), 24) * (alpha ? 16 : 8) + (qint64(8) << 20);
}

QByteArray EncodeWebp(const QImage& picture, const EncodeOptions& options) {
    CheckPictureToEncode(picture, kMaxWebpSide, QStringLiteral("WebP"));
    const bool alpha = HasTransparency(picture);
    const QImage pixels = ConvertForEncoder(picture, alpha);
    // The very settings of libwebp's simple encoder (WebPEncodeRGB), so the same bytes.
    WebPConfig config;
    Picture p;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(options.quality)) || !p.ready)
        throw EEncodeError(QStringLiteral("WebP"));
    QByteArray bytes;
    // libwebp's analysis and filtering split over two threads where it may take them, for
    // the same bytes.
    config.thread_level = options.threads > 1 ? 1 : 0;
    p.pic.use_argb = 0;
    p.pic.width = pixels.width();
    p.pic.height = pixels.height();
    p.pic.writer = Write;
    p.pic.custom_ptr = &bytes;
    const int stride = int(pixels.bytesPerLine());
    const bool imported = alpha ? WebPPictureImportRGBA(&p.pic, pixels.constBits(), stride)
                                : WebPPictureImportRGB(&p.pic, pixels.constBits(), stride);
    if (!imported)
        throw EOutOfMemory();
    // libwebp says no more than that it failed, or that memory ran out.
    if (!WebPEncode(&config, &p.pic)) {
        if (p.pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY)
            throw EOutOfMemory();
        throw EEncodeError(QStringLiteral("WebP"));
    }
    if (!options.exif.isEmpty() || !options.xmp.isEmpty())
        return WithMetadata(reinterpret_cast<const uint8_t*>(bytes.constData()),
                            size_t(bytes.size()), options);
    return bytes;
}

} // namespace plateforme
