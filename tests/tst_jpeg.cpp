/*
 * Checks the JPEG decoder and encoder against small files built in memory, mostly through
 * fixtures. The helpers up front either craft input bytes or take an encoded file apart, so that a
 * test can compare it segment by segment with tables written out here. Decoding tests go through
 * OpenDecoder when the decoder's own steps matter, and through Read or LireImage when the whole
 * reading route does. Slots whose names end in _data fill the rows that QFETCH hands to the slot
 * of the same name, which Qt Test runs once per row.
 */
#include "coeur/Lecture.h"
#include "fixtures.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

using fixtures::OpenDecoder;

// A JPEG file's picture as the window reads it.
QImage Read(const QByteArray& data, int depth = 24) {
    return fixtures::ReadPicture(QStringLiteral("photo.jpg"), data, depth);
}

namespace {

// The example tables of ITU-T T.81 Annex K, in natural (row) order.
constexpr int kLuminanceK1[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                  58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                  22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                  77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                  103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int kChrominanceK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry k is the row-order index of the k-th coefficient in zigzag order. kZigzag[2] is 8, the
// first cell of the second row, so the third value written for the luminance table is
// kLuminanceK1[8], which is 12.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Annex K.3: code-length counts then values, as a DHT segment carries them.
QByteArray Huffman(std::initializer_list<int> bits, std::initializer_list<int> values) {
    // The sixteen counts give the number of codes of length 1 to 16, and their sum must equal the
    // number of values: kDcLuminance has 1 + 5 + 6 × 1 = 12 counts for 12 values, kAcLuminance
    // 162. Nothing here checks it. The class and destination byte that precedes a table in a DHT
    // segment is left out, and the layout test prepends it.
    QByteArray out;
    for (int b : bits)
        out.append(char(b));
    for (int v : values)
        out.append(char(v));
    return out;
}
const QByteArray kDcLuminance = Huffman({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const QByteArray kDcChrominance = Huffman({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const QByteArray kAcLuminance = Huffman(
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
const QByteArray kAcChrominance = Huffman(
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});

// For SOI and EOI, which have no length field, the body is empty.
struct Segment {
    int marker;
    QByteArray body; // without the length field
};

// Splits a JPEG file into its marker segments; the entropy-coded data after SOS becomes one
// pseudo-segment with marker 0, and restart markers inside it are counted apart.
QList<Segment> Segments(const QByteArray& file, int* restarts) {
    QList<Segment> out;
    *restarts = 0;
    qsizetype i = 0;
    // Goes through uchar because char may be signed, in which case 0xFF would read as -1 and match
    // no marker.
    auto byte = [&](qsizetype k) { return int(uchar(file.at(k))); };
    while (i + 1 < file.size()) {
        // Something other than a marker where one is due discards what was gathered, so a
        // malformed file shows as an empty list and fails the caller's size check.
        if (byte(i) != 0xFF)
            return {};
        const int marker = byte(i + 1);
        i += 2;
        // SOI and EOI stand alone. Reading a length after them would swallow the marker that
        // follows.
        if (marker == 0xD8 || marker == 0xD9) {
            out << Segment{marker, {}};
            continue;
        }
        // The length is big-endian and counts its own two bytes: a JFIF header with length 16 has
        // a 14-byte body. At this point i is on the length field, so adding the length lands on
        // the next marker.
        const int length = byte(i) << 8 | byte(i + 1);
        out << Segment{marker, file.mid(i + 2, length - 2)};
        i += length;
        if (marker == 0xDA) {
            const qsizetype start = i;
            // The scan data ends at the first 0xFF that is followed by neither 0, a stuffed data
            // byte, nor D0 to D7, a restart marker. Both of those stay in the body. The outer loop
            // then resumes on the marker found, so a file with several scans yields a
            // pseudo-segment after each SOS.
            while (i + 1 < file.size() && !(byte(i) == 0xFF && byte(i + 1) != 0 &&
                                            (byte(i + 1) < 0xD0 || byte(i + 1) > 0xD7))) {
                if (byte(i) == 0xFF && byte(i + 1) >= 0xD0 && byte(i + 1) <= 0xD7)
                    ++*restarts;
                ++i;
            }
            out << Segment{0, file.mid(start, i - start)};
        }
    }
    return out;
}

QByteArray Quantisation(int id, const int* natural) {
    // A DQT body: the first byte holds the precision in its high half, 0 for 8-bit entries, and
    // the table number in its low half. The entries follow in zigzag order, one byte apiece, which
    // suffices as the Annex K values stop at 121.
    QByteArray out(1, char(id));
    for (int k = 0; k < 64; ++k)
        out.append(char(natural[kZigzag[k]]));
    return out;
}

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A progressive arithmetic-coded frame of 2000 × 2000 pixels in four components, followed by
// `scans` DC scans over all of them that carry no data: each still costs a pass over every block.
QByteArray EmptyArithmeticScans(int scans) {
    // The length field includes itself: the 65-byte quantisation body below is announced as 67.
    const auto segment = [](int marker, const QByteArray& body) {
        const int length = int(body.size()) + 2;
        return Bytes({0xFF, marker, length >> 8, length & 0xFF}) + body;
    };
    QByteArray file = Bytes({0xFF, 0xD8});
    // Quantisation table 0 with 64 steps of 1.
    file += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    // SOF10: 8-bit samples, height and width 2000 (bytes 7 and 208), then four components, all
    // with 1×1 sampling and table 0. That makes 250 × 250 blocks per component, or 250,000 blocks
    // per scan.
    file += segment(0xCA, Bytes({8, 2000 >> 8, 2000 & 0xFF, 2000 >> 8, 2000 & 0xFF, 4, 1, 0x11, 0,
                                 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0}));
    for (int i = 0; i < scans; ++i)
        file += segment(0xDA, Bytes({4, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0x01}));
    return file + Bytes({0xFF, 0xD9});
}

int Distance(QRgb a, QRgb b) {
    // Sum of the three channel differences, from 0 to 765, with alpha ignored. A tolerance of 6 is
    // therefore shared by the channels, not granted to each.
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

} // namespace

class TestJpeg : public QObject {
    Q_OBJECT

private slots:
    void headerIsReadAtOnceAndDecodingWaits() {
        const QByteArray data = fixtures::MakeJpeg(37, 21, 3);
        const auto decoder = OpenDecoder(QStringLiteral("JPEG"), data);
        // Asked before Decode is called, so the size has to come from the header alone.
        QCOMPARE(decoder->Size(), QSize(37, 21));
        const QImage bitmap = decoder->Decode(1, nullptr);
        QCOMPARE(bitmap.format(), QImage::Format_RGB888);
        QCOMPARE(bitmap.size(), QSize(37, 21));
    }

    void colourDecodesCloseToTheSource() {
        // Quality 100 so that the comparison is about our colour handling, not compression.
        QImage source(16, 16, QImage::Format_RGB888);
        // A flat colour leaves no edges for chroma subsampling or the transform to blur, so what
        // remains is the colour conversion and rounding.
        source.fill(QColor(200, 40, 90));
        QVERIFY(Distance(Read(plateforme::EncodeJpeg(source, {100})).pixel(8, 8),
                         qRgb(200, 40, 90)) <= 6);
    }

    void greyIs236DitheredLevels() {
        const QImage bitmap = Read(fixtures::MakeJpeg(64, 48, 1));
        QCOMPARE(bitmap.format(), QImage::Format_Indexed8);
        QCOMPARE(bitmap.colorCount(), 236);
        for (const QRgb c : bitmap.colorTable())
            QVERIFY(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
        // Pinning both ends to black and white makes the 236 greys span the full range.
        QCOMPARE(qRed(bitmap.colorTable().first()), 0);
        QCOMPARE(qRed(bitmap.colorTable().last()), 255);
    }

    void eightBitDisplayQuantisesColour() {
        const QImage bitmap = Read(fixtures::MakeJpeg(64, 48, 3), 8);
        QCOMPARE(bitmap.format(), QImage::Format_Indexed8);
        // An upper bound, since the number of colours may depend on the picture. More than one
        // rules out a result collapsed into a single colour.
        QVERIFY(bitmap.colorCount() <= 236);
        QVERIFY(bitmap.colorCount() > 1);
    }

    void cmykBecomesRgb_data() {
        QTest::addColumn<bool>("adobe");
        QTest::newRow("inverted inks (Adobe)") << true;
        QTest::newRow("plain inks") << false;
    }
    void cmykBecomesRgb() {
        QFETCH(bool, adobe);
        // One flat colour: cyan ink only. With the marker libjpeg's writer takes our bytes as
        // they are, so the file holds what Adobe's writers hold for the same picture.
        const int none = adobe ? 255 : 0;
        // The same full cyan in both conventions: {0, 255, 255, 255} when inks are inverted, {255,
        // 0, 0, 0] when they are plain. Both must come out as RGB (0, 255, 255).
        const QByteArray data =
            fixtures::MakeFlatJpeg(16, 16, {adobe ? 0 : 255, none, none, none}, 100, adobe);

        const QImage bitmap = Read(data);
        QCOMPARE(bitmap.format(), QImage::Format_RGB888);
        QVERIFY2(Distance(bitmap.pixel(8, 8), qRgb(0, 255, 255)) <= 9,
                 qPrintable(QColor(bitmap.pixel(8, 8)).name()));
    }

    void truncatedFileDecodesWithoutError() {
        const QByteArray whole = fixtures::MakeJpeg(200, 150, 3);
        // Cuts halfway between the first SOS marker and the end, which keeps the headers whole and
        // loses only picture data. With the scan at 600 in a 10,000-byte file, 5,300 bytes would
        // remain.
        const qsizetype scan = whole.indexOf(QByteArray("\xFF\xDA", 2));
        const QImage bitmap = Read(whole.left(scan + (whole.size() - scan) / 2));
        QCOMPARE(bitmap.size(), QSize(200, 150));
    }

    void errors_data() {
        // atLoad says that opening must already throw. A code of -1 means that the exception's
        // type is checked but not its number.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("atLoad");
        QTest::addColumn<int>("code");
        QTest::newRow("empty data fails when decoded")
            << QByteArray() << false << int(JERR_INPUT_EMPTY);
        // The explicit length keeps the zero bytes, at which a plain C string would stop.
        QTest::newRow("a bitmap is not a JPEG")
            << QByteArray("BM\x10\0\0\0", 6) << true << int(JERR_NO_SOI);
        QTest::newRow("SOI then nothing") << QByteArray("\xFF\xD8", 2) << true << -1;
    }
    void errors() {
        QFETCH(QByteArray, data);
        QFETCH(bool, atLoad);
        QFETCH(int, code);
        try {
            const auto decoder = OpenDecoder(QStringLiteral("JPEG"), data);
            // Reached when opening did not throw, which is wrong for the rows marked atLoad. The
            // empty file gets past here with a width of 0 and must fail in Decode.
            QVERIFY(!atLoad);
            QCOMPARE(decoder->Size().width(), 0);
            decoder->Decode(1, nullptr);
            QFAIL("no error");
        } catch (const plateforme::EJPEG& e) {
            if (code >= 0) {
                QCOMPARE(e.Code(), code);
                QCOMPARE(e.Message(), QStringLiteral("Erreur JPEG #%1").arg(code));
            }
        }
    }

    void headerClaimingTooManyPixelsIsRefusedBeforeDecoding() {
        // Sixteen by sixteen pixels of data under a header that claims 3.6 billion pixels, over 10
        // GB at three bytes each. Opening still succeeds and reports the claimed width; the
        // refusal comes when the picture is read.
        const QByteArray data =
            fixtures::WithClaimedSize(fixtures::MakeJpeg(16, 16, 3), 60000, 60000);
        QCOMPARE(OpenDecoder(QStringLiteral("JPEG"), data)->Size().width(), 60000);
        // Not an invalid-picture error: the user must be told.
        QVERIFY_THROWS_EXCEPTION(plateforme::EPictureTooLarge, Read(data));
    }

    // Real progressive photos decode. A file whose scans cost far more work than a photo of its
    // size is refused before that work is done: the last scan of a real file (the luma
    // refinement) repeated, which libjpeg only warns about, or hundreds of empty arithmetic-coded
    // scans over a frame that claims a large picture.
    void decodingWorkIsBounded_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("decodes");
        const QByteArray real = fixtures::MakeJpeg(64, 64, 3, 90, true, true);
        const qsizetype last = real.lastIndexOf(QByteArray("\xFF\xDA", 2));
        // From the last SOS marker to just before the two-byte EOI, so header and coded data are
        // repeated together.
        const QByteArray scan = real.mid(last, real.size() - 2 - last);
        const auto withScans = [&](int extra) {
            // Drops the EOI, appends the copies and closes the file again; otherwise the extra
            // scans would lie after the end of the image.
            QByteArray crafted = real.left(real.size() - 2);
            for (int i = 0; i < extra; ++i)
                crafted += scan;
            return crafted + QByteArray("\xFF\xD9", 2);
        };
        // Two repeats must still pass and twenty must not, which places the limit for this 64 × 64
        // picture between them.
        QTest::newRow("2 extra scans") << withScans(2) << true;
        QTest::newRow("20 extra scans") << withScans(20) << false;
        QTest::newRow("600 extra scans") << withScans(600) << false;
        // Genuine progressive files guard the other side: a limit tight enough to refuse these
        // would reject ordinary photos.
        for (const int components : {1, 3, 4})
            QTest::addRow("progressive, %d components", components)
                << fixtures::MakeJpeg(640, 480, components, 90, true, true) << true;
        // 499 scans of 250,000 blocks come to nearly 125 million block visits from a file of a few
        // kilobytes.
        QTest::newRow("499 empty arithmetic-coded scans") << EmptyArithmeticScans(499) << false;
    }
    void decodingWorkIsBounded() {
        QFETCH(QByteArray, file);
        QFETCH(bool, decodes);
        if (decodes) {
            QCOMPARE(Read(file).size(), OpenDecoder(QStringLiteral("JPEG"), file)->Size());
            return;
        }
        try {
            Read(file);
            QFAIL("decoded");
        } catch (const plateforme::EInvalidGraphic& e) {
            // The message prefix distinguishes this refusal from another EInvalidGraphic.
            QVERIFY2(e.Message().startsWith(QStringLiteral("Image JPEG trop complexe")),
                     qPrintable(e.Message()));
        }
    }

    void savedLayoutIsBaselineJfifWithAnnexKTables() {
        // Neither side is a multiple of 16, so the frame header must carry the true 33 × 17 and
        // not the size padded to whole blocks. Quality 50 is where libjpeg's scaling factor is
        // 100%, which leaves the Annex K tables unchanged for the comparisons below.
        const QImage picture = fixtures::DistinctPixels(33, 17);
        const QByteArray file = plateforme::EncodeJpeg(picture, {50});
        int restarts = 0;
        const QList<Segment> s = Segments(file, &restarts);
        // Comes first because the checks below index the list up to 11.
        QCOMPARE(s.size(), 12);
        const QList<int> expected{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4,
                                  0xC4, 0xC4, 0xC4, 0xDA, 0,    0xD9};
        for (int i = 0; i < 12; ++i)
            QCOMPARE(s[i].marker, expected[i]);
        // Version 1.1, no density unit, a 1:1 pixel ratio and no thumbnail. The length is explicit
        // because of the zero bytes.
        QCOMPARE(s[1].body, QByteArray("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
        QCOMPARE(s[2].body, Quantisation(0, kLuminanceK1));
        QCOMPARE(s[3].body, Quantisation(1, kChrominanceK2));
        // Height 17 comes before width 33. Luma has 2×2 sampling against 1×1 for chroma, which is
        // 4:2:0, and uses quantisation table 0 where both chroma components use table 1.
        QCOMPARE(s[4].body, Bytes({8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
        // In the leading byte the high half is the class, 0 for DC and 1 for AC, and the low half
        // the destination, 0 for luma and 1 for chroma.
        QCOMPARE(s[5].body, QByteArray(1, 0x00) + kDcLuminance);
        QCOMPARE(s[6].body, QByteArray(1, 0x10) + kAcLuminance);
        QCOMPARE(s[7].body, QByteArray(1, 0x01) + kDcChrominance);
        QCOMPARE(s[8].body, QByteArray(1, 0x11) + kAcChrominance);
        // One scan holds the three components with coefficients 0 to 63 at full precision, as
        // baseline requires. Luma takes Huffman tables 0, chroma tables 1.
        QCOMPARE(s[9].body, Bytes({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
        QCOMPARE(restarts, 0);
    }

    // A read that fails inside a segment libjpeg is keeping (a disk error, a file on a network
    // that goes away) is told as a read error, and nothing the reading held is left behind: the
    // sanitizers' run of this test fails on a leak. The EXIF segment crosses the first window
    // the file is read in (64 KiB), past which every read fails.
    void aReadFailingInsideASegmentLeavesNothing() {
        const QByteArray photo = fixtures::MakeJpeg(64, 48, 3);
        const auto segment = [](int marker, const QByteArray& payload) {
            const int length = int(payload.size()) + 2;
            return QByteArray("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) +
                   payload;
        };
        // SOI and the 0xE9 segment take 2 + 60,004 bytes, so the EXIF segment runs from 60,006 to
        // 120,016 and the 65,536 limit falls inside it. Two segments are used because the 16-bit
        // length caps a single one below 64 KiB.
        const QByteArray file = photo.left(2) + segment(0xE9, QByteArray(60000, 'a')) +
                                segment(0xE1, QByteArray("Exif\0\0", 6) + QByteArray(60000, 'b')) +
                                photo.mid(2);
        QTemporaryDir dir;
        const QString path = fixtures::WriteIn(dir.path(), QStringLiteral("disque.jpg"), file);
        constexpr qint64 kFirstWindow = 64 << 10;
        plateforme::SetReadHook([&](const QString& read, qint64 offset, qint64 count) {
            // A read ending exactly at the limit still succeeds. Matching the path leaves reads of
            // other files alone.
            if (read == path && offset + count > kFirstWindow)
                throw plateforme::EReadError();
        });
        // The failure must come out as the same exception for both purposes.
        for (const travail::But but : {travail::But::Fenetre, travail::But::Reduction}) {
            travail::Lecture lecture;
            lecture.but = but;
            QVERIFY_THROWS_EXCEPTION(plateforme::EReadError, travail::LireImage(path, lecture));
        }
        // Removed before the read below, which would otherwise fail too, and before the locals
        // that the hook captures by reference go away.
        plateforme::SetReadHook({});
        // Whole, the same file reads.
        QCOMPARE(travail::LireImage(path).image.size(), QSize(64, 48));
    }

    void greyAndIndexedPicturesAreSavedInColour() {
        // A one-component file reads as Indexed8, so this hands the encoder an indexed grey
        // picture. Getting RGB888 back shows that three components were written.
        const QByteArray file = plateforme::EncodeJpeg(Read(fixtures::MakeJpeg(20, 10, 1)), {50});
        const QImage back = Read(file);
        QCOMPARE(back.format(), QImage::Format_RGB888); // three components
        QCOMPARE(back.size(), QSize(20, 10));
    }
};

// QImage and QColor work without a window system, so no GUI application is created. The moc
// include is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestJpeg)
#include "tst_jpeg.moc"
