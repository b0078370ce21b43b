#include "plateforme/formats/Readers.h"

#include "plateforme/formats/CallbackSource.h"
#include "plateforme/formats/Exif.h"
#include "plateforme/formats/Xmp.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/ColourProfile.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/OnWhite.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <QtEndian>

#include <png.h>

// libpng reports fatal errors through its error function, which must not return: it longjmps
// back to the setjmp of a small function holding no object with a destructor, and the caller
// raises the C++ exception once that function has returned. Reads that fail inside libpng's
// callback, and allocations that fail inside its allocator, are kept and raised the same way.

namespace plateforme {

namespace {

// Ancillary chunks (a colour profile among them) larger than this are refused; no real one is.
constexpr png_alloc_size_t kChunkBytes = 16 << 20;
// Past this many ancillary chunks kept, further ones are dropped.
constexpr png_uint_32 kChunkCount = 1000;
// The chunks before the pixels must end within this: a header is read from the first bytes.
constexpr qint64 kLongestHeader = 16 * 1024 * 1024;
// The ancillary chunks libpng still reads: the colour profile and those that decide with it
// which colour space libpng keeps, and the EXIF block. Text (each zTXt may inflate to 16 MiB, all
// of them kept), palettes, times and the rest are passed over unread.
constexpr png_byte kChunksRead[] = "iCCP\0gAMA\0cHRM\0sRGB\0eXIf";
// libpng reads the compressed pixels in pieces (8 KiB by default), and a piece the file cuts
// short is lost whole: a file that does not end with its IEND chunk is read in small pieces,
// so that all but its last bytes are shown.
constexpr size_t kCutPixelDataPiece = 64;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image PNG incorrecte"));
}

struct State {
    State(const ByteSource& bytes, bool alpha) : source(bytes), keepAlpha(alpha) {}
    ~State() { png_destroy_read_struct(&png, &info, nullptr); }

    CallbackSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // What stopped libpng besides a broken file: the data ended, memory ran out, the header did
    // not end within kLongestHeader.
    bool ended = false;
    bool outOfMemory = false;
    bool headerTooLong = false;
    // Where reading stops for now.
    qint64 limit = kLongestHeader;

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool interlaced = false;
    int channels = 0; // after the transformations: 3, or 4 with alpha
    // Transparency kept, not put on white.
    bool keepAlpha = false;
    size_t rowBytes = 0;
    QByteArray profile;
    QByteArray exif;
    bool decoded = false;

    // Raises what stopped libpng.
    // Rows composited on white as they complete.
    bool Flattened() const { return channels == 4 && !keepAlpha; }

