#include "bmpwriter.h"
#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/HeifLayout.h"
#include "plateforme/formats/Readers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/pixels/OnWhite.h"
#include "plateforme/pixels/Orientation.h"
#include "plateforme/pixels/Resample.h"

#include <QColorSpace>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <libheif/heif.h>
#include <memory>

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

using formats::Png;

namespace {

// A picture whose pixels differ from their neighbours, opaque or with every kind of alpha:
// none, full, and partial.
QImage Picture(int width, int height, bool alpha) {
    QImage picture = fixtures::DistinctPixels(width, height, QImage::Format_RGBA8888);
    if (alpha)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uchar* p = picture.scanLine(y) + x * 4;
                p[3] = x % 4 == 0 ? 0 : x % 4 == 1 ? 255 : uchar((x * 37 + y * 11) & 255);
            }
    return picture;
}

// A picture of gentle gradients, as lossy encoders are made for, with alpha in bands.
QImage Smooth(int width, int height, bool alpha) {
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uchar* p = picture.scanLine(y) + x * 4;
            p[0] = uchar(x * 255 / width);
            p[1] = uchar(y * 255 / height);
            p[2] = uchar(128 + (x - y) / 4);
            p[3] = !alpha || x < width / 3 ? 255 : x < 2 * width / 3 ? 128 : 0;
        }
    return picture;
}

// What an RGBA picture looks like on white, in 24-bit RGB.
QImage OnWhite(const QImage& rgba) {
    QImage out(rgba.size(), QImage::Format_RGB888);
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x) {
            const uchar* p = rgba.constScanLine(y) + x * 4;
            uchar* o = out.scanLine(y) + x * 3;
            for (int c = 0; c < 3; ++c)
                o[c] = uchar(std::lround((p[c] * p[3] + 255.0 * (255 - p[3])) / 255.0));
        }
    return out;
}

// The samples of a picture as a PNG of that colour type stores them at 8 bits.
QByteArray Samples(const QImage& rgba, int channels) {
    QByteArray out;
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x) {
            const uchar* p = rgba.constScanLine(y) + x * 4;
            if (channels == 1 || channels == 2)
                out.append(char(p[0]));
            else
                out.append(reinterpret_cast<const char*>(p), 3);
            if (channels == 2 || channels == 4)
                out.append(char(p[3]));
        }
    return out;
}

// A grey picture (red = green = blue), with alpha where asked.
QImage Grey(int width, int height, bool alpha) {
    QImage picture = Picture(width, height, alpha);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uchar* p = picture.scanLine(y) + x * 4;
            p[1] = p[2] = p[0];
        }
    return picture;
}

Png PngOf(const QImage& rgba, int colourType, bool interlaced = false) {
    Png png;
    png.width = rgba.width();
    png.height = rgba.height();
    png.colourType = colourType;
    png.interlaced = interlaced;
    const int channels = colourType == PNG_COLOR_TYPE_GRAY         ? 1
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colourType == PNG_COLOR_TYPE_RGB        ? 3
                                                                   : 4;
    png.rows = Samples(rgba, channels);
    return png;
}

// 16 colours, some transparent, and pixels of them at 4 bits.
Png PalettePng(int width, int height, bool interlaced, QImage* expected) {
    Png png;
    png.width = width;
    png.height = height;
    png.colourType = PNG_COLOR_TYPE_PALETTE;
    png.depth = 4;
    png.interlaced = interlaced;
    for (int i = 0; i < 16; ++i)
        png.palette << qRgb(i * 16, 255 - i * 9, (i * 77) & 255);
    png.paletteAlphas = QByteArray::fromHex("00ff80ff40");
    QImage rgba(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        QByteArray row((width + 1) / 2, '\0');
        for (int x = 0; x < width; ++x) {
            const int i = (x + 3 * y) % 16;
            row[x / 2] = char(row[x / 2] | (x % 2 ? i : i << 4));
            const uchar alpha = i < png.paletteAlphas.size() ? uchar(png.paletteAlphas[i]) : 255;
            rgba.setPixelColor(
                x, y,
                QColor(qRed(png.palette[i]), qGreen(png.palette[i]), qBlue(png.palette[i]), alpha));
        }
        png.rows += row;
    }
    *expected = OnWhite(rgba);
    return png;
}

// The decoder of the table's row for files of that extension.
std::unique_ptr<plateforme::PictureDecoder> Open(const QString& format, const QByteArray& bytes,
                                                 bool alpha = false) {
    for (const travail::Format& row : travail::Formats())
        if (row.extensions.contains(u'.' + format))
            return fixtures::OpenDecoder(row.nom, bytes, 24, alpha);
    qFatal("no row for .%s", qPrintable(format));
}

// libheif's own decoding of a file's primary picture in interleaved RGB; its error's code.
heif_error_code LibheifDecodes(const QByteArray& bytes, heif_image** decoded) {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_error error =
        heif_context_read_from_memory(context, bytes.constData(), size_t(bytes.size()), nullptr);
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(context, &handle);
    if (error.code == heif_error_Ok)
        error = heif_decode_image(handle, decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                  nullptr);
    if (handle != nullptr)
        heif_image_handle_release(handle);
    heif_context_free(context);
    return error.code;
}

// The entry of `tag` in the first directory of a little-endian TIFF file written by libtiff.
char* TiffEntry(QByteArray& tiff, quint16 tag) {
    const quint32 ifd = qFromLittleEndian<quint32>(tiff.constData() + 4);
    const int entries = qFromLittleEndian<quint16>(tiff.constData() + ifd);
    for (int i = 0; i < entries; ++i) {
        char* entry = tiff.data() + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) == tag)
            return entry;
    }
    qFatal("no tag %d", tag);
}

// The entry's type, count and value (held in the entry itself).
void SetTiffEntry(QByteArray& tiff, quint16 tag, quint16 type, quint32 count, quint32 value) {
    char* entry = TiffEntry(tiff, tag);
    qToLittleEndian(type, entry + 2);
    qToLittleEndian(count, entry + 4);
    qToLittleEndian(value, entry + 8);
}

// A PNG chunk of that type and data, its CRC computed.
QByteArray PngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
        crc.data());
    return chunk + body + crc;
}

// The PNG file with `chunks` inserted just before its first IDAT chunk.
QByteArray WithChunksBeforePixels(const QByteArray& png, const QByteArray& chunks) {
    const qsizetype idat = png.indexOf("IDAT") - 4;
    return png.left(idat) + chunks + png.mid(idat);
}

// The TIFF file with the offset of its strip or tile `index` (StripOffsets or TileOffsets, LONG)
// moved past the end of the file.
QByteArray WithChunkPastTheEnd(QByteArray tiff, quint16 tag, int index) {
    const char* entry = TiffEntry(tiff, tag);
    const quint32 count = qFromLittleEndian<quint32>(entry + 4);
    const qsizetype at = count == 1 ? entry + 8 - tiff.constData()
                                    : qFromLittleEndian<quint32>(entry + 8) + 4 * index;
    qToLittleEndian(quint32(0x7FFFFFF0), tiff.data() + at);
    return tiff;
}

// The HEIF file with its `index`-th ispe box (counting from 0) saying width × height.
QByteArray WithIspe(QByteArray heif, int index, quint32 width, quint32 height) {
    qsizetype at = -1;
    for (int i = 0; i <= index; ++i)
        at = heif.indexOf("ispe", at + 1);
    if (at < 0)
        qFatal("no ispe box %d", index);
    qToBigEndian(width, heif.data() + at + 8);
    qToBigEndian(height, heif.data() + at + 12);
    return heif;
}

// The largest difference of a sample, and the mean difference, between two RGB888 pictures.
void Differences(const QImage& a, const QImage& b, int* largest, double* mean) {
    *largest = 0;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 3; ++x) {
            const int d = std::abs(a.constScanLine(y)[x] - b.constScanLine(y)[x]);
            *largest = std::max(*largest, d);
            sum += d;
        }
    *mean = double(sum) / (qint64(a.width()) * a.height() * 3);
}

