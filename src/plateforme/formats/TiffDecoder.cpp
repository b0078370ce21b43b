#include "plateforme/formats/Readers.h"

#include "plateforme/formats/CallbackSource.h"
#include "plateforme/formats/Exif.h"
#include "plateforme/formats/OrientationTags.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/Alpha.h"
#include "plateforme/pixels/ColourProfile.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/OnWhite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <tiffio.h>

// libtiff tells its errors through handlers that return; ours only note them, and every libtiff
// call's result is judged once it has returned. Reads that fail in our callbacks are kept and
// raised after. libtiff has no error codes: an allocation that failed is told by malloc's own,
// errno ENOMEM, cleared before each call.

namespace plateforme {

namespace {

// What the tags besides the pixels may hold in all once read (each of them is bounded by libtiff):
// a colour profile past kLongestProfile within it is read, then not kept, as in other formats.
constexpr qint64 kLongestTags = 64 * 1024 * 1024;

// The largest single buffer libtiff may take for us (a strip or a tile, a tag's values).
constexpr tmsize_t kLibraryBuffer = tmsize_t(256) << 20;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image TIFF incorrecte"));
}

struct State {
    State(const ByteSource& bytes, bool alpha) : source(bytes), keepAlpha(alpha) {}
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
    // Transparency kept, not put on white; given in RGBA when the picture has an alpha sample.
    bool keepAlpha = false;
    int threads = 1;
    bool alpha = false;
    // Read a row at a time (see ByRows), or through libtiff's RGBA reader, whole.
    bool byRows = false;
    // What a decoding holds besides the picture: a strip or tile decoded for the RGBA reader;
    // for rows, the largest strip as stored (libtiff reads a compressed strip whole), and a
    // strip decoded (`stripBytes`, when it is decoded at once) or a row.
    qint64 chunkBytes = 0;
    qint64 stripBytes = 0;
    qint64 rowBytes = 0;
    bool decoded = false;
    // libtiff's errors since the count was last cleared, and whether rows could not be read.
    int errors = 0;
    bool incomplete = false;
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
    State* s = static_cast<State*>(user);
    if (errno == ENOMEM)
        s->outOfMemory = true;
    ++s->errors;
    return 1;
}

// Whether the picture is read a row at a time: strips of interleaved samples that libtiff
// decodes row by row, of every kind its RGBA reader converts a row at a time (all but
// subsampled YCbCr and the log-luminance codings). libtiff's RGBA reader holds a whole strip
// decoded, which for a large picture in one strip passes its 256 MiB buffer bound; a row at a
// time holds the strip as stored and one row.
bool ByRows(TIFF* tiff) {
    uint16_t planar = PLANARCONFIG_CONTIG, photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tiff) || planar != PLANARCONFIG_CONTIG ||
        (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR))
        return false;
    switch (compression) {
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
        return false;
    default:
        return true;
    }
}

// Whether libtiff's RGBA reader gives the picture's alpha: its first extra sample, associated or
// not, or unspecified beside colour, which libtiff takes for associated.
bool HasAlphaSample(TIFF* tiff) {
    uint16_t count = 0, samples = 1;
    uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) || count == 0 ||
        types == nullptr)
        return false;
    return types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA ||
           (types[0] == EXTRASAMPLE_UNSPECIFIED && samples > 3);
}

// Strips up to this size decoded are decoded at once (libtiff then inflates a deflated strip
// through libdeflate, two to three times as fast as zlib a row at a time); larger ones a row at
// a time.
constexpr qint64 kStripAtOnce = 16 << 20;

// The largest strip as stored, no more than the file holds.
qint64 LargestStrip(TIFF* tiff, qint64 fileSize) {
    // Past a million strips (rows of a few pixels), each is small: the file bounds them.
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    if (strips > (1u << 20))
        return fileSize;
    uint64_t largest = 0;
    for (uint32_t i = 0; i < strips; ++i)
        largest = std::max(largest, TIFFGetStrileByteCount(tiff, i));
    return qint64(std::min<uint64_t>(largest, uint64_t(fileSize)));
}

// libtiff's RGBA conversion set up for the picture, ended whatever happens.
class RgbaImage {
public:
    explicit RgbaImage(State& s) {
        char message[1024] = {};
        errno = 0;
        begun_ = TIFFRGBAImageBegin(&image_, s.tiff, 0, message) != 0;
        s.source.RethrowFailure();
        if (s.outOfMemory)
            throw EOutOfMemory();
        if (!begun_ || (s.byRows && image_.put.contig == nullptr))
            Incorrect();
    }
    ~RgbaImage() {
        if (begun_)
            TIFFRGBAImageEnd(&image_);
    }
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;

