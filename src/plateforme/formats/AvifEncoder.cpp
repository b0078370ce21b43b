/*
 * Turns a picture into the bytes of an AVIF file through libheif. EncodeAvif converts the pixels
 * to interleaved RGB or RGBA, copies them into a libheif image, encodes that with the AV1 encoder,
 * attaches EXIF and XMP to the resulting handle, and last has the context write itself into a byte
 * array. Check turns libheif's error results into exceptions, and Session releases whatever had
 * been obtained by then.
 */
#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/formats/HeifLibrary.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"

#include <cstring>

namespace plateforme {

namespace {

// Memory shortage keeps its own exception type, so that callers can tell it from an encoding
// failure; libheif's subcode and message are dropped.
void Check(const heif_error& error) {
    if (error.code == heif_error_Ok)
        return;
    if (error.code == heif_error_Memory_allocation_error)
        throw EOutOfMemory();
    throw EEncodeError(QStringLiteral("AVIF"));
}

// Owns libheif's objects, so that every way out releases them.
struct Session {
    // An early throw leaves the later pointers null, hence the tests. The context goes last, after
    // the encoder and the handle obtained from it.
    ~Session() {
        if (options != nullptr)
            Libheif().heif_encoding_options_free(options);
        if (handle != nullptr)
            Libheif().heif_image_handle_release(handle);
        if (image != nullptr)
            Libheif().heif_image_release(image);
        if (encoder != nullptr)
            Libheif().heif_encoder_release(encoder);
        if (context != nullptr)
            Libheif().heif_context_free(context);
    }

    heif_context* context = nullptr;
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = nullptr;
};

// Catches here so that no exception crosses libheif.
heif_error Write(heif_context*, const void* data, size_t size, void* user) {
    try {
        // Appends, so the file comes out whole even if libheif hands it over in several pieces.
        static_cast<QByteArray*>(user)->append(static_cast<const char*>(data), qsizetype(size));
        return {heif_error_Ok, heif_suberror_Unspecified, ""};
    } catch (...) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
    }
}

} // namespace

// Nine times the 24-bit picture, or twelve with alpha, plus a fixed 16 MiB: if PictureBytes
// answers 10 MiB, that makes 106 MiB or 136 MiB.
qint64 AvifEncodingBytes(QSize size, bool alpha) {
    // The alpha plane is a picture of its own for the AV1 encoder.
    return PictureBytes(size.width(), size.height(), 24) * (alpha ? 12 : 9) + (qint64(16) << 20);
}

QByteArray EncodeAvif(const QImage& picture, const EncodeOptions& options) {
    CheckPictureToEncode(picture, kMaxAvifSide, QStringLiteral("AVIF"));
    // Judged from the pixels, not the format: an alpha channel that is 255 throughout is encoded
    // as plain RGB.
    const bool alpha = HasTransparency(picture);
    const QImage pixels = ConvertForEncoder(picture, alpha);
    Session s;
    s.context = Libheif().heif_context_alloc();
    if (s.context == nullptr)
        throw EOutOfMemory();
    Check(
        Libheif().heif_context_get_encoder_for_format(s.context, heif_compression_AV1, &s.encoder));
    Check(Libheif().heif_encoder_set_lossy_quality(s.encoder, options.quality));
    // libaom's threads are left at libheif's four, whatever `options.threads`: its bytes change
    // with their number, and a picture must give the same file on every machine.
    Check(Libheif().heif_image_create(
        pixels.width(), pixels.height(), heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &s.image));
    Check(Libheif().heif_image_add_plane(s.image, heif_channel_interleaved, pixels.width(),
                                         pixels.height(), 8));
    int stride = 0;
    uint8_t* plane = Libheif().heif_image_get_plane(s.image, heif_channel_interleaved, &stride);
    if (plane == nullptr)
        throw EOutOfMemory();
    const size_t row = size_t(pixels.width()) * (alpha ? 4 : 3);
    // Row by row, because libheif chooses its own stride: an RGB row 101 pixels wide fills 303
    // bytes, and any padding after it must be stepped over.
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, pixels.constScanLine(y), row);
    s.options = Libheif().heif_encoding_options_alloc();
    if (s.options == nullptr)
        throw EOutOfMemory();
    s.options->save_alpha_channel = alpha ? 1 : 0;
    // Gives the handle that the metadata below is attached to, so it must come before them, and
    // they before the write.
    Check(Libheif().heif_context_encode_image(s.context, s.image, s.encoder, s.options, &s.handle));
    // libheif puts the offset to the TIFF header before the block itself.
    if (!options.exif.isEmpty())
        Check(Libheif().heif_context_add_exif_metadata(
            s.context, s.handle, options.exif.constData(), int(options.exif.size())));
    if (!options.xmp.isEmpty())
        Check(Libheif().heif_context_add_XMP_metadata(s.context, s.handle, options.xmp.constData(),
                                                      int(options.xmp.size())));
    QByteArray bytes;
    heif_writer writer{1, Write};
    Check(Libheif().heif_context_write(s.context, &writer, &bytes));
    return bytes;
}

} // namespace plateforme