// One small file of each format, with its extension.
QList<QPair<QString, QByteArray>> OneOfEach(int width, int height) {
    const QImage picture = Picture(width, height, true);
    return {
        {"png", formats::WritePng(PngOf(picture, PNG_COLOR_TYPE_RGBA))},
        {"webp", formats::WriteWebp(picture, true)},
        {"tif", formats::WriteTiff(picture, "rgba")},
        {"gif", formats::WriteGif({QSize(width, height),
                                   QRect(0, 0, width, height),
                                   QByteArray(width * height, '\x01'),
                                   {qRgb(0, 0, 0), qRgb(10, 200, 30)}})},
        {"heic", formats::WriteHeif(picture, false, true)},
        {"avif", formats::WriteHeif(picture, true, false)},
    };
}

} // namespace

class TestFormats : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Every kind of file of each format decodes to its pixels, transparency on white: exactly
    // for the lossless ones, closely for the lossy ones.
    void decodes_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("expected");
        QTest::addColumn<int>("largest"); // the largest difference of a sample allowed
        QTest::addColumn<double>("mean"); // the mean difference allowed

        const QImage opaque = Picture(13, 7, false);
        const QImage alpha = Picture(13, 7, true);
        const QImage grey = Grey(13, 7, false);
        const QImage greyAlpha = Grey(13, 7, true);
        QTest::newRow("png rgb") << "png" << formats::WritePng(PngOf(opaque, PNG_COLOR_TYPE_RGB))
                                 << OnWhite(opaque) << 0 << 0.0;
        QTest::newRow("png rgba") << "png" << formats::WritePng(PngOf(alpha, PNG_COLOR_TYPE_RGBA))
                                  << OnWhite(alpha) << 1 << 1.0;
        QTest::newRow("png grey") << "png" << formats::WritePng(PngOf(grey, PNG_COLOR_TYPE_GRAY))
                                  << OnWhite(grey) << 0 << 0.0;
        QTest::newRow("png grey and alpha")
            << "png" << formats::WritePng(PngOf(greyAlpha, PNG_COLOR_TYPE_GRAY_ALPHA))
            << OnWhite(greyAlpha) << 1 << 1.0;
        QTest::newRow("png rgba interlaced")
            << "png" << formats::WritePng(PngOf(alpha, PNG_COLOR_TYPE_RGBA, true)) << OnWhite(alpha)
            << 1 << 1.0;
        QTest::newRow("png rgb interlaced")
            << "png" << formats::WritePng(PngOf(opaque, PNG_COLOR_TYPE_RGB, true))
            << OnWhite(opaque) << 0 << 0.0;

        QImage expected;
        Png palette = PalettePng(13, 7, false, &expected);
        QTest::newRow("png palette 4 bits, tRNS")
            << "png" << formats::WritePng(palette) << expected << 1 << 1.0;
        palette = PalettePng(13, 7, true, &expected);
        QTest::newRow("png palette interlaced")
            << "png" << formats::WritePng(palette) << expected << 1 << 1.0;

        // 16 bits: each 8-bit value v stored as v × 257 comes back as v.
        Png deep = PngOf(opaque, PNG_COLOR_TYPE_RGB);
        deep.depth = 16;
        QByteArray wide;
        for (const char c : deep.rows)
            wide.append(c).append(c);
        deep.rows = wide;
        QTest::newRow("png rgb 16 bits")
            << "png" << formats::WritePng(deep) << OnWhite(opaque) << 0 << 0.0;
        // A 16-bit grey whose one value is transparent.
        Png greyDeep = PngOf(grey, PNG_COLOR_TYPE_GRAY);
        greyDeep.depth = 16;
        wide.clear();
        for (const char c : greyDeep.rows)
            wide.append(c).append(c);
        greyDeep.rows = wide;
        const int hidden = uchar(greyDeep.rows[0]);
        greyDeep.trnsGrey = hidden * 257;
        QImage greyHidden = grey.copy();
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                if (greyHidden.constScanLine(y)[x * 4] == hidden)
                    greyHidden.scanLine(y)[x * 4 + 3] = 0;
        QTest::newRow("png grey 16 bits, tRNS")
            << "png" << formats::WritePng(greyDeep) << OnWhite(greyHidden) << 0 << 0.0;
        // An RGB value made transparent.
        Png keyed = PngOf(opaque, PNG_COLOR_TYPE_RGB);
        const uchar* first = opaque.constBits();
        keyed.trnsRgb = {first[0], first[1], first[2]};
        QImage keyedHidden = opaque.copy();
        keyedHidden.bits()[3] = 0; // (0, 0) is the only pixel of that colour
        QTest::newRow("png rgb, tRNS")
            << "png" << formats::WritePng(keyed) << OnWhite(keyedHidden) << 0 << 0.0;
        // One bit a pixel of grey: black and white.
        Png bits;
        bits.width = 13;
        bits.height = 7;
        bits.colourType = PNG_COLOR_TYPE_GRAY;
        bits.depth = 1;
        QImage blackWhite(13, 7, QImage::Format_RGBA8888);
        for (int y = 0; y < 7; ++y) {
            QByteArray row(2, '\0');
            for (int x = 0; x < 13; ++x) {
                const bool on = (x * y + x) % 3 == 0;
                if (on)
                    row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
                blackWhite.setPixelColor(x, y, on ? Qt::white : Qt::black);
            }
            bits.rows += row;
        }
        QTest::newRow("png grey 1 bit")
            << "png" << formats::WritePng(bits) << OnWhite(blackWhite) << 0 << 0.0;

        const QImage big = Smooth(64, 48, true);
        const QImage bigOpaque = Smooth(64, 48, false);
        QTest::newRow("webp lossless with alpha")
            << "webp" << formats::WriteWebp(alpha, true) << OnWhite(alpha) << 1 << 1.0;
        QTest::newRow("webp lossy")
            << "webp" << formats::WriteWebp(bigOpaque, false) << OnWhite(bigOpaque) << 255 << 8.0;
        QTest::newRow("webp lossy with alpha")
            << "webp" << formats::WriteWebp(big, false) << OnWhite(big) << 255 << 8.0;

        QTest::newRow("tiff rgb") << "tif" << formats::WriteTiff(opaque, "rgb") << OnWhite(opaque)
                                  << 0 << 0.0;
        QTest::newRow("tiff rgba")
            << "tif" << formats::WriteTiff(alpha, "rgba") << OnWhite(alpha) << 2 << 1.0;
        QTest::newRow("tiff grey")
            << "tif" << formats::WriteTiff(grey, "grey") << OnWhite(grey) << 0 << 0.0;
        QTest::newRow("tiff rgb 16 bits")
            << "tif" << formats::WriteTiff(opaque, "rgb16") << OnWhite(opaque) << 0 << 0.0;
        QTest::newRow("tiff palette")
            << "tif" << formats::WriteTiff(opaque, "palette") << OnWhite(opaque) << 0 << 0.0;
        QTest::newRow("tiff tiled")
            << "tif" << formats::WriteTiff(bigOpaque, "tiled") << OnWhite(bigOpaque) << 0 << 0.0;

        // GIF: two colours and a transparent one, at a place on a larger screen.
        const QList<QRgb> colours = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(0, 0, 0),
                                     qRgb(1, 2, 250)};
        QByteArray indices;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x)
                indices.append(char((x * 3 + y) % 4));
        const auto gifPicture = [&](QSize screen, QPoint at, int transparent) {
            QImage out(screen, QImage::Format_RGBA8888);
            out.fill(Qt::transparent);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 11; ++x) {
                    const int i = indices[y * 11 + x];
                    const QRgb c = colours[i];
                    out.setPixelColor(
                        at.x() + x, at.y() + y,
                        QColor(qRed(c), qGreen(c), qBlue(c), i == transparent ? 0 : 255));
                }
            return OnWhite(out);
        };
        QTest::newRow("gif") << "gif"
                             << formats::WriteGif(
                                    {QSize(11, 9), QRect(0, 0, 11, 9), indices, colours})
                             << gifPicture(QSize(11, 9), QPoint(0, 0), -1) << 0 << 0.0;
        QTest::newRow("gif transparent, on a larger screen")
            << "gif" << formats::WriteGif({QSize(20, 15), QRect(5, 4, 11, 9), indices, colours, 2})
            << gifPicture(QSize(20, 15), QPoint(5, 4), 2) << 0 << 0.0;
        QTest::newRow("gif interlaced, local colours")
            << "gif"
            << formats::WriteGif(
                   {QSize(11, 9), QRect(0, 0, 11, 9), indices, colours, -1, true, true})
            << gifPicture(QSize(11, 9), QPoint(0, 0), -1) << 0 << 0.0;
        QTest::newRow("gif picture past its screen")
            << "gif" << formats::WriteGif({QSize(8, 8), QRect(3, 2, 11, 9), indices, colours})
            << gifPicture(QSize(14, 11), QPoint(3, 2), -1) << 0 << 0.0;

        QTest::newRow("heic") << "heic" << formats::WriteHeif(bigOpaque, false, false)
                              << OnWhite(bigOpaque) << 255 << 8.0;
        QTest::newRow("heic with alpha")
            << "heic" << formats::WriteHeif(big, false, true) << OnWhite(big) << 255 << 8.0;
        QTest::newRow("avif") << "avif" << formats::WriteHeif(bigOpaque, true, false)
                              << OnWhite(bigOpaque) << 255 << 8.0;
        QTest::newRow("avif with alpha")
            << "avif" << formats::WriteHeif(big, true, true) << OnWhite(big) << 255 << 8.0;
        QTest::newRow("avif with alpha, premultiplied")
            << "avif" << formats::WriteHeif(big, true, true, {}, 1, {}, true) << OnWhite(big) << 255
            << 8.0;
    }

    // Keeping transparency, a reader gives the file's colours straight, whether the file stores
    // them so or multiplied by their alpha, and its alpha as stored.
    void keepsTransparencyStraight_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("mean");
        const QImage picture = Smooth(64, 48, true);
        QTest::newRow("png") << "png" << formats::WritePng(formats::PngOf(picture, true)) << 0.0;
        QTest::newRow("webp") << "webp" << formats::WriteWebp(picture, true) << 0.0;
        QTest::newRow("tiff") << "tif" << formats::WriteTiff(picture, "rgba") << 1.0;
        QTest::newRow("tiff tiled") << "tif" << formats::WriteTiff(picture, "tiledrgba") << 1.0;
        QTest::newRow("avif") << "avif" << formats::WriteHeif(picture, true, true) << 3.0;
        QTest::newRow("avif, premultiplied")
            << "avif" << formats::WriteHeif(picture, true, true, {}, 1, {}, true) << 3.0;
    }
    void keepsTransparencyStraight() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(double, mean);
        QVERIFY(!bytes.isEmpty());
        const QImage picture = Smooth(64, 48, true);
        const std::unique_ptr<plateforme::PictureDecoder> decoder = Open(format, bytes, true);
        QVERIFY(decoder->HasAlpha());
        const QImage image = decoder->Decode(1, nullptr);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        // Colours as they show, weighed by their alpha; alpha itself.
        double colour = 0, alpha = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const uchar* p = image.constScanLine(y) + x * 4;
                const uchar* q = picture.constScanLine(y) + x * 4;
                alpha += std::abs(p[3] - q[3]);
                for (int c = 0; c < 3; ++c)
                    colour += q[3] / 255.0 * std::abs(p[c] - q[c]) / 3;
            }
        const double pixels = double(image.width()) * image.height();
        QVERIFY2(
            colour / pixels <= mean && alpha / pixels <= mean,
            qPrintable(
                QStringLiteral("colour %1, alpha %2").arg(colour / pixels).arg(alpha / pixels)));
    }
    void decodes() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, expected);
        QFETCH(int, largest);
        QFETCH(double, mean);
        QVERIFY(!bytes.isEmpty());
        const std::unique_ptr<plateforme::PictureDecoder> decoder = Open(format, bytes);
        QCOMPARE(decoder->Size(), expected.size());
        QCOMPARE(decoder->Orientation(), 1);
        QVERIFY(decoder->DecodingBytes(1, true) >= qint64(expected.sizeInBytes()));
        const QImage image = decoder->Decode(1, nullptr);
        QCOMPARE(image.format(), QImage::Format_RGB888);
        QCOMPARE(image.size(), expected.size());
        int worst = 0;
        double average = 0;
        Differences(image, expected, &worst, &average);
        QVERIFY2(worst <= largest && average <= mean,
                 qPrintable(QStringLiteral("largest %1, mean %2").arg(worst).arg(average)));
        // Through the one reader, by its extension, the same.
        const std::optional<travail::ImageLue> lue = fixtures::ReadData("image." + format, bytes);
        QVERIFY(lue);
        QCOMPARE(lue->image, image);
    }

    // A WebP file decoded reduced for a preview is a reduction of the whole.
    void webpPreviewIsReduced() {
        const QImage picture = Picture(64, 40, false);
        const QByteArray bytes = formats::WriteWebp(picture, true);
        const auto decoder = Open("webp", bytes);
        QVERIFY(decoder->DecodingBytes(4, true) < decoder->DecodingBytes(1, true));
        const QImage preview = decoder->Decode(4, nullptr);
        QCOMPARE(preview.size(), QSize(16, 10));
        int worst = 0;
        double mean = 0;
        Differences(
            preview,
            OnWhite(picture).scaled(16, 10, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            &worst, &mean);
        QVERIFY2(mean < 40, qPrintable(QString::number(mean)));
    }

    // A TIFF file's rows come in its own order; its orientation is told for the reader to apply,
    // stored as SHORT or LONG, its first value when there are more (libtiff ignores those).
    void tiffTellsItsOrientation_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("count");
        QTest::newRow("SHORT") << 3 << 1;
        QTest::newRow("LONG") << 4 << 1;
        QTest::newRow("two SHORTs") << 3 << 2;
    }
    void tiffTellsItsOrientation() {
        QFETCH(int, type);
        QFETCH(int, count);
        const QImage picture = Picture(13, 7, false);
        QByteArray bytes = formats::WriteTiff(picture, "rgb", 6);
        SetTiffEntry(bytes, 274, quint16(type), quint32(count), 6);
        const auto decoder = Open("tif", bytes);
        QCOMPARE(decoder->Orientation(), 6);
        QCOMPARE(decoder->Size(), QSize(13, 7));
        QCOMPARE(decoder->Decode(1, nullptr), OnWhite(picture));
    }

    // Read a row at a time (strips) or whole (tiles), a TIFF file gives the very pixels of
    // libtiff's own RGBA reader, on white, its rows in the file's order.
    void tiffAsLibtiffReadsIt_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rowsPerStrip");
        for (const char* kind : {"rgb", "rgba", "grey", "greyalpha", "white", "bilevel", "cmyk",
                                 "rgb16", "palette", "tiled"})
            QTest::addRow("%s", kind) << QByteArray(kind) << 1 << QSize(37, 23) << 4;
        QTest::newRow("rgb, orientation 3") << QByteArray("rgb") << 3 << QSize(37, 23) << 4;
        QTest::newRow("tiled, orientation 6") << QByteArray("tiled") << 6 << QSize(37, 23) << 4;
        // 17 MB decoded: read a row at a time.
        QTest::newRow("rgba, in one large strip")
            << QByteArray("rgba") << 1 << QSize(2048, 2100) << 2100;
    }
    void tiffAsLibtiffReadsIt() {
        QFETCH(QByteArray, kind);
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(int, rowsPerStrip);
        const int w = size.width(), h = size.height();
        const QImage picture = Picture(w, h, true);
        const QByteArray bytes = formats::WriteTiff(picture, kind, orientation, {}, rowsPerStrip);
        const QImage decoded = Open("tif", bytes)->Decode(1, nullptr);
        const QString path = fixtures::WriteIn(dir.path(), "libtiff.tif", bytes);
        TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
        QVERIFY(tiff != nullptr);
        std::vector<uint32_t> raster(size_t(w) * size_t(h));
        const int read = TIFFReadRGBAImageOriented(tiff, uint32_t(w), uint32_t(h), raster.data(),
                                                   orientation, 1);
        TIFFClose(tiff);
        QVERIFY(read);
        QImage expected(size, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            plateforme::PremultipliedRgbaRowOnWhite(
                reinterpret_cast<const uchar*>(raster.data() + qsizetype(w) * y), w,
                expected.scanLine(y));
        QVERIFY(decoded == expected);
    }

    // Sides past what a picture buffer can hold are told as the file says them, never as a
    // negative number.
    void tiffSidesAreToldUnsigned_data() {
        QTest::addColumn<quint32>("width");
        QTest::newRow("2^31") << quint32(0x80000000);
        QTest::newRow("2^32 - 1") << quint32(0xFFFFFFFF);
    }
    void tiffSidesAreToldUnsigned() {
        QFETCH(quint32, width);
        QByteArray bytes = formats::WriteTiff(Picture(8, 1, false), "rgb");
        SetTiffEntry(bytes, 256, 4, 1, width);
        try {
            travail::LireDonnees("large.tif", bytes);
            QFAIL("read");
        } catch (const plateforme::EPictureTooLarge& e) {
            QCOMPARE(e.Message(), QStringLiteral("Image trop grande : %1 × 1 pixels (au plus 250 "
                                                 "millions de pixels)")
                                      .arg(width));
        }
        QCOMPARE(
            travail::LireEntete(fixtures::WriteIn(dir.path(), "large.tif", bytes)).refus,
            QStringLiteral("Image trop grande : %1 × 1 pixels (au plus 250 millions de pixels)")
                .arg(width));
    }

    // HEIF and AVIF turn and mirror through their irot and imir boxes: libheif applies them, so
    // the decoder tells an upright size and no orientation, and the window and the batch both
    // show the picture as the file asks.
    void heifTurnsAndMirrors_data() {
        QTest::addColumn<bool>("avif");
        QTest::addColumn<int>("orientation");
        for (int v = 1; v <= 8; ++v)
            QTest::addRow("heic %d", v) << false << v;
        QTest::newRow("avif 6") << true << 6;
        QTest::newRow("avif 5") << true << 5;
    }
    void heifTurnsAndMirrors() {
        QFETCH(bool, avif);
        QFETCH(int, orientation);
        // Four flat quarters, each a colour of its own: any turn or mirror moves them.
        QImage stored(96, 64, QImage::Format_RGBA8888);
        for (int y = 0; y < stored.height(); ++y)
            for (int x = 0; x < stored.width(); ++x)
                stored.setPixel(x, y,
                                y < 32 ? (x < 48 ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
                                       : (x < 48 ? qRgb(220, 30, 30) : qRgb(30, 30, 220)));
        const QByteArray bytes = formats::WriteHeif(stored, avif, false, {}, orientation);
        QVERIFY(!bytes.isEmpty());
        const QImage expected = plateforme::Orient(OnWhite(stored), orientation);
        const QString path = fixtures::WriteIn(
            dir.path(), QString("tournee-%1.%2").arg(orientation).arg(avif ? "avif" : "heic"),
            bytes);
        const std::optional<travail::ImageLue> lue = fixtures::Read(path);
        QVERIFY(lue);
        QCOMPARE(lue->taille, expected.size());
        QCOMPARE(lue->image.size(), expected.size());
        double total = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                total += std::abs(qRed(lue->image.pixel(x, y)) - qRed(expected.pixel(x, y))) +
                         std::abs(qBlue(lue->image.pixel(x, y)) - qBlue(expected.pixel(x, y)));
        const double mean = total / (2.0 * expected.width() * expected.height());
        QVERIFY2(mean < 8, qPrintable(QString::number(mean)));
        QSize size;
        const travail::Sortie sortie = travail::SortiePour(300);
        const std::optional<travail::Sauvegarde> batch =
            travail::SauvegardeDuFichier(path, sortie, &size);
        QVERIFY(batch);
        QCOMPARE(size, expected.size());
        QVERIFY(batch->octets == travail::SauvegardeDe(lue->image, sortie).octets);
    }

    // The embedded colour profile is answered as the file holds it.
    void profiles_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
        const QImage picture = Picture(40, 24, false);
        Png png = PngOf(picture, PNG_COLOR_TYPE_RGB);
        png.profile = profile;
        QTest::newRow("png") << "png" << formats::WritePng(png);
        QTest::newRow("tiff") << "tif" << formats::WriteTiff(picture, "rgb", 1, profile);
        QTest::newRow("webp") << "webp"
                              << formats::WithWebpProfile(formats::WriteWebp(picture, false),
                                                          profile);
        QTest::newRow("heic") << "heic" << formats::WriteHeif(picture, false, false, profile);
    }
    void profiles() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        const QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
        QVERIFY(!profile.isEmpty());
        QCOMPARE(Open(format, bytes)->IccProfile(), profile);
        // Without one, none.
        const int index = format == "png" ? 0 : format == "webp" ? 1 : format == "tif" ? 2 : 4;
        const QByteArray without = OneOfEach(16, 16)[index].second;
        QVERIFY(Open(format, without)->IccProfile().isEmpty());
    }

    // A profile longer than any conversion reads (8 MiB) is not kept: the picture is read as
    // sRGB, as with a profile that cannot be read.
    void longProfilesAreNotKept_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray profile((8 << 20) + 1, 'x');
        const QImage picture = Picture(40, 24, false);
        QTest::newRow("tiff") << "tif" << formats::WriteTiff(picture, "rgb", 1, profile);
        QTest::newRow("webp") << "webp"
                              << formats::WithWebpProfile(formats::WriteWebp(picture, false),
                                                          profile);
        QTest::newRow("heic") << "heic" << formats::WriteHeif(picture, false, false, profile);
    }
    void longProfilesAreNotKept() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QVERIFY(bytes.size() > (8 << 20));
        QVERIFY(Open(format, bytes)->IccProfile().isEmpty());
    }

    // A file cut anywhere is refused or read as far as it goes, never more.
    void cutShort_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        for (const auto& [format, bytes] : OneOfEach(40, 24))
            for (const int eighths : {1, 3, 5, 7})
                QTest::addRow("%s at %d/8", qPrintable(format), eighths)
                    << format << bytes.left(bytes.size() * eighths / 8);
        QByteArray interlaced =
            formats::WritePng(PngOf(Picture(40, 24, true), PNG_COLOR_TYPE_RGBA, true));
        QTest::newRow("png interlaced at 1/2") << "png" << interlaced.left(interlaced.size() / 2);
        const QByteArray lossy = formats::WriteWebp(Picture(40, 24, true), false);
        QTest::newRow("webp lossy at 1/2") << "webp" << lossy.left(lossy.size() / 2);
    }
    void cutShort() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        for (const travail::But but : {travail::But::Fenetre, travail::But::Reduction}) {
            travail::Lecture lecture;
            lecture.but = but;
            try {
                const std::optional<travail::ImageLue> lue =
                    fixtures::ReadData("cut." + format, bytes, lecture);
                if (lue && but == travail::But::Fenetre)
                    QCOMPARE(lue->image.size(), lue->taille);
            } catch (const plateforme::EPictureTooLarge&) {
                QFAIL("a cut file is not too large");
            } catch (const plateforme::Exception&) {
            }
        }
        // A PNG cut in its pixels keeps the rows it has, white after.
        if (format == "png" && bytes.size() > 200) {
            const std::optional<travail::ImageLue> lue = fixtures::ReadData("cut.png", bytes);
            QVERIFY(lue);
            const QImage& image = lue->image;
            QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), qRgb(255, 255, 255));
        }
    }

    // A file that ends, or breaks, within its pixels is read as far as it goes and said to be
    // incomplete on every route; one of which no row can be read is refused, in words.
    void notWholeIsTold_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // 0 whole, 1 incomplete, 2 refused, 3 refused as cut short
        QTest::addColumn<int>("outcome");
        const QImage noise = fixtures::Noise(64, 48).convertToFormat(QImage::Format_RGBA8888);
        const QByteArray png = formats::WritePng(PngOf(noise, PNG_COLOR_TYPE_RGB));
        const QByteArray interlaced = formats::WritePng(PngOf(noise, PNG_COLOR_TYPE_RGB, true));
        const qsizetype pixels = png.indexOf("IDAT") + 4;
        QTest::newRow("png, whole") << "image.png" << png << 0;
        QTest::newRow("png, first half") << "image.png" << png.left(png.size() / 2) << 1;
        QTest::newRow("png interlaced, first half")
            << "image.png" << interlaced.left(interlaced.size() / 2) << 1;
        QTest::newRow("png, cut in its first row") << "image.png" << png.left(pixels + 20) << 2;
        // Noise, so that its codes take many data blocks.
        QByteArray indices;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                indices.append(char(noise.constScanLine(y)[x * 4] % 4));
        const QByteArray gif =
            formats::WriteGif({QSize(64, 48),
                               QRect(0, 0, 64, 48),
                               indices,
                               {qRgb(0, 0, 0), qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250)}});
        // The picture's descriptor (",", 9 bytes, no local map), its code size, its first block.
        const qsizetype descriptor = gif.indexOf(',', 13 + 4 * 3);
        QTest::newRow("gif, whole") << "image.gif" << gif << 0;
        QTest::newRow("gif, first half") << "image.gif" << gif.left(gif.size() / 2) << 1;
        QTest::newRow("gif, cut before its first line")
            << "image.gif" << gif.left(descriptor + 10 + 3) << 2;
        // Strips of 4 rows, read a row at a time; tiles of 16 × 16, through libtiff's RGBA
        // reader. The file's directory comes last: a file cut short has none.
        const QByteArray strips = formats::WriteTiff(noise, "rgb");
        const QByteArray tiles = formats::WriteTiff(noise, "tiled");
        // A JPEG whose data breaks before its last row but still ends with its end marker.
        const QByteArray jpeg = fixtures::MakeJpegOf(noise.convertToFormat(QImage::Format_RGB888));
        QTest::newRow("jpeg, whole") << "image.jpg" << jpeg << 0;
        QTest::newRow("jpeg, first half") << "image.jpg" << jpeg.left(jpeg.size() / 2) << 1;
        QTest::newRow("jpeg, first half then its end marker")
            << "image.jpg" << jpeg.left(jpeg.size() / 2) + "\xFF\xD9" << 1;
        const QByteArray bmp = bmpfixture::Bmp24(noise.convertToFormat(QImage::Format_RGB888));
        QTest::newRow("bmp, whole") << "image.bmp" << bmp << 0;
        QTest::newRow("bmp, first half") << "image.bmp" << bmp.left(bmp.size() / 2) << 1;
        const QByteArray lossy = formats::WriteWebp(noise, false);
        const QByteArray lossless = formats::WriteWebp(noise, true);
        QTest::newRow("webp lossy, whole") << "image.webp" << lossy << 0;
        QTest::newRow("webp lossy, first half")
            << "image.webp" << lossy.left(lossy.size() / 2) << 1;
        QTest::newRow("webp lossless, first half")
            << "image.webp" << lossless.left(lossless.size() / 2) << 1;
        // Its frame's header whole (RIFF, chunk header, 10 bytes), its first partition cut.
        QTest::newRow("webp lossy, cut before its first row")
            << "image.webp" << lossy.left(12 + 8 + 10 + 16) << 3;
        // libheif decodes an item from all its data or not at all.
        const QByteArray heic = formats::WriteHeif(noise, false, false);
        QTest::newRow("heic, whole") << "image.heic" << heic << 0;
        QTest::newRow("heic, first half") << "image.heic" << heic.left(heic.size() / 2) << 3;
        QTest::newRow("heic, its last byte missing") << "image.heic" << heic.chopped(1) << 3;
        QTest::newRow("tiff, whole") << "image.tif" << strips << 0;
        QTest::newRow("tiff, a strip past the end")
            << "image.tif" << WithChunkPastTheEnd(strips, 273, 5) << 1;
        QTest::newRow("tiff, its one strip past the end")
            << "image.tif"
            << WithChunkPastTheEnd(formats::WriteTiff(noise.copy(0, 0, 13, 4), "rgb"), 273, 0) << 3;
        const QByteArray first = formats::WriteTiffDirectoryFirst(noise, 4);
        QTest::newRow("tiff, directory first, whole") << "image.tif" << first << 0;
        QTest::newRow("tiff, directory first, first half")
            << "image.tif" << first.left(first.size() / 2) << 1;
        QTest::newRow("tiff, directory first, cut before its pixels")
            << "image.tif" << first.left(first.size() - 64 * 48 * 3) << 3;
        QTest::newRow("tiff tiled, whole") << "image.tif" << tiles << 0;
        QTest::newRow("tiff tiled, a tile past the end")
            << "image.tif" << WithChunkPastTheEnd(tiles, 324, 2) << 1;
        QTest::newRow("tiff tiled, its one tile past the end")
            << "image.tif"
            << WithChunkPastTheEnd(formats::WriteTiff(noise.copy(0, 0, 13, 4), "tiled"), 324, 0)
            << 3;
    }
    void notWholeIsTold() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        const QString path = fixtures::WriteIn(dir.path(), name, bytes);
        const QString format = name.section(u'.', -1)
                                   .toUpper()
                                   .replace("TIF", "TIFF")
                                   .replace("WEBP", "WebP")
                                   .replace("HEIC", "HEIF");
        const QString refusal =
            (outcome == 3
                 ? QStringLiteral("Image %1 incomplète : le fichier s'arrête avant ses "
                                  "premiers pixels")
                 : QStringLiteral("Image %1 incorrecte : aucun de ses pixels n'a pu être lu"))
                .arg(format);
        QSize size;
        try {
            const travail::ImageLue lue = travail::LireImage(path);
            QVERIFY2(outcome < 2, "read");
            QCOMPARE(lue.incomplet, outcome == 1);
            const std::optional<travail::Sauvegarde> batch =
                travail::SauvegardeDuFichier(path, travail::SortiePour(300), &size);
            QVERIFY(batch);
            QCOMPARE(batch->incomplet, outcome == 1);
        } catch (const plateforme::EInvalidGraphic& e) {
            QVERIFY2(outcome >= 2, qPrintable(e.Message()));
            QCOMPARE(e.Message(), refusal);
            QVERIFY_THROWS_EXCEPTION(
                plateforme::ENoPixels,
                travail::SauvegardeDuFichier(path, travail::SortiePour(300), &size));
        } catch (const travail::EPasUneImage& e) {
            // Refused as it opens, where its reader reads the pixels' data at opening.
            QVERIFY2(outcome == 3, qPrintable(e.Message()));
            QCOMPARE(e.Message(), refusal);
            QCOMPARE(e.Explication(),
                     QStringLiteral("l'image %1 est incomplète, le fichier s'arrête avant ses "
                                    "premiers pixels")
                         .arg(e.Format()));
            QVERIFY_THROWS_EXCEPTION(
                travail::EPasUneImage,
                travail::SauvegardeDuFichier(path, travail::SortiePour(300), &size));
        }
    }

    // Ancillary chunks the program never uses are passed over unread: fifty text chunks that
    // each inflate to just under libpng's 16 MiB bound (800 KB of file) cost nothing, as a child
    // process's peak memory shows.
    void textChunksAreNotInflated() {
        QByteArray text("comment\0\0", 9);
        text += qCompress(QByteArray((16 << 20) - (64 << 10), 'x'), 9).mid(4);
        QByteArray chunks;
        for (int i = 0; i < 50; ++i)
            chunks += PngChunk("zTXt", text);
        Png tiny;
        tiny.width = tiny.height = 1;
        tiny.rows = QByteArray(3, '\x40');
        const QString path = fixtures::WriteIn(
            dir.path(), "textes.png", WithChunksBeforePixels(formats::WritePng(tiny), chunks));
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            try {
                if (travail::LireImage(path).image.pixel(0, 0) != qRgb(0x40, 0x40, 0x40))
                    _exit(2);
            } catch (...) {
                _exit(3);
            }
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            // Kilobytes: well under one chunk's 16 MiB.
            _exit(after.ru_maxrss - before.ru_maxrss < 8 * 1024 ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A PNG file's header is read from its first 16 MiB: pixels that begin past them are refused,
    // in words, after reading no more.
    void pngHeaderEndsEarly() {
        Png tiny;
        tiny.width = tiny.height = 1;
        tiny.rows = QByteArray(3, '\x40');
        const QByteArray large = WithChunksBeforePixels(
            formats::WritePng(tiny), PngChunk("prVt", QByteArray(17 << 20, '\x01')));
        try {
            travail::LireDonnees("long.png", large);
            QFAIL("read");
        } catch (const travail::EPasUneImage& e) {
            QCOMPARE(e.Message(), QStringLiteral("Image PNG incorrecte : ses pixels commencent "
                                                 "au-delà des 16 premiers Mo du fichier"));
        }
    }

    // A header that claims more pixels than the bound is refused before anything is decoded.
    void claimsTooMuch_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        // Its header and the first rows of its pixels.
        Png header;
        header.width = 30000;
        header.height = 10000;
        header.rowsWritten = 100;
        QTest::newRow("png") << "png" << formats::WritePng(header);

        // The logical screen's width and height.
        QByteArray gif = OneOfEach(8, 8)[3].second;
        gif.replace(6, 4, QByteArray::fromHex("ffffffff"));
        QTest::newRow("gif") << "gif" << gif;

        // A lossless bitstream's 14-bit width and height less one: 16384 × 16384.
        QByteArray webp = formats::WriteWebp(Picture(8, 8, false), true);
        QVERIFY(webp.mid(12, 4) == "VP8L");
        const quint32 bits = qFromLittleEndian<quint32>(webp.constData() + 21);
        const quint32 claimed = (bits & ~quint32(0x0FFFFFFF)) | 0x3FFF | (0x3FFFu << 14);
        qToLittleEndian(claimed, webp.data() + 21);
        QTest::newRow("webp") << "webp" << webp;

        // The first directory's width and height.
        QByteArray tiff = formats::WriteTiff(Picture(8, 8, false), "rgb");
        SetTiffEntry(tiff, 256, 4, 1, 30000);
        SetTiffEntry(tiff, 257, 4, 1, 10000);
        QTest::newRow("tiff") << "tif" << tiff;
        // 100 MP, in one tile of 300 MB, past the buffer libtiff's RGBA reader decodes it into.
        QByteArray tiled = formats::WriteTiff(Picture(16, 16, false), "tiled");
        for (const quint16 tag : {256, 322})
            SetTiffEntry(tiled, tag, 4, 1, 16384);
        for (const quint16 tag : {257, 323})
            SetTiffEntry(tiled, tag, 4, 1, 6144);
        QTest::newRow("tiff, one tile past libtiff's buffer") << "tif" << tiled;

        // The primary picture's spatial extent: 20000 × 20000 (of a picture the encoder need not
        // pad, so that no crop box tells another size).
        QByteArray heic = formats::WriteHeif(Picture(64, 64, false), false, false);
        const qsizetype ispe = heic.indexOf("ispe");
        QVERIFY(ispe > 0);
        qToBigEndian(quint32(20000), heic.data() + ispe + 8);
        qToBigEndian(quint32(20000), heic.data() + ispe + 12);
        QTest::newRow("heic") << "heic" << heic;
    }
    void claimsTooMuch() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        for (const travail::But but : {travail::But::Fenetre, travail::But::Reduction}) {
            travail::Lecture lecture;
            lecture.but = but;
            QVERIFY_THROWS_EXCEPTION(plateforme::EPictureTooLarge,
                                     travail::LireDonnees("grande." + format, bytes, lecture));
        }
    }

    // A picture of a million pixels a side or more is judged by our bound alone.
    void veryWidePng() {
        Png wide;
        wide.width = 1'200'000;
        wide.height = 2;
        wide.colourType = PNG_COLOR_TYPE_GRAY;
        wide.rows = QByteArray(2 * 1'200'000, '\x40');
        const std::optional<travail::ImageLue> lue =
            fixtures::ReadData("large.png", formats::WritePng(wide));
        QVERIFY(lue);
        QCOMPARE(lue->image.size(), QSize(1'200'000, 2));
        QCOMPARE(lue->image.pixel(1'199'999, 1), qRgb(0x40, 0x40, 0x40));
    }

    // Files that fuzzing or a hostile run found: refused with the format's message on both
    // routes, as they decode or, for a header that lies, at opening (then not a picture of its
    // kind, which the batch passes over).
    void regressions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("opening");
        // A frame with no data, which dav1d refuses (and whose data libheif then leaks).
        QTest::newRow("empty AV1 frame")
            << "avif-trame-vide-dav1d.avif" << QStringLiteral("Image HEIF incorrecte") << false;
        // 16384 × 16384 coded (1.5 GiB decoded), 16 × 16 told.
        QTest::newRow("HEVC picture larger than its ispe box")
            << "heic-16384x16384-ispe-16x16.heic"
            << QStringLiteral("Image HEIF incorrecte : ses données sont codées en 16384 × 16384 "
                              "pixels, son en-tête en annonce 16 × 16")
            << true;
    }
    void regressions() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(bool, opening);
        const QString path = QStringLiteral(KELMO_REGRESSIONS "/") + name;
        try {
            travail::LireImage(path);
            QFAIL("read");
        } catch (const travail::EPasUneImage& e) {
            QVERIFY(opening);
            QCOMPARE(e.Message(), message);
        } catch (const plateforme::EInvalidGraphic& e) {
            QVERIFY(!opening);
            QCOMPARE(e.Message(), message);
        }
        QSize size;
        try {
            const std::optional<travail::Sauvegarde> reduced =
                travail::SauvegardeDuFichier(path, travail::SortiePour(300), &size);
            QVERIFY2(opening && !reduced, "reduced");
        } catch (const plateforme::EInvalidGraphic& e) {
            QVERIFY(!opening);
            QCOMPARE(e.Message(), message);
        }
    }

    // A HEIF picture is decoded at the size its codec's parameters say: one whose ispe box
    // says otherwise by a coding block or more is refused before libheif reads anything, and so
    // is a grid whose data says another size. Within a block (padding, libheif's turned ispe)
    // it reads.
    void heifSizesAgree_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal"); // empty: read at the ispe box's size
        const QImage picture = Smooth(256, 256, false);
        for (const bool avif : {false, true}) {
            const QString name = avif ? "image.avif" : "image.heic";
            const QByteArray bytes = formats::WriteHeif(picture, avif, false);
            QVERIFY(!bytes.isEmpty());
            QTest::addRow("%s, whole", avif ? "avif" : "heic") << name << bytes << QString();
            QTest::addRow("%s, ispe 250 × 250", avif ? "avif" : "heic")
                << name << WithIspe(bytes, 0, 250, 250) << QString();
            QTest::addRow("%s, ispe 16 × 16", avif ? "avif" : "heic")
                << name << WithIspe(bytes, 0, 16, 16)
                << "Image HEIF incorrecte : ses données sont codées en 256 × 256 pixels, son "
                   "en-tête en annonce 16 × 16";
        }
        // 80 × 60 is coded 80 × 64 and shown through a grid of one tile, cropping it: the grid's
        // data says the shown size, as its ispe box does.
        const QByteArray grid = formats::WriteHeif(Smooth(80, 60, false), false, false);
        const qsizetype idat = grid.indexOf("idat");
        QVERIFY(idat > 0 && grid.mid(idat + 4, 4) == QByteArray("\0\0\0\0", 4));
        QTest::newRow("grid") << "grille.heic" << grid << QString();
        QByteArray large = grid;
        qToBigEndian(quint16(16000), large.data() + idat + 8);
        qToBigEndian(quint16(16000), large.data() + idat + 10);
        QTest::newRow("grid whose data says 16000 × 16000")
            << "grille.heic" << large << "Image HEIF incorrecte";
        QTest::newRow("grid of a tile with ispe 8 × 8")
            << "grille.heic" << WithIspe(grid, 0, 8, 8)
            << "Image HEIF incorrecte : ses données sont codées en 80 × 64 pixels, son en-tête "
               "en annonce 8 × 8";
        QByteArray columns = grid;
        columns[idat + 7] = 1;
        QTest::newRow("grid of two columns, one tile")
            << "grille.heic" << columns << "Image HEIF incorrecte";
    }
    void heifSizesAgree() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        for (const travail::But but : {travail::But::Fenetre, travail::But::Reduction}) {
            travail::Lecture lecture;
            lecture.but = but;
            try {
                const travail::ImageLue lue = travail::LireDonnees(name, bytes, lecture);
                QVERIFY2(refusal.isEmpty(), "read");
                QCOMPARE(lue.taille, Open(name.section(u'.', -1), bytes)->Size());
            } catch (const travail::EPasUneImage& e) {
                QCOMPARE(e.Message(), refusal);
            }
        }
    }

    // A grid of tiles as phones write it is decoded tile by tile and gives libheif's own pixels,
    // whatever its tiles say of their colours, on one thread or several.
    void heifGridGivesLibheifsPixels_data() {
        QTest::addColumn<QByteArray>("bytes");
        // 64-pixel tiles, three columns and two rows, the last ones cut by the picture's edge.
        const QImage picture = Picture(150, 100, false);
        QTest::newRow("colours from the streams") << formats::WriteHeifGrid(picture, 64);
        QTest::newRow("BT.601, full range") << formats::WriteHeifGrid(picture, 64, {{6, true}});
        QTest::newRow("BT.709, limited range") << formats::WriteHeifGrid(picture, 64, {{1, false}});
        QTest::newRow("each tile its own, identity and YCgCo among them") << formats::WriteHeifGrid(
            picture, 64, {{9, false}, {6, true}, {0, true}, {0, false}, {8, true}, {3, true}});
        // Turned and mirrored after the tiles are put together, in the boxes' order.
        const auto turned = [&picture](std::vector<QByteArray> boxes) {
            return formats::WriteHeifGrid(picture, 64, {}, {}, boxes);
        };
        const QByteArray quarter = formats::Box("irot", QByteArray(1, '\1'));
        const QByteArray across = formats::Box("imir", QByteArray(1, '\1'));
        const QByteArray upDown = formats::Box("imir", QByteArray(1, '\0'));
        QTest::newRow("a quarter turn") << turned({quarter});
        QTest::newRow("half a turn") << turned({formats::Box("irot", QByteArray(1, '\2'))});
        QTest::newRow("three quarters") << turned({formats::Box("irot", QByteArray(1, '\3'))});
        QTest::newRow("mirrored left to right") << turned({across});
        QTest::newRow("mirrored top to bottom") << turned({upDown});
        QTest::newRow("a quarter turn, then mirrored") << turned({quarter, across});
        QTest::newRow("mirrored, then a quarter turn") << turned({upDown, quarter});
        QTest::newRow("colours from primaries, by libheif")
            << formats::WriteHeifGrid(picture, 64, {{12, true}});
        // Every place shows the first tile: one picture, decoded for each place.
        QByteArray repeated = formats::WriteHeifGrid(picture, 64);
        const qsizetype dimg = repeated.indexOf("dimg");
        for (int t = 0; t < 6; ++t)
            qToBigEndian<quint16>(2, repeated.data() + dimg + 8 + 2 * t);
        QTest::newRow("one tile shown everywhere") << repeated;
        QTest::newRow("one tile") << formats::WriteHeifGrid(Picture(64, 64, false), 64);
        // libheif's own writer wraps a picture of an odd side in a grid of one tile.
        QTest::newRow("libheif's grid of one tile")
            << formats::WriteHeif(Picture(80, 60, false), false, false);
    }
    void heifGridGivesLibheifsPixels() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(plateforme::ReadHeifLayout(plateforme::ByteSource(bytes)).grid.has_value());
        heif_image* decoded = nullptr;
        QCOMPARE(LibheifDecodes(bytes, &decoded), heif_error_Ok);
        const auto released = qScopeGuard([decoded] { heif_image_release(decoded); });
        int stride = 0;
        const uint8_t* expected =
            heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
        for (const int threads : {1, 2, 4}) {
            const std::unique_ptr<plateforme::PictureDecoder> decoder =
                plateforme::OpenHeif(plateforme::ByteSource(bytes), {.threads = threads});
            const QImage image = decoder->Decode(1, nullptr);
            QCOMPARE(image.width(), heif_image_get_width(decoded, heif_channel_interleaved));
            QCOMPARE(image.height(), heif_image_get_height(decoded, heif_channel_interleaved));
            for (int y = 0; y < image.height(); ++y)
                QVERIFY2(std::memcmp(image.constScanLine(y), expected + qsizetype(y) * stride,
                                     size_t(image.width()) * 3) == 0,
                         qPrintable(QStringLiteral("row %1, %2 threads").arg(y).arg(threads)));
            // Filtered smoothly as its rows of tiles come, the same bytes as filtered whole.
            for (const QSize target : {QSize(61, 41), image.size() / 2}) {
                const QImage filtered =
                    plateforme::OpenHeif(plateforme::ByteSource(bytes), {.threads = threads})
                        ->DecodeFiltered(1, target, threads, nullptr);
                QCOMPARE(filtered, plateforme::ResampleLanczos3(image, target, threads));
            }
        }
    }

    // A grid's decoding abandoned stops at its next tile, and says so rather than give a picture
    // cut short.
    void heifGridAbandoned() {
        const QByteArray bytes = formats::WriteHeifGrid(Picture(150, 100, false), 64);
        QVERIFY(!bytes.isEmpty());
        const std::atomic<bool> cancel{true};
        QVERIFY_THROWS_EXCEPTION(plateforme::EAbandoned, Open("heic", bytes)->Decode(1, &cancel));
    }

    // A tile that cannot be decoded is told as libheif tells it.
    void heifGridTileFails_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QImage picture = Picture(150, 100, false);
        // The last tile's first unit says it is 1000 bytes longer than the file holds.
        QTest::newRow("a unit past its tile's data")
            << formats::WriteHeifGrid(picture, 64, {},
                                      [](int t, const QByteArray& data) {
                                          if (t != 5)
                                              return data;
                                          QByteArray longer = data;
                                          qToBigEndian(qFromBigEndian<quint32>(data.constData()) +
                                                           1000,
                                                       longer.data());
                                          return longer;
                                      })
            << QStringLiteral("Image HEIF incomplète");
        // The second tile holds only an access unit delimiter: no picture.
        QTest::newRow("a tile without a picture")
            << formats::WriteHeifGrid(picture, 64, {},
                                      [](int t, const QByteArray& data) {
                                          return t == 1 ? QByteArray("\0\0\0\2\x46\x01", 6) : data;
                                      })
            << QStringLiteral("Image HEIF incorrecte");
    }
    void heifGridTileFails() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(plateforme::ReadHeifLayout(plateforme::ByteSource(bytes)).grid.has_value());
        QVERIFY_THROWS_EXCEPTION(plateforme::EInvalidGraphic, [&] {
            try {
                Open("heic", bytes)->Decode(1, nullptr);
            } catch (const plateforme::EInvalidGraphic& e) {
                QCOMPARE(e.Message(), message);
                throw;
            }
        }());
        // libheif refuses it too.
        heif_image* decoded = nullptr;
        QVERIFY(LibheifDecodes(bytes, &decoded) != heif_error_Ok);
    }

    // The first bytes name the format, whatever the name: a picture saved under another format's
    // extension is read as the picture it is, on the window's route and the batch's alike. Only
    // when the bytes name none does the extension choose the reader, and failing that the JPEG
    // reader has the file.
    void recognition_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("read");
        const QList<QPair<QString, QByteArray>> files = OneOfEach(12, 8);
        for (const auto& [format, bytes] : files) {
            QTest::addRow("%s named .dat", qPrintable(format)) << "image.dat" << bytes << true;
            QTest::addRow("%s without extension", qPrintable(format)) << "image" << bytes << true;
            QTest::addRow("%s named .jpg", qPrintable(format)) << "image.jpg" << bytes << true;
        }
        const QByteArray png = files[0].second;
        QTest::newRow("png named .jpeg") << "image.jpeg" << png << true;
        QTest::newRow("png named .bmp") << "image.bmp" << png << true;
        QTest::newRow("png named .gif") << "image.gif" << png << true;
        QTest::newRow("png named .JPG") << "IMAGE.JPG" << png << true;
        const QByteArray jpeg = fixtures::MakeJpeg(12, 8, 3);
        for (const char* name : {"image.png", "image.heic", "image.avif", "image.dat"})
            QTest::addRow("jpeg named %s", name) << name << jpeg << true;
        QTest::newRow("gif named .webp") << "image.webp" << files[3].second << true;
        QTest::newRow("not a picture, named .png") << "image.png" << QByteArray(300, 'x') << false;
        QTest::newRow("not a picture, named .jpg") << "image.jpg" << QByteArray(300, 'x') << false;
        QTest::newRow("not a picture, named .dat") << "image.dat" << QByteArray(300, 'x') << false;
        QTest::newRow("empty, named .heic") << "image.heic" << QByteArray() << false;
    }
    void recognition() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, read);
        const QString path = fixtures::WriteIn(dir.path(), name, bytes);
        // The window.
        const std::optional<travail::ImageLue> lue = fixtures::Read(path);
        QCOMPARE(bool(lue), read);
        // The batch's reduction.
        QSize size;
        const std::optional<travail::Sauvegarde> reduite =
            travail::SauvegardeDuFichier(path, travail::SortiePour(300), &size);
        QCOMPARE(bool(reduite), read);
        if (!read)
            return;
        QCOMPARE(size, lue->taille);
        // The very picture the bytes hold: the same as under a name that tells no format.
        const QString plain = fixtures::WriteIn(dir.path(), "sans-nom", bytes);
        QCOMPARE(lue->image, travail::LireImage(plain).image);
    }

    // A header is read from a file's first bytes, whatever its size, so that listing hundreds of
    // photos (the batch window reads every header) reads little of each: the files here are
    // megabytes of noise, of which a header read takes no more than a few windows. (HEIC and
    // AVIF are not among them: libheif, up to the versions Debian ships, reads every item's data
    // as it opens a file.)
    void headersAreReadFromTheFirstBytes() {
        const QImage noise = fixtures::Noise(1024, 1024).convertToFormat(QImage::Format_RGBA8888);
        QList<QPair<QString, QByteArray>> files{
            {"photo.jpg", fixtures::MakeJpegOf(fixtures::Noise(1024, 1024))},
            {"photo.png", formats::WritePng(PngOf(noise, PNG_COLOR_TYPE_RGBA))},
            {"photo.webp", formats::WriteWebp(noise, false)},
            {"photo-sans-perte.webp", formats::WriteWebp(noise, true)},
            {"photo.tif", formats::WriteTiff(noise, "rgb")},
        };
        qint64 read = 0;
        plateforme::SetReadHook([&](const QString&, qint64, qint64 count) { read += count; });
        const auto restore = qScopeGuard([] { plateforme::SetReadHook({}); });
        for (const auto& [name, bytes] : files) {
            QVERIFY2(bytes.size() > (768 << 10), qPrintable(name));
            const QString path = fixtures::WriteIn(dir.path(), name, bytes);
            read = 0;
            const travail::Entete entete = travail::LireEntete(path);
            QVERIFY2(entete.refus.isEmpty(), qPrintable(entete.refus));
            QCOMPARE(entete.taille, QSize(1024, 1024));
            QVERIFY2(
                read <= (256 << 10),
                qPrintable(
                    QStringLiteral("%1: %2 bytes of %3").arg(name).arg(read).arg(bytes.size())));
            // And the whole picture still reads.
            QCOMPARE(travail::LireImage(path).image.size(), QSize(1024, 1024));
        }
    }

    // Whatever lists the formats outside the program follows the table: the launcher opens every
    // MIME type of it and no other, and the launcher's keywords, the metainfo, the package's
    // description and the manual page name every format.
    void listsFollowTheTable() {
        const QString source = QStringLiteral(KELMO_SOURCE "/packaging/");
        const QString desktop = QString::fromUtf8(
            fixtures::ReadFile(source + "org.kelmo_resizer.KelmoResizer.desktop"));
        const QString metainfo = QString::fromUtf8(
            fixtures::ReadFile(source + "org.kelmo_resizer.KelmoResizer.metainfo.xml.in"));
        const QString package = QString::fromUtf8(fixtures::ReadFile(source + "CMakeLists.txt"));
        const QString manual = QString::fromUtf8(fixtures::ReadFile(source + "kelmo_resizer.1.in"));
        QVERIFY(!desktop.isEmpty() && !metainfo.isEmpty() && !package.isEmpty() &&
                !manual.isEmpty());
        const auto line = [&](const QString& key) {
            const QRegularExpressionMatch m =
                QRegularExpression(u'^' + key + QStringLiteral("=(.*)$"),
                                   QRegularExpression::MultilineOption)
                    .match(desktop);
            return m.hasMatch() ? m.captured(1) : QString();
        };
        const QString keywords = line(QStringLiteral("Keywords"));
        // The package's long description, as CPack is given it.
        const qsizetype at = package.indexOf(QStringLiteral("CPACK_PACKAGE_DESCRIPTION\n"));
        const QString description =
            package.mid(at, package.indexOf(QStringLiteral("\")"), at) - at);
        QStringList types;
        for (const travail::Format& format : travail::Formats()) {
            types << format.types;
            const QRegularExpression named(QStringLiteral("\\b%1\\b").arg(format.nom));
            QVERIFY2(keywords.split(u';').contains(format.nom), qPrintable(format.nom));
            QVERIFY2(metainfo.contains(named), qPrintable(format.nom));
            QVERIFY2(description.contains(named), qPrintable(format.nom));
            QVERIFY2(manual.contains(named), qPrintable(format.nom));
        }
        QCOMPARE(line(QStringLiteral("MimeType")), types.join(u';') + u';');
    }

    // The window's picture saved reduced, and the batch's reduction from the file, give the
    // same bytes.
    void windowAndBatchAgree_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        for (const auto& [format, bytes] : OneOfEach(520, 60))
            QTest::newRow(qPrintable(format)) << "large." + format << bytes;
        QTest::newRow("png named .dat") << "large.dat" << OneOfEach(520, 60)[0].second;
    }
    void windowAndBatchAgree() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        const QString path = fixtures::WriteIn(dir.path(), name, bytes);
        const travail::Sortie sortie = travail::SortiePour(300);
        const std::optional<travail::ImageLue> lue = fixtures::Read(path);
        QVERIFY(lue);
        QSize size;
        const std::optional<travail::Sauvegarde> batch =
            travail::SauvegardeDuFichier(path, sortie, &size);
        QVERIFY(batch);
        QCOMPARE(size, QSize(520, 60));
        const travail::Sauvegarde window = travail::SauvegardeDe(lue->image, sortie);
        QCOMPARE(window.taille, QSize(300, 35));
        QVERIFY(window.octets == batch->octets);
    }
};

QTEST_MAIN(TestFormats)
#include "tst_formats.moc"