    TIFFRGBAImage* Get() { return &image_; }

private:
    TIFFRGBAImage image_{};
    bool begun_ = false;
};

// The bytes one value of a TIFF type takes; 0 for a type libtiff passes over.
qint64 TypeBytes(quint16 type) {
    static constexpr qint64 kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < std::size(kBytes) ? kBytes[type] : 0;
}

// What libtiff will hold of the first directory's tags besides its pixels, judged from the
// entries' counts and types alone before libtiff reads any of them: libtiff bounds each tag
// (256 MiB), not their sum. A directory that cannot be walked is left to libtiff to refuse.
void CheckTags(ByteSource& bytes) {
    const qint64 size = bytes.Size();
    const uchar* head = bytes.At(0, std::min<qint64>(size, 16));
    const bool little = head[0] == 'I';
    const auto number = [little](const uchar* at, int width) {
        quint64 v = 0;
        for (int i = 0; i < width; ++i)
            v |= quint64(at[little ? i : width - 1 - i]) << (8 * i);
        return v;
    };
    const bool big = number(head + 2, 2) == 43;
    if (big && size < 16)
        return;
    const quint64 directory = big ? number(head + 8, 8) : number(head + 4, 4);
    const int countWidth = big ? 8 : 2;
    const int entryWidth = big ? 20 : 12;
    const qint64 inlineBytes = big ? 8 : 4;
    if (directory > quint64(size - countWidth))
        return;
    // libtiff refuses a directory of more entries than this.
    constexpr quint64 kMostEntries = 4096;
    // Read apart: the directory often ends the file, far from the first bytes libtiff reads next.
    const QByteArray stored = bytes.Copy(qint64(directory), countWidth);
    const quint64 entries = std::min<quint64>(
        {number(reinterpret_cast<const uchar*>(stored.constData()), countWidth), kMostEntries,
         quint64(size - qint64(directory) - countWidth) / quint64(entryWidth)});
    const QByteArray copy =
        bytes.Copy(qint64(directory) + countWidth, qint64(entries) * qint64(entryWidth));
    const uchar* table = reinterpret_cast<const uchar*>(copy.constData());
    // Counts past this are refused whatever their type (and cannot overflow the sum).
    constexpr quint64 kLargestCount = quint64(1) << 40;
    qint64 total = 0;
    for (quint64 i = 0; i < entries; ++i) {
        const uchar* entry = table + i * quint64(entryWidth);
        const quint64 count = std::min(number(entry + 4, big ? 8 : 4), kLargestCount);
        const qint64 held = qint64(count) * TypeBytes(quint16(number(entry + 2, 2)));
        if (held > inlineBytes)
            total += held;
    }
    if (total > kLongestTags)
        throw ETagsTooLarge(total, kLongestTags);
}

// A picture of which nothing could be read: told cut short when every strip or tile starts at or
// past the file's end, as in a file cut after its directory.
[[noreturn]] void NoPixels(State& s) {
    const uint32_t pieces = TIFFNumberOfStrips(s.tiff);
    bool past = pieces > 0;
    for (uint32_t i = 0; i < pieces && past; ++i)
        past = TIFFGetStrileOffset(s.tiff, i) >= uint64_t(s.source.Size());
    throw ENoPixels(QStringLiteral("TIFF"), past);
}

