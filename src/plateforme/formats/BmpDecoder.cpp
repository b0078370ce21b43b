#include "plateforme/formats/Readers.h"

#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/Graphics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace plateforme {

namespace {

constexpr qint64 kFileHeaderSize = 14;
constexpr qint64 kCoreHeaderSize = 12;
constexpr qint64 kInfoHeaderSize = 40;
// OS/2 2.x headers may stop anywhere after the bit count; what they leave out reads as zero.
constexpr qint64 kShortestInfoHeader = 16;

constexpr quint32 kBiRgb = 0;
constexpr quint32 kBiRle8 = 1;
constexpr quint32 kBiRle4 = 2;
constexpr quint32 kBiBitfields = 3;
constexpr quint32 kBiAlphaBitfields = 6;

constexpr QRgb kOpaque = 0xFF000000u;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image bitmap incorrecte"));
}

// Little-endian reads; callers have checked that the bytes exist.
quint16 U16(const uchar* p) {
    return quint16(p[0] | (p[1] << 8));
}
quint32 U32(const uchar* p) {
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

struct Header {
    qint64 width = 0;
    qint64 height = 0;
    bool topDown = false;
    int planes = 0;
    int bpp = 0;
    quint32 compression = kBiRgb;
    quint32 colorsUsed = 0;
    bool core = false;
    std::array<quint32, 3> masks{}; // red, green, blue
    qint64 end = 0;                 // file offset just past the headers and any separate masks
};

Header ReadHeader(ByteSource& bytes) {
    Header h;
    const qint64 size = bytes.Size();
    if (size < kFileHeaderSize + 4)
        throw EEndOfData();
    const qint64 headerSize = U32(bytes.At(kFileHeaderSize, 4));
    if (headerSize != kCoreHeaderSize && headerSize < kShortestInfoHeader)
        Incorrect();
    if (size < kFileHeaderSize + headerSize)
        throw EEndOfData();
    h.end = kFileHeaderSize + headerSize;

    if (headerSize == kCoreHeaderSize) {
        const uchar* info = bytes.At(kFileHeaderSize, kCoreHeaderSize);
        h.core = true;
        h.width = U16(info + 4);
        h.height = U16(info + 6);
        h.planes = U16(info + 8);
        h.bpp = U16(info + 10);
        return h;
    }

    uchar full[kInfoHeaderSize] = {};
    const qint64 known = std::min(headerSize, kInfoHeaderSize);
    std::memcpy(full, bytes.At(kFileHeaderSize, known), size_t(known));
    h.width = qint32(U32(full + 4));
    const qint64 height = qint32(U32(full + 8));
    h.topDown = height < 0;
    h.height = h.topDown ? -height : height;
    h.planes = U16(full + 12);
    h.bpp = U16(full + 14);
    h.compression = U32(full + 16);
    h.colorsUsed = U32(full + 32);

    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
        // From the V2 header on the masks are part of it; a plain info header is followed by them.
        qint64 masks = kFileHeaderSize + kInfoHeaderSize;
        if (headerSize < kInfoHeaderSize + 12) {
            masks = h.end;
            h.end += h.compression == kBiAlphaBitfields ? 16 : 12;
            if (size < h.end)
                throw EEndOfData();
        }
        const uchar* m = bytes.At(masks, 12);
        for (int i = 0; i < 3; ++i)
            h.masks[size_t(i)] = U32(m + 4 * i);
    }
    return h;
}

void Validate(const Header& h) {
    if (h.planes != 1 || h.width <= 0 || h.height == 0)
        Incorrect();
    switch (h.bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        Incorrect();
    }
    switch (h.compression) {
    case kBiRgb:
        break;
    case kBiRle8:
    case kBiRle4:
        // Run-length pictures are stored bottom-up only.
        if (h.bpp != (h.compression == kBiRle8 ? 8 : 4) || h.topDown)
            Incorrect();
        break;
    case kBiBitfields:
    case kBiAlphaBitfields:
        if (h.bpp != 16 && h.bpp != 32)
            Incorrect();
        break;
    default:
        Incorrect();
    }
}

// One colour field of a bit-field pixel, scaled to 0..255 through a table.
class Channel {
public:
    explicit Channel(quint32 mask) : mask_(mask) {
        if (mask == 0) {
            scaled_.assign(1, 0);
            return;
        }
        shift_ = std::countr_zero(mask);
        quint32 top = mask >> shift_;
        // Wide fields lose their low bits first so that the table stays small.
        const int extra = std::max(0, int(std::bit_width(top)) - 16);
        shift_ += extra;
        top >>= extra;
        scaled_.resize(size_t(top) + 1);
        for (quint32 v = 0; v <= top; ++v)
            scaled_[v] = uchar((quint64(v) * 255 + top / 2) / top);
    }
    uint operator()(quint32 pixel) const { return scaled_[(pixel & mask_) >> shift_]; }

private:
    quint32 mask_;
    int shift_ = 0;
    std::vector<uchar> scaled_;
};