    [[noreturn]] void Throw() const {
        source.RethrowFailure();
        if (outOfMemory)
            throw EOutOfMemory();
        if (headerTooLong)
            throw EInvalidGraphic(
                QStringLiteral("Image PNG incorrecte : ses pixels commencent au-delà des %1 "
                               "premiers Mo du fichier")
                    .arg(kLongestHeader >> 20));
        Incorrect();
    }
};

void Error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void Warning(png_structp, png_const_charp) {}

// libpng's allocations, so that one that fails is told as a lack of memory.
png_voidp Allocate(png_structp png, png_alloc_size_t size) {
    void* memory = std::malloc(size);
    if (memory == nullptr)
        static_cast<State*>(png_get_mem_ptr(png))->outOfMemory = true;
    return memory;
}

void Free(png_structp, png_voidp memory) {
    std::free(memory);
}

void Read(png_structp png, png_bytep to, png_size_t count) {
    auto* state = static_cast<State*>(png_get_io_ptr(png));
    if (state->source.Position() + qint64(count) > state->limit) {
        state->headerTooLong = true;
        png_error(png, "header too long");
    }
    const qint64 got = state->source.Read(to, qint64(count));
    if (got < 0)
        png_error(png, "read error");
    if (got < qint64(count)) {
        state->ended = true;
        png_error(png, "end of data");
    }
}

// Whether the file ends with an IEND chunk, as a whole file does (read apart, so that the
// window the pixels are read through stays where it is).
bool EndsWhole(const ByteSource& bytes) {
    constexpr qint64 kEnd = 12;
    ByteSource end = bytes.Again();
    return end.Size() >= kEnd && QByteArrayView(end.At(end.Size() - kEnd, kEnd), kEnd) ==
                                     QByteArrayView("\0\0\0\0IEND\xAE\x42\x60\x82", kEnd);
}

// The XMP packet of the iTXt chunk "XML:com.adobe.xmp", walked here rather than by libpng, which
// would inflate every text chunk it keeps: before the pixels or after them (where exiftool puts
// it), the pixels' chunks passed over by their headers alone. Empty for none, UnreadXmp() for a
// compressed one, or one longer than kMaxXmpBytes or than the file.
QByteArray XmpChunk(ByteSource bytes) {
    static constexpr QByteArrayView kKeyword("XML:com.adobe.xmp\0\0\0", 20);
    // A 24 MP photo's pixels come in a few thousand chunks.
    constexpr qint64 kChunksWalked = qint64(1) << 20;
    const qint64 end = bytes.Size();
    png_uint_32 others = 0;
    qint64 chunks = 0;
    for (qint64 at = 8; at + 8 <= end && ++chunks <= kChunksWalked;) {
        const uchar* header = bytes.At(at, 8);
        const qint64 length = qFromBigEndian<quint32>(header);
        const QByteArrayView type(header + 4, 4);
        if (type == "IEND" || (type != "IDAT" && ++others > kChunkCount))
            break;
        if (type == "iTXt" && length >= kKeyword.size() && at + 8 + kKeyword.size() <= end) {
            const QByteArrayView start(bytes.At(at + 8, kKeyword.size()), kKeyword.size());
            // The keyword, then compression flag 0 and method 0 (compressed: not inflated here).
            if (start.first(18) == kKeyword.first(18)) {
                if (start != kKeyword || length > kMaxXmpBytes + 64 || at + 8 + length > end)
                    return UnreadXmp();
                // The language and the translated keyword, each ended by a NUL, precede the text.
                const QByteArray data(reinterpret_cast<const char*>(bytes.At(at + 8, length)),
                                      length);
                const qsizetype language = data.indexOf('\0', kKeyword.size());
                const qsizetype text = language < 0 ? -1 : data.indexOf('\0', language + 1);
                if (text < 0 || length - text - 1 > kMaxXmpBytes)
                    return UnreadXmp();
                return data.sliced(text + 1);
            }
        }
        at += 12 + length;
    }
    return {};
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
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kChunksRead,
                                int(sizeof kChunksRead / 5));
    png_read_info(s->png, s->info);
    s->limit = std::numeric_limits<qint64>::max();
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    s->interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // A profile longer than any conversion reads is not copied (the picture is read as sRGB).
    if (png_get_iCCP(s->png, s->info, &name, &compression, &profile, &length) != 0 &&
        profile != nullptr && length <= kLongestProfile)
        s->profile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(s->png, s->info, &exifLength, &exif) != 0 && exif != nullptr)
        s->exif = exifLength <= kMaxExifBytes
                      ? TiffStructure(
                            QByteArray(reinterpret_cast<const char*>(exif), qsizetype(exifLength)))
                      : UnreadExif();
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

// Reads every row of every pass: straight into the picture without alpha or keeping it; on
// white, into `rgba` (one row, or the whole picture when interlaced), composited on white as
// rows complete.
// `rowsDone` counts the rows complete, `rowsRead` every row of every pass read.
Outcome ReadRows(State* s, bool whole, uchar* bits, qsizetype bytesPerLine, uchar* rgba,
                 int* rowsDone, qint64* rowsRead, const std::atomic<bool>* cancel) {
    if (setjmp(png_jmpbuf(s->png)))
        return Outcome::Stopped;
    if (!whole)
        png_set_compression_buffer_size(s->png, kCutPixelDataPiece);
    const int passes = s->interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    const bool onWhite = s->Flattened();
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < s->height; ++y) {
            if (cancel != nullptr && (y & 63) == 0 && cancel->load(std::memory_order_relaxed))
                return Outcome::Abandoned;
            uchar* line = bits + qsizetype(y) * bytesPerLine;
            uchar* target = !onWhite ? line : s->interlaced ? rgba + size_t(y) * s->rowBytes : rgba;
            png_read_row(s->png, target, nullptr);
            ++*rowsRead;
            if (onWhite && !s->interlaced)
                RgbaRowOnWhite(target, int(s->width), line);
            if (pass == passes - 1)
                *rowsDone = int(y) + 1;
        }
    return Outcome::Done;
}