// Reads every row in the file's order, converted as libtiff's RGBA reader converts it, and hands
// it on white in RGB, or in RGBA when the alpha is kept, to take(y, row). A row that cannot be
// read is white, and the picture is then incomplete; a picture of which no row can be read is
// refused.
template <class Take> void ReadRows(State& s, const std::atomic<bool>* cancel, Take take) {
    RgbaImage rgba(s);
    TIFFRGBAImage* image = rgba.Get();
    const qsizetype rowBytes = qsizetype(s.rowBytes);
    // A strip decoded at once, or a row.
    std::vector<uchar> stored(size_t(s.stripBytes > 0 ? s.stripBytes : rowBytes));
    std::vector<uint32_t> converted(s.width);
    std::vector<uchar> row(size_t(s.width) * (s.alpha ? 4 : 3));
    uint32_t stripRows = s.height;
    TIFFGetFieldDefaulted(s.tiff, TIFFTAG_ROWSPERSTRIP, &stripRows);
    stripRows = std::clamp<uint32_t>(stripRows, 1, s.height);
    // The strip in `stored`, and how many of its rows it holds.
    uint32_t strip = std::numeric_limits<uint32_t>::max();
    qint64 rowsHeld = 0;
    quint32 read = 0;
    for (quint32 y = 0; y < s.height; ++y) {
        if (cancel != nullptr && (y & 63) == 0 && cancel->load(std::memory_order_relaxed))
            throw EAbandoned();
        const uchar* from = stored.data();
        errno = 0;
        if (s.stripBytes > 0) {
            if (y / stripRows != strip) {
                strip = y / stripRows;
                const tmsize_t got = TIFFReadEncodedStrip(s.tiff, strip, stored.data(), -1);
                rowsHeld = got > 0 ? got / rowBytes : 0;
            }
            from += qsizetype(y % stripRows) * rowBytes;
            if (y % stripRows >= rowsHeld)
                from = nullptr;
        } else if (TIFFReadScanline(s.tiff, stored.data(), y, 0) != 1) {
            from = nullptr;
        }
        s.source.RethrowFailure();
        if (s.outOfMemory)
            throw EOutOfMemory();
        if (from != nullptr) {
            image->put.contig(image, converted.data(), 0, y, s.width, 1, 0, 0,
                              const_cast<uchar*>(from));
            const uchar* rgba = reinterpret_cast<const uchar*>(converted.data());
            if (s.alpha)
                UnpremultiplyRow(rgba, int(s.width), row.data());
            else
                PremultipliedRgbaRowOnWhite(rgba, int(s.width), row.data());
            ++read;
        } else {
            std::fill(row.begin(), row.end(), uchar(0xFF));
            s.incomplete = true;
        }
        take(int(y), row.data());
    }
    if (read == 0)
        NoPixels(s);
}

int Warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// A TIFF file opened for decoding (see OpenTiff): its first directory read at opening.
class TiffDecoder final : public PictureDecoder {
public:
    TiffDecoder(const ByteSource& bytes, bool alpha, int threads);

    QSize Size() const override;
    bool HasAlpha() const override { return state_->alpha; }
    int Orientation() const override;
    // Read when asked, from the file's first directory.
    QByteArray Exif() const override;
    QByteArray Xmp() const override;
    QByteArray IccProfile() const override;
    // Read a row at a time: the picture, the largest strip as stored and a row; a reduction
    // holds the sampled pixels alone. Else: the picture, libtiff's RGBA copy of it and one strip
    // or tile decoded; a reduction decodes whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    QImage DecodeSampled(const SampleGrid& grid) override;
    // Strips or tiles that could not be read.
    bool Incomplete() const override;

private:
    std::unique_ptr<State> state_;
};

TiffDecoder::TiffDecoder(const ByteSource& bytes, bool alpha, int threads)
    : state_(std::make_unique<State>(bytes, alpha)) {
    State& s = *state_;
    s.threads = threads;
    if (s.source.Size() < 8 || !IsTiff(Head(s.source.Bytes())))
        Incorrect();
    CheckTags(s.source.Bytes());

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
    // A profile longer than any conversion reads is not copied (the picture is read as sRGB).
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) && profile != nullptr &&
        length <= kLongestProfile)
        s.profile = QByteArray(static_cast<const char*>(profile), qsizetype(length));
    s.alpha = s.keepAlpha && HasAlphaSample(tiff);
    s.byRows = ByRows(tiff);
    if (s.byRows) {
        s.chunkBytes = LargestStrip(tiff, s.source.Size());
        s.rowBytes = qint64(TIFFScanlineSize64(tiff));
        const qint64 strip = qint64(TIFFStripSize64(tiff));
        s.stripBytes = strip <= kStripAtOnce ? strip : 0;
    } else {
        s.chunkBytes = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
        // libtiff's RGBA reader decodes a strip or tile at once, within its buffer bound.
        if (s.chunkBytes > kLibraryBuffer)
            throw EPieceTooLarge(width, height, s.chunkBytes, kLibraryBuffer);
    }
    s.source.RethrowFailure();
}

QSize TiffDecoder::Size() const {
    return QSize(int(state_->width), int(state_->height));
}

QByteArray TiffDecoder::Exif() const {
    ByteSource bytes = state_->source.Bytes().Again();
    return TiffFileExif(bytes);
}

QByteArray TiffDecoder::Xmp() const {
    ByteSource bytes = state_->source.Bytes().Again();
    return TiffFileXmp(bytes);
}

