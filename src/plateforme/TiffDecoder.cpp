#include "Readers.h"

#include "CallbackSource.h"
#include "Errors.h"
#include "Graphics.h"
#include "Memory.h"
#include "OnWhite.h"
#include "Orientation.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>

#include <tiffio.h>

// libtiff tells its errors through handlers that return; ours only note them, and every libtiff
// call's result is judged once it has returned. Reads that fail in our callbacks are kept and
// raised after. libtiff has no error codes: an allocation that failed is told by malloc's own,
// errno ENOMEM, cleared before each call.

namespace plateforme {

namespace {

// The largest single buffer libtiff may take for us (a strip or a tile, a tag's values).
constexpr tmsize_t kLibraryBuffer = tmsize_t(256) << 20;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image TIFF incorrecte"));
}

struct State {
    explicit State(const ByteSource& bytes) : source(bytes) {}
    ~State() {
        if (tiff != nullptr)
            TIFFClose(tiff);
    }

    CallbackSource source;
    bool outOfMemory = false;
    TIFF* tiff = nullptr;
    quint32 width = 0;
    quint32 height = 0;
    int orientation = 1;
    // The orientation libtiff itself sees (its default where it read none).
    uint16_t libraryOrientation = ORIENTATION_TOPLEFT;
    QByteArray profile;
    qint64 chunkBytes = 0;
    bool decoded = false;
};

State* Of(thandle_t handle) {
    return static_cast<State*>(handle);
}

tmsize_t Read(thandle_t handle, void* to, tmsize_t count) {
    return tmsize_t(Of(handle)->source.Read(to, qint64(count)));
}

tmsize_t Write(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    CallbackSource& source = Of(handle)->source;
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = source.Position();
    else if (whence == SEEK_END)
        base = source.Size();
    // Offsets are unsigned: a seek past the largest signed value is refused.
    if (offset > toff_t(std::numeric_limits<qint64>::max() - base))
        return toff_t(-1);
    source.Seek(base + qint64(offset));
    return toff_t(source.Position());
}

int Close(thandle_t) {
    return 0;
}

toff_t FileSize(thandle_t handle) {
    return toff_t(Of(handle)->source.Size());
}

int Map(thandle_t, void**, toff_t*) {
    return 0;
}

void Unmap(thandle_t, void*, toff_t) {}

int Error(TIFF*, void* user, const char*, const char*, va_list) {
    if (errno == ENOMEM)
        static_cast<State*>(user)->outOfMemory = true;
    return 1;
}

int Warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// A TIFF file opened for decoding (see OpenTiff): its first directory read at opening.
class TiffDecoder final : public PictureDecoder {
public:
    explicit TiffDecoder(const ByteSource& bytes);

    QSize Size() const override;
    int Orientation() const override;
    QByteArray IccProfile() const override;
    // The picture, libtiff's RGBA copy of it and one strip or tile; a reduction decodes whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;

private:
    std::unique_ptr<State> state_;
};

TiffDecoder::TiffDecoder(const ByteSource& bytes) : state_(std::make_unique<State>(bytes)) {
    State& s = *state_;
    if (s.source.Size() < 8 || !IsTiff(Head(s.source.Bytes())))
        Incorrect();

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        throw EOutOfMemory();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLibraryBuffer);
    TIFFOpenOptionsSetErrorHandlerExtR(options, Error, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Warning, &s);
    // "m": no mapping, every byte comes through Read.
    errno = 0;
    s.tiff = TIFFClientOpenExt("tiff", "rm", &s, Read, Write, Seek, Close, FileSize, Map, Unmap,
                               options);
    TIFFOpenOptionsFree(options);
    s.source.RethrowFailure();
    if (s.tiff == nullptr) {
        if (s.outOfMemory)
            throw EOutOfMemory();
        Incorrect();
    }
    TIFF* tiff = s.tiff;
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0)
        Incorrect();
    // Past a picture buffer's sides, told as the file says them, before anything holds them.
    if (width > uint32_t(std::numeric_limits<int>::max()) ||
        height > uint32_t(std::numeric_limits<int>::max()))
        throw EPictureTooLarge(width, height, PixelLimit());
    s.width = width;
    s.height = height;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message))
        Incorrect();
    // libtiff reads the tag with one value only; viewers take the first of several.
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &s.libraryOrientation))
        s.orientation =
            s.libraryOrientation >= 1 && s.libraryOrientation <= 8 ? s.libraryOrientation : 1;
    else
        s.orientation = TiffOrientation(s.source.Bytes(), 0);
    uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) && profile != nullptr)
        s.profile = QByteArray(static_cast<const char*>(profile), qsizetype(length));
    s.chunkBytes = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    s.source.RethrowFailure();
}

QSize TiffDecoder::Size() const {
    return QSize(int(state_->width), int(state_->height));
}

int TiffDecoder::Orientation() const {
    return state_->orientation;
}

QByteArray TiffDecoder::IccProfile() const {
    return state_->profile;
}

qint64 TiffDecoder::DecodingBytes(int, bool) const {
    const State& s = *state_;
    const qint64 width = s.width, height = s.height;
    // libtiff's RGBA reader also keeps a tile or strip in 32-bit pixels beside the raw one.
    const qint64 chunk = std::min<qint64>(s.chunkBytes, kLibraryBuffer);
    return PictureBytes(width, height, 24) + width * height * 4 + 2 * chunk + width * 128;
}

QImage TiffDecoder::Decode(int, const std::atomic<bool>*) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    // libtiff's 32-bit pixels are R, G, B, A in memory order, alpha premultiplied. Zeroed, what
    // cannot be read stays transparent, so white.
    QImage rgba = NewImage(s.width, s.height, QImage::Format_RGBA8888_Premultiplied, true);
    // Rows in the file's own order: the orientation asked for is the one libtiff sees.
    errno = 0;
    TIFFReadRGBAImageOriented(s.tiff, s.width, s.height, reinterpret_cast<uint32_t*>(rgba.bits()),
                              s.libraryOrientation, 0);
    s.source.RethrowFailure();
    if (s.outOfMemory)
        throw EOutOfMemory();
    QImage image = NewImage(s.width, s.height, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* in = rgba.constScanLine(y);
        uchar* out = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, in += 4, out += 3) {
            out[0] = PremultipliedOnWhite(in[0], in[3]);
            out[1] = PremultipliedOnWhite(in[1], in[3]);
            out[2] = PremultipliedOnWhite(in[2], in[3]);
        }
    }
    return image;
}

} // namespace

bool IsTiff(QByteArrayView head) {
    // Classic and big TIFF, in either byte order.
    return head.startsWith(QByteArrayView("II*\0", 4)) ||
           head.startsWith(QByteArrayView("MM\0*", 4)) ||
           head.startsWith(QByteArrayView("II+\0", 4)) ||
           head.startsWith(QByteArrayView("MM\0+", 4));
}

std::unique_ptr<PictureDecoder> OpenTiff(const ByteSource& bytes, const DecodeOptions&) {
    return std::make_unique<TiffDecoder>(bytes);
}

} // namespace plateforme
