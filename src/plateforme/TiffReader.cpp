#include "TiffReader.h"

#include "Errors.h"
#include "Graphics.h"
#include "Memory.h"
#include "OnWhite.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include <tiffio.h>

// libtiff tells its errors through handlers that return; ours only note them, and every libtiff
// call's result is judged once it has returned. Reads that fail in our callbacks are kept and
// raised after.

namespace plateforme {

namespace {

// The largest single buffer libtiff may take for us (a strip or a tile, a tag's values).
constexpr tmsize_t kLibraryBuffer = tmsize_t(256) << 20;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image TIFF incorrecte"));
}

} // namespace

struct TiffDecoder::State {
    explicit State(const ByteSource& source) : bytes(source.Again()) {}
    ~State() {
        if (tiff != nullptr)
            TIFFClose(tiff);
    }

    ByteSource bytes;
    qint64 offset = 0;
    std::exception_ptr failure;
    bool outOfMemory = false;
    TIFF* tiff = nullptr;
    quint32 width = 0;
    quint32 height = 0;
    int orientation = 1;
    QByteArray profile;
    qint64 chunkBytes = 0;
    bool decoded = false;
};

namespace {

using State = TiffDecoder::State;

State* Of(thandle_t handle) {
    return static_cast<State*>(handle);
}

tmsize_t Read(thandle_t handle, void* to, tmsize_t count) {
    State* s = Of(handle);
    const qint64 n = std::clamp<qint64>(s->bytes.Size() - s->offset, 0, count);
    if (n > 0) {
        try {
            std::memcpy(to, s->bytes.At(s->offset, n), size_t(n));
        } catch (...) {
            s->failure = std::current_exception();
            return -1;
        }
    }
    s->offset += n;
    return tmsize_t(n);
}

tmsize_t Write(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    State* s = Of(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = s->offset;
    else if (whence == SEEK_END)
        base = s->bytes.Size();
    // Offsets are unsigned: a seek past the largest signed value is refused.
    if (offset > toff_t(std::numeric_limits<qint64>::max() - base))
        return toff_t(-1);
    s->offset = base + qint64(offset);
    return toff_t(s->offset);
}

int Close(thandle_t) {
    return 0;
}

toff_t FileSize(thandle_t handle) {
    return toff_t(Of(handle)->bytes.Size());
}

int Map(thandle_t, void**, toff_t*) {
    return 0;
}

void Unmap(thandle_t, void*, toff_t) {}

int Error(TIFF*, void* user, const char*, const char* format, va_list) {
    if (std::strstr(format, "memory") != nullptr || std::strstr(format, "Memory") != nullptr)
        static_cast<State*>(user)->outOfMemory = true;
    return 1;
}

int Warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

TiffDecoder::TiffDecoder(const ByteSource& bytes) : state_(std::make_unique<State>(bytes)) {
    State& s = *state_;
    if (s.bytes.Size() < 8)
        Incorrect();
    const uchar* head = s.bytes.At(0, 4);
    const bool little = std::memcmp(head, "II", 2) == 0 && head[2] == 42 && head[3] == 0;
    const bool big = std::memcmp(head, "MM", 2) == 0 && head[2] == 0 && head[3] == 42;
    const bool bigLittle = std::memcmp(head, "II", 2) == 0 && head[2] == 43 && head[3] == 0;
    const bool bigBig = std::memcmp(head, "MM", 2) == 0 && head[2] == 0 && head[3] == 43;
    if (!little && !big && !bigLittle && !bigBig)
        Incorrect();

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        throw EOutOfMemory();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLibraryBuffer);
    TIFFOpenOptionsSetErrorHandlerExtR(options, Error, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Warning, &s);
    // "m": no mapping, every byte comes through Read.
    s.tiff = TIFFClientOpenExt("tiff", "rm", &s, Read, Write, Seek, Close, FileSize, Map, Unmap,
                               options);
    TIFFOpenOptionsFree(options);
    if (s.failure)
        std::rethrow_exception(s.failure);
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
    s.width = width;
    s.height = height;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message))
        Incorrect();
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    s.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) && profile != nullptr)
        s.profile = QByteArray(static_cast<const char*>(profile), qsizetype(length));
    s.chunkBytes = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    if (s.failure)
        std::rethrow_exception(s.failure);
}

TiffDecoder::~TiffDecoder() = default;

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
    // Rows in the file's own order: the orientation asked for is the file's.
    TIFFReadRGBAImageOriented(s.tiff, s.width, s.height, reinterpret_cast<uint32_t*>(rgba.bits()),
                              s.orientation, 0);
    if (s.failure)
        std::rethrow_exception(s.failure);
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

} // namespace plateforme