// The picture type a file's pixels go into.
QImage::Format FormatFor(const Header& h) {
    switch (h.bpp) {
    case 1:
        return QImage::Format_Mono;
    case 4:
    case 8:
        return QImage::Format_Indexed8;
    case 16:
        if (h.compression == kBiRgb)
            return QImage::Format_RGB555;
        if (h.masks == std::array<quint32, 3>{0xF800, 0x07E0, 0x001F})
            return QImage::Format_RGB16;
        if (h.masks == std::array<quint32, 3>{0x7C00, 0x03E0, 0x001F})
            return QImage::Format_RGB555;
        return QImage::Format_RGB32;
    case 24:
        return QImage::Format_BGR888;
    default:
        return QImage::Format_RGB32;
    }
}

bool NeedsExtraction(const Header& h, QImage::Format format) {
    if (h.compression != kBiBitfields && h.compression != kBiAlphaBitfields)
        return false;
    if (h.bpp == 16)
        return format == QImage::Format_RGB32;
    return h.masks != std::array<quint32, 3>{0x00FF0000, 0x0000FF00, 0x000000FF};
}

// Decodes the first `count` pixels of a file row into a scanline.
void DecodeRow(const Header& h, bool extract, const Channel* rgb, const uchar* from, int count,
               uchar* line) {
    switch (h.bpp) {
    case 1:
        std::memcpy(line, from, size_t((count + 7) / 8));
        break;
    case 4:
        for (int x = 0; x < count; ++x)
            line[x] = (x & 1) ? (from[x / 2] & 0x0F) : (from[x / 2] >> 4);
        break;
    case 8:
        std::memcpy(line, from, size_t(count));
        break;
    case 16:
        if (extract) {
            auto* out = reinterpret_cast<QRgb*>(line);
            for (int x = 0; x < count; ++x) {
                const quint32 v = U16(from + 2 * x);
                out[x] = kOpaque | (rgb[0](v) << 16) | (rgb[1](v) << 8) | rgb[2](v);
            }
        } else {
            std::memcpy(line, from, size_t(count) * 2);
        }
        break;
    case 24:
        std::memcpy(line, from, size_t(count) * 3);
        break;
    default: {
        auto* out = reinterpret_cast<QRgb*>(line);
        if (extract) {
            for (int x = 0; x < count; ++x) {
                const quint32 v = U32(from + 4 * x);
                out[x] = kOpaque | (rgb[0](v) << 16) | (rgb[1](v) << 8) | rgb[2](v);
            }
        } else {
            // The fourth byte is rarely an alpha channel; the picture is opaque.
            std::memcpy(out, from, size_t(count) * 4);
            for (int x = 0; x < count; ++x)
                out[x] |= kOpaque;
        }
        break;
    }
    }
}

// Whether every row was in the file.
bool ReadRows(const Header& h, ByteSource& bytes, qint64 start, QImage& image) {
    const qint64 size = bytes.Size();
    const QImage::Format format = image.format();
    const bool extract = NeedsExtraction(h, format);
    std::vector<Channel> rgb;
    if (extract)
        for (const quint32 mask : h.masks)
            rgb.emplace_back(mask);
    const qint64 stride = ((h.width * h.bpp + 31) / 32) * 4;
    const bool opaque = format == QImage::Format_RGB32;
    // Rows are addressed from the base: a picture one pixel wide has a quarter of a billion.
    uchar* const bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    for (qint64 i = 0; i < h.height; ++i) {
        uchar* line = bits + (h.topDown ? i : h.height - 1 - i) * bytesPerLine;
        const qint64 at = start + i * stride;
        const qint64 available = at < size ? std::min(stride, size - at) : 0;
        const int count = int(std::min(h.width, available * 8 / h.bpp));
        if (count > 0)
            DecodeRow(h, extract, rgb.data(), bytes.At(at, available), count, line);
        // Pixels the file does not reach are black, and black is opaque here.
        if (opaque)
            std::fill(reinterpret_cast<QRgb*>(line) + count,
                      reinterpret_cast<QRgb*>(line) + h.width, kOpaque);
    }
    // The last row needs its pixels, not its padding.
    return start + (h.height - 1) * stride + (h.width * h.bpp + 7) / 8 <= size;
}

