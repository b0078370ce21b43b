#include "PngReader.h"

#include "Errors.h"
#include "Graphics.h"
#include "Memory.h"
#include "OnWhite.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <vector>

#include <png.h>

// libpng reports fatal errors through its error function, which must not return: it longjmps
// back to the setjmp of a small function holding no object with a destructor, and the caller
// raises the C++ exception once that function has returned. Reads that fail inside libpng's
// callback are kept and raised the same way.

namespace plateforme {

namespace {

// Ancillary chunks (a colour profile among them) larger than this are refused; no real one is.
constexpr png_alloc_size_t kChunkBytes = 16 << 20;
// Past this many ancillary chunks kept (text, palettes…), further ones are dropped.
constexpr png_uint_32 kChunkCount = 1000;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image PNG incorrecte"));
}

} // namespace

struct PngDecoder::State {
    explicit State(const ByteSource& source) : bytes(source.Again()) {}
    ~State() { png_destroy_read_struct(&png, &info, nullptr); }

    ByteSource bytes;
    qint64 offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // What stopped libpng: the data ended, memory ran out, a read failed.
    bool ended = false;
    bool outOfMemory = false;
    std::exception_ptr failure;

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool interlaced = false;
    int channels = 0; // after the transformations: 3, or 4 with alpha
    size_t rowBytes = 0;
    QByteArray profile;
    bool decoded = false;

    // Raises what stopped libpng.
    [[noreturn]] void Throw() const {
        if (failure)
            std::rethrow_exception(failure);
        if (outOfMemory)
            throw EOutOfMemory();
        Incorrect();
    }
};

namespace {

using State = PngDecoder::State;

void Error(png_structp png, png_const_charp message) {
    auto* state = static_cast<State*>(png_get_error_ptr(png));
    if (std::strstr(message, "memory") != nullptr)
        state->outOfMemory = true;
    png_longjmp(png, 1);
}

void Warning(png_structp, png_const_charp) {}

void Read(png_structp png, png_bytep to, png_size_t count) {
    auto* state = static_cast<State*>(png_get_io_ptr(png));
    if (qint64(count) > state->bytes.Size() - state->offset) {
        state->ended = true;
        png_error(png, "end of data");
    }
    try {
        std::memcpy(to, state->bytes.At(state->offset, qint64(count)), count);
    } catch (...) {
        state->failure = std::current_exception();
    }
    if (state->failure)
        png_error(png, "read error");
    state->offset += qint64(count);
}

// The functions below call setjmp; they hold only plain data.

bool ReadInfo(State* s) {
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_read_fn(s->png, s, Read);
    // Our own pixel bound judges the size, not libpng's default million per side.
    png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(s->png, kChunkBytes);
    png_set_chunk_cache_max(s->png, kChunkCount);
    png_read_info(s->png, s->info);
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    s->interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(s->png, s->info, &name, &compression, &profile, &length) != 0 &&
        profile != nullptr)
        s->profile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
    // Everything to 8-bit RGB, with alpha where the file has transparency.
    png_set_expand(s->png);
    png_set_scale_16(s->png);
    png_set_gray_to_rgb(s->png);
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    s->channels = png_get_channels(s->png, s->info);
    s->rowBytes = png_get_rowbytes(s->png, s->info);
    return true;
}

enum class Outcome { Done, Stopped, Abandoned };

// Reads every row of every pass: straight into the picture without alpha; with alpha into
// `rgba` (one row, or the whole picture when interlaced), composited on white as rows complete.
Outcome ReadRows(State* s, uchar* bits, qsizetype bytesPerLine, uchar* rgba, int* rowsDone,
                 const std::atomic<bool>* cancel) {
    if (setjmp(png_jmpbuf(s->png)))
        return Outcome::Stopped;
    const int passes = s->interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    const bool alpha = s->channels == 4;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < s->height; ++y) {
            if (cancel != nullptr && (y & 63) == 0 && cancel->load(std::memory_order_relaxed))
                return Outcome::Abandoned;
            uchar* line = bits + qsizetype(y) * bytesPerLine;
            uchar* target = !alpha ? line : s->interlaced ? rgba + size_t(y) * s->rowBytes : rgba;
            png_read_row(s->png, target, nullptr);
            if (alpha && !s->interlaced)
                RgbaRowOnWhite(target, int(s->width), line);
            if (pass == passes - 1)
                *rowsDone = int(y) + 1;
        }
    return Outcome::Done;
}

} // namespace

PngDecoder::PngDecoder(const ByteSource& bytes) : state_(std::make_unique<State>(bytes)) {
    State& s = *state_;
    if (s.bytes.Size() < 8 || png_sig_cmp(s.bytes.At(0, 8), 0, 8) != 0)
        Incorrect();
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, Error, Warning);
    if (s.png == nullptr)
        throw EOutOfMemory();
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        throw EOutOfMemory();
    if (!ReadInfo(&s))
        s.Throw();
    if (s.width == 0 || s.height == 0)
        Incorrect();
}

PngDecoder::~PngDecoder() = default;

QSize PngDecoder::Size() const {
    return QSize(int(state_->width), int(state_->height));
}

QByteArray PngDecoder::IccProfile() const {
    return state_->profile;
}

qint64 PngDecoder::DecodingBytes(int, bool) const {
    const State& s = *state_;
    const qint64 width = s.width, height = s.height;
    qint64 bytes = PictureBytes(width, height, 24);
    // libpng's own rows: the previous and current raw rows of up to 8 bytes a pixel, and ours.
    bytes += 3 * (width * 8 + 1);
    if (s.channels == 4 && s.interlaced)
        bytes += width * height * 4;
    return bytes;
}

QImage PngDecoder::Decode(int, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    QImage image = NewImage(s.width, s.height, QImage::Format_RGB888);
    std::vector<uchar> rgba;
    if (s.channels == 4)
        rgba.resize(s.interlaced ? size_t(s.height) * s.rowBytes : s.rowBytes);
    int rows = 0;
    const Outcome outcome =
        ReadRows(&s, image.bits(), image.bytesPerLine(), rgba.data(), &rows, cancel);
    if (outcome == Outcome::Abandoned)
        throw EAbandoned();
    if (outcome == Outcome::Stopped && (!s.ended || s.failure || s.outOfMemory))
        s.Throw();
    if (s.channels == 4 && s.interlaced)
        for (png_uint_32 y = 0; y < s.height && int(y) < rows; ++y)
            RgbaRowOnWhite(rgba.data() + size_t(y) * s.rowBytes, int(s.width),
                           image.scanLine(int(y)));
    // Where the data stopped, the picture is white (an interlaced one keeps its coarser passes
    // only when complete: its rows are told done with the last pass).
    for (int y = rows; y < image.height(); ++y)
        std::memset(image.scanLine(y), 0xFF, size_t(image.width()) * 3);
    return image;
}

} // namespace plateforme
