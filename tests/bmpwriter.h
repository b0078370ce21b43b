#pragma once

// Writes Windows bitmap files of every kind the reader takes, for tests, fuzzing seeds and the
// benchmark.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>

#include <cstring>

namespace bmpfixture {

constexpr quint32 kRgb = 0;
constexpr quint32 kRle8 = 1;
constexpr quint32 kRle4 = 2;
constexpr quint32 kBitfields = 3;
constexpr quint32 kAlphaBitfields = 6;

using Masks = QList<uint>;
using Rows = QList<QList<quint32>>; // raw pixel values, top row first

inline void Put16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

inline void Put32(QByteArray& out, quint32 v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// What goes into a test file. Headers of 12 bytes are core headers, 16 to 39 bytes short OS/2
// ones, 40 a plain info header (followed by the masks when there are any), larger ones carry the
// masks inside.
struct Bmp {
    QByteArray magic = "BM";
    qint64 headerSize = 40;
    qint32 width = 1;
    qint32 height = 1; // negative: stored top row first
    quint16 planes = 1;
    quint16 bpp = 8;
    quint32 compression = kRgb;
    quint32 colorsUsed = 0;
    Masks masks;
    QList<QRgb> palette;
    QByteArray gap; // bytes between the colour table and the pixels
    QByteArray pixels;
    qint64 offset = -1; // bfOffBits; -1: where the pixels really start
};

inline QByteArray Write(const Bmp& b) {
    QByteArray header;
    if (b.headerSize == 12) {
        Put32(header, 12);
        Put16(header, quint32(b.width));
        Put16(header, quint32(b.height));
        Put16(header, b.planes);
        Put16(header, b.bpp);
    } else {
        Put32(header, quint32(b.headerSize));
        Put32(header, quint32(b.width));
        Put32(header, quint32(b.height));
        Put16(header, b.planes);
        Put16(header, b.bpp);
        Put32(header, b.compression);
        Put32(header, quint32(b.pixels.size()));
        Put32(header, 2835);
        Put32(header, 2835);
        Put32(header, b.colorsUsed);
        Put32(header, 0);
        if (b.headerSize > 40)
            for (int i = 0; i < 4; ++i)
                Put32(header, b.masks.value(i));
        header.resize(b.headerSize, '\0');
        if (b.headerSize == 40)
            for (const uint mask : b.masks)
                Put32(header, mask);
    }
    for (const QRgb c : b.palette) {
        header.append(char(qBlue(c)));
        header.append(char(qGreen(c)));
        header.append(char(qRed(c)));
        if (b.headerSize != 12)
            header.append('\0');
    }
    header.append(b.gap);
    const qint64 start = 14 + header.size();
    QByteArray file = b.magic;
    Put32(file, quint32(start + b.pixels.size()));
    Put32(file, 0);
    Put32(file, quint32(b.offset < 0 ? start : b.offset));
    return file + header + b.pixels;
}

inline qint64 Stride(int bpp, int width) {
    return ((qint64(width) * bpp + 31) / 32) * 4;
}

// Rows packed as the file stores them, each padded to four bytes.
inline QByteArray PackRows(int bpp, const Rows& rows, bool topDown) {
    QByteArray out;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QList<quint32>& row = rows[topDown ? i : rows.size() - 1 - i];
        QByteArray line(Stride(bpp, int(row.size())), '\0');
        for (qsizetype x = 0; x < row.size(); ++x) {
            const quint32 v = row[x];
            switch (bpp) {
            case 1:
                line[x / 8] = char(line[x / 8] | (v << (7 - x % 8)));
                break;
            case 4:
                line[x / 2] = char(line[x / 2] | (x % 2 ? v : v << 4));
                break;
            default:
                for (int k = 0; k < bpp / 8; ++k)
                    line[x * (bpp / 8) + k] = char(v >> (8 * k));
            }
        }
        out += line;
    }
    return out;
}

// A value for every pixel, neighbours differing; the top byte of 32-bit pixels is noise.
inline Rows Sample(int bpp, int width, int height) {
    Rows rows;
    for (int y = 0; y < height; ++y) {
        QList<quint32> row;
        for (int x = 0; x < width; ++x) {
            const quint32 v = quint32(x) * 0x0A1B2C + quint32(y) * 0x302010 + 0x123457;
            switch (bpp) {
            case 1:
            case 4:
            case 8:
                row << (quint32(x) * 7 + quint32(y) * 3 + 1) % (1u << bpp);
                break;
            case 16:
                row << (v & 0xFFFF);
                break;
            case 24:
                row << (v & 0xFFFFFF);
                break;
            default:
                row << ((v & 0xFFFFFF) | (x % 2 ? 0x7F000000 : 0));
            }
        }
        rows << row;
    }
    return rows;
}

inline QList<QRgb> Palette(int count) {
    QList<QRgb> colours;
    for (int i = 0; i < count; ++i)
        colours << qRgb((i * 53 + 7) & 255, (i * 101 + 3) & 255, (i * 29 + 11) & 255);
    return colours;
}

// A whole file whose pixels come from Sample().
inline Bmp Picture(qint64 headerSize, int bpp, quint32 compression, const Masks& masks, int width,
                   int height, bool topDown) {
    Bmp b;
    b.headerSize = headerSize;
    b.width = width;
    b.height = topDown ? -height : height;
    b.bpp = quint16(bpp);
    b.compression = compression;
    b.masks = masks;
    if (bpp <= 8)
        b.palette = Palette(1 << bpp);
    b.pixels = PackRows(bpp, Sample(bpp, width, height), topDown);
    return b;
}

// A bottom-up 24-bit file of the picture, rows copied whole (benchmark pictures are large).
inline QByteArray Bmp24(const QImage& picture) {
    const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
    const qint64 stride = Stride(24, bgr.width());
    Bmp b;
    b.width = bgr.width();
    b.height = bgr.height();
    b.bpp = 24;
    b.pixels = QByteArray(qsizetype(stride * bgr.height()), '\0');
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(b.pixels.data() + (bgr.height() - 1 - y) * stride, bgr.constScanLine(y),
                    size_t(bgr.width()) * 3);
    return Write(b);
}

} // namespace bmpfixture