int TiffDecoder::Orientation() const {
    return state_->orientation;
}

QByteArray TiffDecoder::IccProfile() const {
    return state_->profile;
}

qint64 TiffDecoder::DecodingBytes(int, bool whole) const {
    const State& s = *state_;
    const qint64 width = s.width, height = s.height;
    const int pixelBits = s.alpha ? 32 : 24;
    const qint64 rows = s.chunkBytes + std::max(s.stripBytes, s.rowBytes) +
                        width * (4 + pixelBits / 8) + width * 128;
    if (s.byRows)
        return whole ? PictureBytes(width, height, pixelBits) + rows : rows;
    // libtiff's RGBA reader also keeps a tile or strip in 32-bit pixels beside the raw one; its
    // picture is the one given when the alpha is kept.
    const qint64 rgba = PictureBytes(width, height, 32) + 2 * s.chunkBytes + width * 128;
    return s.alpha ? rgba : rgba + PictureBytes(width, height, 24);
}

QImage TiffDecoder::Decode(int, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    if (s.byRows) {
        QImage image =
            NewImage(s.width, s.height, s.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        Prefault prefault(image, s.threads);
        ReadRows(s, cancel, [&](int y, const uchar* row) {
            std::memcpy(image.scanLine(y), row, size_t(s.width) * (s.alpha ? 4 : 3));
        });
        return image;
    }
    QImage image = s.alpha ? QImage() : NewImage(s.width, s.height, QImage::Format_RGB888);
    // libtiff's 32-bit pixels are R, G, B, A in memory order, alpha premultiplied. Zeroed, what
    // cannot be read stays transparent, so white.
    QImage rgba = NewImage(s.width, s.height, QImage::Format_RGBA8888_Premultiplied, true);
    RgbaImage reader(s);
    // Rows in the file's own order: the orientation asked for is the one libtiff sees.
    reader.Get()->req_orientation = s.libraryOrientation;
    s.errors = 0;
    errno = 0;
    const bool got = TIFFRGBAImageGet(reader.Get(), reinterpret_cast<uint32_t*>(rgba.bits()),
                                      s.width, s.height) != 0;
    s.source.RethrowFailure();
    if (s.outOfMemory)
        throw EOutOfMemory();
    // libtiff goes on past strips and tiles it cannot read, leaving them transparent, and says
    // so through its error handler; a picture still wholly transparent had nothing read.
    s.incomplete = !got || s.errors > 0;
    if (s.incomplete && std::all_of(rgba.constBits(), rgba.constBits() + rgba.sizeInBytes(),
                                    [](uchar b) { return b == 0; }))
        NoPixels(s);
    if (s.alpha) {
        // Made straight where it lies, the one picture held.
        for (int y = 0; y < rgba.height(); ++y)
            UnpremultiplyRow(rgba.constScanLine(y), rgba.width(), rgba.scanLine(y));
        rgba.reinterpretAsFormat(QImage::Format_RGBA8888);
        return rgba;
    }
    for (int y = 0; y < image.height(); ++y)
        PremultipliedRgbaRowOnWhite(rgba.constScanLine(y), image.width(), image.scanLine(y));
    return image;
}

QImage TiffDecoder::DecodeSampled(const SampleGrid& grid) {
    State& s = *state_;
    if (!s.byRows)
        return PictureDecoder::DecodeSampled(grid);
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    const QImage::Format format = s.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage sampled = NewImage(grid.Size().width(), grid.Size().height(), format);
    if (sampled.isNull())
        return sampled;
    RowSampler sampler(format, grid, sampled);
    // Every row is read, so that a strip that cannot be read past the last sampled row is told
    // as the whole picture's decoding tells it.
    ReadRows(s, nullptr, [&](int y, const uchar* row) { sampler.Take(y, row); });
    return sampled;
}

bool TiffDecoder::Incomplete() const {
    return state_->incomplete;
}

} // namespace

bool IsTiff(QByteArrayView head) {
    // Classic and big TIFF, in either byte order.
    return head.startsWith(QByteArrayView("II*\0", 4)) ||
           head.startsWith(QByteArrayView("MM\0*", 4)) ||
           head.startsWith(QByteArrayView("II+\0", 4)) ||
           head.startsWith(QByteArrayView("MM\0+", 4));
}

std::unique_ptr<PictureDecoder> OpenTiff(const ByteSource& bytes, const DecodeOptions& options) {
    return std::make_unique<TiffDecoder>(bytes, options.alpha, options.threads);
}

} // namespace plateforme