// Run-length decoding, bottom-up, into an 8-bit picture already filled with index 0. Whether
// the codes reached the end of the picture before the end of the file.
bool ReadRunLength(const Header& h, ByteSource& p, qint64 start, QImage& image) {
    const qint64 size = p.Size();
    const bool four = h.compression == kBiRle4;
    const qint64 width = h.width;
    qint64 x = 0;
    qint64 y = 0;
    qint64 at = start;
    uchar* line = image.scanLine(int(h.height - 1));
    while (at + 2 <= size && y < h.height) {
        const int count = p[at];
        const uchar value = p[at + 1];
        at += 2;
        if (count > 0) {
            for (int k = 0; k < count && x < width; ++k)
                line[x++] = four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value;
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of picture
            return true;
        } else if (value == 2) { // move right and up
            if (at + 2 > size)
                return false;
            x += p[at];
            y += p[at + 1];
            at += 2;
        } else { // literal pixels, padded to a 16-bit boundary
            const qint64 bytes = four ? (value + 1) / 2 : value;
            const qint64 present = std::min(bytes, size - at);
            const int pixels = int(four ? std::min<qint64>(value, present * 2) : present);
            for (int k = 0; k < pixels && x < width; ++k)
                line[x++] =
                    four ? ((k & 1) ? (p[at + k / 2] & 0x0F) : (p[at + k / 2] >> 4)) : p[at + k];
            if (present < bytes)
                return false;
            at += bytes + (bytes & 1);
            continue;
        }
        if (y < h.height)
            line = image.scanLine(int(h.height - 1 - y));
    }
    return y >= h.height;
}

// A Windows bitmap opened for decoding (see OpenBmp): its headers read and checked at opening.
class BitmapDecoder final : public PictureDecoder {
public:
    BitmapDecoder(const ByteSource& bytes, int threads);

    QSize Size() const override;
    // The picture: a reduction decodes it whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size; a sampling decodes the whole picture too.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    // Pixel data cut short: the rest is black, or the colour of index 0.
    bool Incomplete() const override;

private:
    ByteSource bytes_;
    int threads_;
    bool incomplete_ = false;
    std::unique_ptr<Header> header_;
    QImage::Format format_ = QImage::Format_Invalid;
};

BitmapDecoder::BitmapDecoder(const ByteSource& bytes, int threads)
    : bytes_(bytes.Again()), threads_(threads) {
    const qint64 size = bytes_.Size();
    if (size == 0)
        return;
    // A file too short for its file header fails as a short read, whatever its first bytes.
    if (size < kFileHeaderSize)
        throw EEndOfData();
    if (!IsBmp(Head(bytes_)))
        Incorrect();
    header_ = std::make_unique<Header>(ReadHeader(bytes_));
    Validate(*header_);
    format_ = FormatFor(*header_);
}

QSize BitmapDecoder::Size() const {
    if (!header_)
        return QSize(0, 0);
    return QSize(int(header_->width), int(header_->height));
}

qint64 BitmapDecoder::DecodingBytes(int, bool) const {
    if (!header_)
        return 0;
    return PictureBytes(header_->width, header_->height,
                        QImage::toPixelFormat(format_).bitsPerPixel());
}

QImage BitmapDecoder::Decode(int, const std::atomic<bool>*) {
    if (!header_)
        return QImage();
    const Header& h = *header_;
    const qint64 size = bytes_.Size();
    qint64 entries = 0;
    if (h.bpp <= 8)
        entries = h.colorsUsed != 0 ? h.colorsUsed : (1 << h.bpp);
    else
        entries = h.colorsUsed; // a display hint for deeper pictures: skipped, never used
    entries = std::min<qint64>(entries, 256);
    const qint64 entrySize = h.core ? 3 : 4;
    const qint64 tableEnd = h.end + entries * entrySize;
    if (size < tableEnd)
        throw EEndOfData();

    QImage image = NewImage(h.width, h.height, format_, true);

    if (h.bpp <= 8) {
        QList<QRgb> table(entries);
        const uchar* colours = bytes_.At(h.end, entries * entrySize);
        for (qint64 i = 0; i < entries; ++i) {
            const uchar* e = colours + i * entrySize;
            table[i] = qRgb(e[2], e[1], e[0]);
        }
        // A one-bit picture has exactly two colours.
        if (format_ == QImage::Format_Mono)
            table.resize(2, qRgb(0, 0, 0));
        image.setColorTable(table);
    }

    const qint64 offset = U32(bytes_.At(10, 4));
    const qint64 start = offset >= tableEnd && offset < size ? offset : tableEnd;
    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        incomplete_ = !ReadRunLength(h, bytes_, start, image);
    } else {
        Prefault prefault(image, threads_);
        incomplete_ = !ReadRows(h, bytes_, start, image);
    }
    return image;
}

bool BitmapDecoder::Incomplete() const {
    return incomplete_;
}

} // namespace

bool IsBmp(QByteArrayView head) {
    return head.startsWith("BM");
}

std::unique_ptr<PictureDecoder> OpenBmp(const ByteSource& bytes, const DecodeOptions& options) {
    return std::make_unique<BitmapDecoder>(bytes, options.threads);
}

} // namespace plateforme