// A PNG file opened for decoding (see OpenPng): its header read at opening.
class PngDecoder final : public PictureDecoder {
public:
    PngDecoder(const ByteSource& bytes, bool alpha);

    QSize Size() const override;
    bool HasAlpha() const override { return state_->channels == 4 && state_->keepAlpha; }
    QByteArray IccProfile() const override;
    QByteArray Exif() const override { return state_->exif; }
    QByteArray Xmp() const override { return XmpChunk(state_->source.Bytes().Again()); }
    // The picture, libpng's rows, and for an interlaced picture with transparency put on white
    // the whole picture with its alpha; a reduction decodes it whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    // The data ended before the last row.
    bool Incomplete() const override;

private:
    std::unique_ptr<State> state_;
};

PngDecoder::PngDecoder(const ByteSource& bytes, bool alpha)
    : state_(std::make_unique<State>(bytes, alpha)) {
    State& s = *state_;
    if (!IsPng(Head(s.source.Bytes())))
        Incorrect();
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, Error, Warning, &s, Allocate, Free);
    if (s.png == nullptr)
        throw EOutOfMemory();
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        throw EOutOfMemory();
    if (!ReadInfo(&s)) {
        if (s.ended && !s.source.Failed())
            throw EInvalidGraphic(QStringLiteral("Image PNG incomplète"), true);
        s.Throw();
    }
    if (s.width == 0 || s.height == 0)
        Incorrect();
}

QSize PngDecoder::Size() const {
    return QSize(int(state_->width), int(state_->height));
}

QByteArray PngDecoder::IccProfile() const {
    return state_->profile;
}

qint64 PngDecoder::DecodingBytes(int, bool) const {
    const State& s = *state_;
    const qint64 width = s.width, height = s.height;
    qint64 bytes = PictureBytes(width, height, HasAlpha() ? 32 : 24);
    // libpng's own rows: the previous and current raw rows of up to 8 bytes a pixel, and ours.
    bytes += 3 * (width * 8 + 1);
    if (s.Flattened() && s.interlaced)
        bytes += width * height * 4;
    return bytes;
}

QImage PngDecoder::Decode(int, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    QImage image =
        NewImage(s.width, s.height, HasAlpha() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    std::vector<uchar> rgba;
    if (s.Flattened())
        rgba.resize(s.interlaced ? size_t(s.height) * s.rowBytes : s.rowBytes);
    int rows = 0;
    qint64 read = 0;
    const bool whole = EndsWhole(s.source.Bytes());
    const Outcome outcome =
        ReadRows(&s, whole, image.bits(), image.bytesPerLine(), rgba.data(), &rows, &read, cancel);
    if (outcome == Outcome::Abandoned)
        throw EAbandoned();
    if (outcome == Outcome::Stopped && (!s.ended || s.source.Failed() || s.outOfMemory))
        s.Throw();
    // The data ended before the first row of the first pass: nothing of the picture to show.
    if (outcome == Outcome::Stopped && read == 0)
        throw ENoPixels(QStringLiteral("PNG"));
    if (s.Flattened() && s.interlaced)
        for (png_uint_32 y = 0; y < s.height && int(y) < rows; ++y)
            RgbaRowOnWhite(rgba.data() + size_t(y) * s.rowBytes, int(s.width),
                           image.scanLine(int(y)));
    // Where the data stopped, the picture is white, opaque (an interlaced one keeps its coarser
    // passes only when complete: its rows are told done with the last pass).
    for (int y = rows; y < image.height(); ++y)
        std::memset(image.scanLine(y), 0xFF, size_t(image.width()) * size_t(image.depth() / 8));
    return image;
}

bool PngDecoder::Incomplete() const {
    return state_->ended;
}

} // namespace

bool IsPng(QByteArrayView head) {
    return head.startsWith("\x89PNG\r\n\x1A\n");
}

std::unique_ptr<PictureDecoder> OpenPng(const ByteSource& bytes, const DecodeOptions& options) {
    return std::make_unique<PngDecoder>(bytes, options.alpha);
}

} // namespace plateforme
