#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/io/Errors.h"

#include <csetjmp>

#include <png.h>

namespace plateforme {

namespace {

struct Output {
    QByteArray* bytes;
    bool failed = false;
};

// Catches here so that no exception crosses libpng; the failure is raised once it has returned.
void Write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    try {
        out->bytes->append(reinterpret_cast<const char*>(data), qsizetype(length));
    } catch (...) {
        out->failed = true;
        png_error(png, "out of memory");
    }
}

void Flush(png_structp) {}

// libpng's messages are English and for developers; the failure is told in our words.
void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Owns libpng's structures, so that every way out frees them.
class Writer {
public:
    Writer() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        if (png != nullptr)
            info = png_create_info_struct(png);
    }
    ~Writer() { png_destroy_write_struct(&png, &info); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Calls setjmp; holds only plain data.
bool Compress(png_structp png, png_infop info, Output* out, const QImage* pixels, bool alpha,
              const EncodeOptions* metadata) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, Write, Flush);
    // libpng's default bound is a million pixels a side; the format's own is 2^31 - 1.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, png_uint_32(pixels->width()), png_uint_32(pixels->height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng copies both as they are set.
    if (!metadata->exif.isEmpty())
        png_set_eXIf_1(png, info, png_uint_32(metadata->exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(metadata->exif.constData())));
    if (!metadata->xmp.isEmpty()) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("XML:com.adobe.xmp");
        text.text = const_cast<png_charp>(metadata->xmp.constData());
        text.itxt_length = size_t(metadata->xmp.size());
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    for (int y = 0; y < pixels->height(); ++y)
        png_write_row(png, pixels->constScanLine(y));
    png_write_end(png, nullptr);
    return true;
}

// The longest file: each row's filter byte and pixels as zlib stores them when they do not
// compress (deflateBound's rule), in libpng's IDAT chunks of 8 KiB, and the other chunks.
qint64 LongestPng(QSize size, int bytesPerPixel) {
    const qint64 raw = (qint64(size.width()) * bytesPerPixel + 1) * size.height();
    const qint64 deflated = raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + 19;
    return deflated + (deflated / 8192 + 1) * 12 + 4096;
}

} // namespace

qint64 PngEncodingBytes(QSize size, bool alpha) {
    // zlib's window and hash tables, libpng's rows (the row, the previous one, a filtered one
    // for each filter it tries).
    const int bytesPerPixel = alpha ? 4 : 3;
    return LongestPng(size, bytesPerPixel) + qint64(size.width()) * bytesPerPixel * 6 +
           (qint64(1) << 20);
}

QByteArray EncodePng(const QImage& picture, const EncodeOptions& options) {
    CheckPictureToEncode(picture, kMaxPngSide, QStringLiteral("PNG"));
    const bool alpha = HasTransparency(picture);
    const QImage pixels = ConvertForEncoder(picture, alpha);
    QByteArray bytes;
    // Reserved once for the longest file, so that the bytes are never copied as they grow: only
    // the pages written are taken, and the rest is given back at the end.
    bytes.reserve(qsizetype(LongestPng(pixels.size(), alpha ? 4 : 3)));
    Output out{&bytes};
    Writer w;
    if (w.info == nullptr)
        throw EOutOfMemory();
    if (!Compress(w.png, w.info, &out, &pixels, alpha, &options)) {
        if (out.failed)
            throw EOutOfMemory();
        throw EEncodeError(QStringLiteral("PNG"));
    }
    bytes.squeeze();
    return bytes;
}

} // namespace plateforme
