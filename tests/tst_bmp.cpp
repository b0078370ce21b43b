/*
 * Builds bitmap files in memory, hands them to the picture reader and compares the result with the
 * raw pixel values that went into them. Value() reads a pixel back in the form its format keeps,
 * Expected() gives the same form for a file value, and FirstDifference() sets one against the
 * other, so one generated sample serves every depth. Refusals go through FailureOf(), which turns
 * the exception thrown into an enum value a data table can hold. Cases that must know whether the
 * pixels were all there call fixtures::ReadData instead, for its incomplet flag.
 */
#include "bmpwriter.h"
#include "coeur/Lecture.h"
#include "fixtures.h"
#include "plateforme/io/Errors.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace plateforme;
using namespace bmpfixture;

namespace {

// A bitmap file's picture through the one reader, as the window reads it.
QImage LoadBitmapData(const QByteArray& data) {
    // Errors come out as exceptions, which FailureOf() relies on. Only the picture is returned, so
    // a picture cut short looks here like a whole one.
    return fixtures::ReadPicture(QStringLiteral("image.bmp"), data);
}

QImage LoadBitmapFile(const QString& path) {
    return travail::LireImage(path).image;
}

// The pixel as the file gave it: an index, the raw 16-bit value, or the colour.
quint32 Value(const QImage& image, int x, int y) {
    // The 16-bit formats are read raw because pixel() would widen their channels to eight bits,
    // and the spare top bit of a 555 pixel would be lost to the comparison.
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Indexed8:
        return quint32(image.pixelIndex(x, y));
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
        return reinterpret_cast<const quint16*>(image.constScanLine(y))[x];
    case QImage::Format_RGB32:
        // Raw, so that a transparent "opaque" pixel shows.
        return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
    default:
        return image.pixel(x, y);
    }
}

// What Value() should give for a raw file pixel.
quint32 Expected(QImage::Format format, quint32 raw) {
    // Indices and 16-bit values are kept as the file has them; a colour must come out opaque
    // whatever its top byte was. Sample() gives 0x7F1C4F83 at (1, 0) in 32 bits, and 0xFF1C4F83 is
    // expected.
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_Indexed8:
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
        return raw;
    default:
        return 0xFF000000u | (raw & 0xFFFFFF);
    }
}

// Empty when every pixel is as expected, else where it first differs.
QString FirstDifference(const QImage& image, const Rows& rows) {
    // Checked first because the loops index `rows` by the picture's own size. value(0) gives an
    // empty row when there are none, where rows[0] would be out of range.
    if (image.height() != rows.size() || image.width() != rows.value(0).size())
        return QStringLiteral("size %1×%2").arg(image.width()).arg(image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The form expected follows the format the picture really has, so a wrong format is
            // not reported here; callers compare the format themselves.
            const quint32 want = Expected(image.format(), rows[y][x]);
            const quint32 got = Value(image, x, y);
            if (got != want)
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 0, 16)
                    .arg(want, 0, 16);
        }
    return QString();
}

// Other stands for an exception of the program that a damaged file should not raise; no data row
// expects it.
enum class Failure { None, ReadError, Invalid, TooLarge, Other };

// Where bfOffBits points.
enum class Offset { Real, Zero, InsideTable, AtEnd, PastEnd };

// Tells how reading ends, and leaves `message` untouched when nothing is thrown. Two exception
// types count as Invalid, since both mean that the bytes are no usable bitmap. Exceptions not
// derived from Exception are not caught and leave the function.
Failure FailureOf(const QByteArray& data, QString* message = nullptr) {
    try {
        LoadBitmapData(data);
        return Failure::None;
    } catch (const EReadError& e) {
        if (message)
            *message = e.Message();
        return Failure::ReadError;
    } catch (const travail::EPasUneImage& e) {
        if (message)
            *message = e.Message();
        return Failure::Invalid;
    } catch (const EInvalidGraphic& e) {
        if (message)
            *message = e.Message();
        return Failure::Invalid;
    } catch (const EPictureTooLarge& e) {
        if (message)
            *message = e.Message();
        return Failure::TooLarge;
    } catch (const Exception& e) {
        if (message)
            *message = e.Message();
        return Failure::Other;
    }
}

// `data` with the 32-bit value at `at` replaced.
QByteArray Patched(QByteArray data, qsizetype at, quint32 value) {
    // Put32 writes the low byte first, as the file does, and exactly four bytes take the place of
    // four, so everything after them keeps its position. The array is a copy: the caller's file is
    // unchanged.
    QByteArray bytes;
    Put32(bytes, value);
    return data.replace(at, 4, bytes);
}

// Takes ints so that codes above 127, such as 0xEE, can be written without a cast; zeros are kept
// as data, where a C string would end at them.
QByteArray Rle(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes)
        out.append(char(b));
    return out;
}

// Rows given bottom first, as the run-length data fills them.
Rows FromBottom(const QList<QList<quint32>>& bottomFirst) {
    // Bitmaps fill from the bottom line up, while FirstDifference() wants the top row first, so
    // the list is turned over.
    Rows rows(bottomFirst.rbegin(), bottomFirst.rend());
    return rows;
}

} // namespace

// Lets QtTest keep these enums in data columns. The macro specialises a Qt template and so has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Offset)

class TestBmp : public QObject {
    Q_OBJECT

private slots:
    void emptyDataGivesNullPicture();

    // QtTest calls the slot ending in _data first to fill the table, then runs the slot of the
    // same name once for each row of it.
    void depths_data();
    void depths();

    void bitfieldChannels_data();
    void bitfieldChannels();

    void colourTables_data();
    void colourTables();

    void pixelOffset_data();
    void pixelOffset();

    void runLength_data();
    void runLength();

    void failures_data();
    void failures();

    void pixelsCutShort_data();
    void pixelsCutShort();

    void everyPrefix_data();
    void everyPrefix();

    void damagedFilesAreSurvived();

    void loadsFromFile();
    void missingFile_data();
    void missingFile();
};

void TestBmp::emptyDataGivesNullPicture() {
    // Empty data is not an error: a null picture comes back and nothing is thrown. A single byte
    // is already a failed read, as the failures table has it.
    QVERIFY(LoadBitmapData(QByteArray()).isNull());
}

// Each row gives a header, a depth and masks with the QImage format that holds the pixels
// unconverted. Four-bit files are expected as Indexed8, QImage having no four-bit format. Masks
// that match no QImage format are left to bitfieldChannels.
void TestBmp::depths_data() {
    QTest::addColumn<qint64>("headerSize");
    QTest::addColumn<int>("bpp");
    QTest::addColumn<uint>("compression");
    QTest::addColumn<Masks>("masks");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<QImage::Format>("format");

    const Masks none;
    const Masks m565{0xF800, 0x07E0, 0x001F};
    const Masks m555{0x7C00, 0x03E0, 0x001F};
    const Masks m888{0x00FF0000, 0x0000FF00, 0x000000FF};
    using F = QImage::Format;
    // clang-format off
    QTest::newRow("core 1 bit") << qint64(12) << 1 << kRgb << none << false << F::Format_Mono;
    QTest::newRow("core 4 bit") << qint64(12) << 4 << kRgb << none << false << F::Format_Indexed8;
    QTest::newRow("core 8 bit") << qint64(12) << 8 << kRgb << none << false << F::Format_Indexed8;
    QTest::newRow("core 24 bit") << qint64(12) << 24 << kRgb << none << false << F::Format_BGR888;
    // Write() cuts the header to 16 bytes, which ends just after the bit depth: the compression
    // and colour count are not in the file and must be taken as zero. Colour entries still have
    // four bytes, unlike those of the 12-byte header.
    QTest::newRow("OS/2 short header 8 bit") << qint64(16) << 8 << kRgb << none << false << F::Format_Indexed8;
    QTest::newRow("1 bit") << qint64(40) << 1 << kRgb << none << false << F::Format_Mono;
    QTest::newRow("1 bit top-down") << qint64(40) << 1 << kRgb << none << true << F::Format_Mono;
    QTest::newRow("4 bit") << qint64(40) << 4 << kRgb << none << false << F::Format_Indexed8;
    QTest::newRow("4 bit top-down") << qint64(40) << 4 << kRgb << none << true << F::Format_Indexed8;
    QTest::newRow("8 bit") << qint64(40) << 8 << kRgb << none << false << F::Format_Indexed8;
    QTest::newRow("8 bit top-down") << qint64(40) << 8 << kRgb << none << true << F::Format_Indexed8;
    QTest::newRow("16 bit") << qint64(40) << 16 << kRgb << none << false << F::Format_RGB555;
    QTest::newRow("16 bit 565") << qint64(40) << 16 << kBitfields << m565 << false << F::Format_RGB16;
    QTest::newRow("16 bit 555 bitfields") << qint64(40) << 16 << kBitfields << m555 << true << F::Format_RGB555;
    // The fourth mask must change nothing: the format stays RGB555, and bit 15 is compared too, as
    // part of the raw value. At x = 5 in the top row that value is 0xBC33, with the bit set.
    QTest::newRow("16 bit 1555 alpha bitfields") << qint64(40) << 16 << kAlphaBitfields << (m555 + Masks{0x8000}) << false << F::Format_RGB555;
    QTest::newRow("24 bit") << qint64(40) << 24 << kRgb << none << false << F::Format_BGR888;
    QTest::newRow("24 bit top-down") << qint64(40) << 24 << kRgb << none << true << F::Format_BGR888;
    QTest::newRow("32 bit") << qint64(40) << 32 << kRgb << none << false << F::Format_RGB32;
    QTest::newRow("32 bit top-down") << qint64(40) << 32 << kRgb << none << true << F::Format_RGB32;
    QTest::newRow("32 bit 888 bitfields") << qint64(40) << 32 << kBitfields << m888 << false << F::Format_RGB32;
    // 52 bytes hold the 40 of the plain header and three masks; Write() puts in four and its
    // resize drops the last. The 56-byte header of the next row keeps all four.
    QTest::newRow("V2 16 bit 565") << qint64(52) << 16 << kBitfields << m565 << false << F::Format_RGB16;
    QTest::newRow("V3 32 bit 8888") << qint64(56) << 32 << kBitfields << (m888 + Masks{0xFF000000}) << false << F::Format_RGB32;
    QTest::newRow("V4 16 bit 565 top-down") << qint64(108) << 16 << kBitfields << m565 << true << F::Format_RGB16;
    // The 565 masks sit in the header, but the compression does not call for them, so the pixels
    // must be read as 555.
    QTest::newRow("V4 16 bit masks unused") << qint64(108) << 16 << kRgb << m565 << false << F::Format_RGB555;
    QTest::newRow("V5 1 bit") << qint64(124) << 1 << kRgb << none << false << F::Format_Mono;
    QTest::newRow("V5 8 bit") << qint64(124) << 8 << kRgb << none << false << F::Format_Indexed8;
    QTest::newRow("V5 24 bit top-down") << qint64(124) << 24 << kRgb << none << true << F::Format_BGR888;
    QTest::newRow("V5 32 bit 888 bitfields") << qint64(124) << 32 << kBitfields << m888 << true << F::Format_RGB32;
    // clang-format on
}

void TestBmp::depths() {
    QFETCH(qint64, headerSize);
    QFETCH(int, bpp);
    QFETCH(uint, compression);
    QFETCH(Masks, masks);
    QFETCH(bool, topDown);
    QFETCH(QImage::Format, format);

    // 13 pixels leave every depth but 32 bits a padded row.
    const int width = 13;
    const int height = 3;
    const Bmp b = Picture(headerSize, bpp, compression, masks, width, height, topDown);
    const QImage image = LoadBitmapData(Write(b));
    // The format comes before the pixels because Value() and Expected() both choose their reading
    // by it.
    QCOMPARE(image.format(), format);
    QCOMPARE(image.size(), QSize(width, height));
    const QString difference = FirstDifference(image, Sample(bpp, width, height));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Above 8 bits Picture() leaves the palette empty, and the picture must then have no colour
    // table either.
    QCOMPARE(image.colorTable(), b.palette);
}

// Masks that no QImage format matches, each with one raw pixel and the colour it must become. A
// field of any width is stretched to 0..255, its highest value giving 255.
void TestBmp::bitfieldChannels_data() {
    QTest::addColumn<qint64>("headerSize");
    QTest::addColumn<int>("bpp");
    QTest::addColumn<uint>("compression");
    QTest::addColumn<Masks>("masks");
    QTest::addColumn<uint>("raw");
    QTest::addColumn<QRgb>("colour");

    // clang-format off
    QTest::newRow("16 bit 444 white") << qint64(40) << 16 << kBitfields << Masks{0x0F00, 0x00F0, 0x000F} << 0xFFFFu << qRgb(255, 255, 255);
    // The top nibble, 0xA, lies outside the masks and is ignored. Red is 15 and gives 255, green
    // is 8 and gives 8 × 255 / 15 = 136, blue is 0.
    QTest::newRow("16 bit 444") << qint64(40) << 16 << kBitfields << Masks{0x0F00, 0x00F0, 0x000F} << 0xAF80u << qRgb(255, 136, 0);
    QTest::newRow("16 bit blue on top") << qint64(40) << 16 << kBitfields << Masks{0x001F, 0x07E0, 0xF800} << 0xF81Fu << qRgb(255, 0, 255);
    // Each field holds 1 out of 31, and 255 / 31 comes to 8. Bit 0 is set as well but belongs to
    // no mask, so a field shifted down too little would show.
    QTest::newRow("16 bit fields not at bit 0") << qint64(40) << 16 << kBitfields << Masks{0xF800, 0x07C0, 0x003E} << 0x0843u << qRgb(8, 8, 8);
    // The alpha nibble is 0, yet the colour expected is opaque: alpha is dropped, not applied.
    QTest::newRow("16 bit 444 alpha bitfields") << qint64(40) << 16 << kAlphaBitfields << Masks{0x0F00, 0x00F0, 0x000F, 0xF000} << 0x0123u << qRgb(17, 34, 51);
    QTest::newRow("16 bit 444 in V4 header") << qint64(108) << 16 << kBitfields << Masks{0x0F00, 0x00F0, 0x000F} << 0x0F0Fu << qRgb(255, 0, 255);
    QTest::newRow("32 bit BGR order") << qint64(40) << 32 << kBitfields << Masks{0x000000FF, 0x0000FF00, 0x00FF0000} << 0x00332211u << qRgb(0x11, 0x22, 0x33);
    QTest::newRow("32 bit RGBA") << qint64(56) << 32 << kBitfields << Masks{0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF} << 0x11223344u << qRgb(0x11, 0x22, 0x33);
    // Blue is 512 out of 1023, about 127.6 once scaled, and must come out as 128.
    QTest::newRow("32 bit 10-10-10") << qint64(40) << 32 << kBitfields << Masks{0x3FF00000, 0x000FFC00, 0x000003FF} << ((1023u << 20) | 512u) << qRgb(255, 0, 128);
    // An empty mask means a channel that is 0 everywhere; it has no lowest bit to look for and no
    // highest value to divide by.
    QTest::newRow("32 bit no blue") << qint64(124) << 32 << kBitfields << Masks{0x00FF0000, 0x0000FF00, 0} << 0x00123456u << qRgb(0x12, 0x34, 0);
    // The field fills the whole word, so multiplying it by 255 needs more than 32 bits. Half of
    // the range gives just over 127.5, hence 128.
    QTest::newRow("32 bit whole-word red") << qint64(40) << 32 << kBitfields << Masks{0xFFFFFFFF, 0, 0} << 0x80000000u << qRgb(128, 0, 0);
    // clang-format on
}

// Writes the raw value everywhere but in one corner, so that a flipped or mirrored picture fails
// as surely as a wrong colour.
void TestBmp::bitfieldChannels() {
    QFETCH(qint64, headerSize);
    QFETCH(int, bpp);
    QFETCH(uint, compression);
    QFETCH(Masks, masks);
    QFETCH(uint, raw);
    QFETCH(QRgb, colour);

    // Bottom-left pixel 0, the others `raw`.
    const Rows rows{{raw, raw, raw}, {0, raw, raw}};
    Bmp b;
    b.headerSize = headerSize;
    b.width = 3;
    b.height = 2;
    b.bpp = quint16(bpp);
    b.compression = compression;
    b.masks = masks;
    b.pixels = PackRows(bpp, rows, false);
    const QImage image = LoadBitmapData(Write(b));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            QCOMPARE(Value(image, x, y), rows[y][x] ? colour : qRgb(0, 0, 0));
}

// `colorsUsed` is the count the header claims, `written` the entries really in the file, and
// `table` what the picture must end up with. With an offset of 0, the start of the pixels has to
// be worked out from the count.
void TestBmp::colourTables_data() {
    QTest::addColumn<int>("bpp");
    QTest::addColumn<uint>("colorsUsed");
    QTest::addColumn<int>("written");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QList<QRgb>>("table");

    const QList<QRgb> black{qRgb(0, 0, 0)};
    // clang-format off
    QTest::newRow("8 bit, 3 colours") << 8 << 3u << 3 << qint64(-1) << Palette(3);
    // The pixels begin at 14 + 40 + 3 × 4 = 66. Assuming a full table of 256 entries would put
    // them far past the end.
    QTest::newRow("8 bit, 3 colours, no offset") << 8 << 3u << 3 << qint64(0) << Palette(3);
    QTest::newRow("4 bit, 5 colours, no offset") << 4 << 5u << 5 << qint64(0) << Palette(5);
    // More colours than four bits can index: all 20 are kept, which Indexed8 allows.
    QTest::newRow("4 bit, 20 colours") << 4 << 20u << 20 << qint64(0) << Palette(20);
    // A one-bit picture has two colours, so the one that is absent is filled in with black.
    QTest::newRow("1 bit, 1 colour") << 1 << 1u << 1 << qint64(0) << Palette(1) + black;
    // Only two of the three colours are kept, but the pixels still come after all three.
    QTest::newRow("1 bit, 3 colours") << 1 << 3u << 3 << qint64(0) << Palette(2);
    // The count is limited to the 256 entries that eight bits can index, and the pixels are looked
    // for right after those.
    QTest::newRow("8 bit, absurd count") << 8 << 70000u << 256 << qint64(0) << Palette(256);
    // A 24-bit picture has no table, yet the file's four entries take 16 bytes that must be
    // skipped to reach the pixels.
    QTest::newRow("24 bit, colour hint") << 24 << 4u << 4 << qint64(0) << QList<QRgb>();
    // clang-format on
}

void TestBmp::colourTables() {
    QFETCH(int, bpp);
    QFETCH(uint, colorsUsed);
    QFETCH(int, written);
    QFETCH(qint64, offset);
    QFETCH(QList<QRgb>, table);

    Rows rows = Sample(bpp, 6, 2);
    // Keeps each index inside the table: with 5 colours at 4 bits the values run from 0 to 4. An
    // absurd count is limited by the depth first, so 70000 gives a modulus of 256. Colours of 24
    // bits are no indices and stay as they are.
    if (bpp <= 8)
        for (QList<quint32>& row : rows)
            for (quint32& v : row)
                v %= quint32(qMin<qint64>(colorsUsed, 1 << bpp));
    Bmp b;
    b.width = 6;
    b.height = 2;
    b.bpp = quint16(bpp);
    b.colorsUsed = colorsUsed;
    b.palette = Palette(written);
    b.pixels = PackRows(bpp, rows, false);
    b.offset = offset;
    const QImage image = LoadBitmapData(Write(b));
    QCOMPARE(image.colorTable(), table);
    const QString difference = FirstDifference(image, rows);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Real offsets must be followed over a gap; zero and impossible ones must be replaced by the place
// where the headers, masks and colours end.
void TestBmp::pixelOffset_data() {
    QTest::addColumn<qint64>("headerSize");
    QTest::addColumn<int>("bpp");
    QTest::addColumn<uint>("compression");
    QTest::addColumn<Masks>("masks");
    QTest::addColumn<int>("gap");
    QTest::addColumn<Offset>("offset");

    const Masks none;
    const Masks m444{0x0F00, 0x00F0, 0x000F};
    // clang-format off
    QTest::newRow("gap before the pixels") << qint64(40) << 8 << kRgb << none << 6 << Offset::Real;
    QTest::newRow("gap after masks") << qint64(40) << 16 << kBitfields << m444 << 10 << Offset::Real;
    QTest::newRow("zero") << qint64(40) << 8 << kRgb << none << 0 << Offset::Zero;
    QTest::newRow("inside the colour table") << qint64(40) << 8 << kRgb << none << 0 << Offset::InsideTable;
    QTest::newRow("at the end of the file") << qint64(40) << 8 << kRgb << none << 0 << Offset::AtEnd;
    QTest::newRow("past the end of the file") << qint64(40) << 8 << kRgb << none << 0 << Offset::PastEnd;
    QTest::newRow("core, zero") << qint64(12) << 4 << kRgb << none << 0 << Offset::Zero;
    QTest::newRow("V5, zero") << qint64(124) << 24 << kRgb << none << 0 << Offset::Zero;
    QTest::newRow("masks after the header, zero") << qint64(40) << 16 << kBitfields << m444 << 0 << Offset::Zero;
    // This compression puts four masks after a 40-byte header, so the pixels start 16 bytes after
    // it, against 12 in the row above.
    QTest::newRow("four masks after the header, zero") << qint64(40) << 16 << kAlphaBitfields << (m444 + Masks{0xF000}) << 0 << Offset::Zero;
    // Here the masks are inside the 56-byte header; counting them again after it would start the
    // pixels 12 bytes late.
    QTest::newRow("masks in V3 header, zero") << qint64(56) << 16 << kBitfields << m444 << 0 << Offset::Zero;
    // clang-format on
}

void TestBmp::pixelOffset() {
    QFETCH(qint64, headerSize);
    QFETCH(int, bpp);
    QFETCH(uint, compression);
    QFETCH(Masks, masks);
    QFETCH(int, gap);
    QFETCH(Offset, offset);

    // The same picture without gap and with a true offset is the reference.
    const Bmp plain = Picture(headerSize, bpp, compression, masks, 5, 4, false);
    const QByteArray plainFile = Write(plain);
    // Where the pixels start in the file without a gap. For the 8-bit rows that is 14 + 40 + 1024
    // = 1078, in a file of 1110 bytes.
    const qint64 tableEnd = plainFile.size() - plain.pixels.size();
    Bmp b = plain;
    // Filled with 0xA5 and not zeros, so that pixels read from the gap would show as wrong values.
    b.gap = QByteArray(gap, char(0xA5));
    switch (offset) {
    case Offset::Real:
        break;
    case Offset::Zero:
        b.offset = 0;
        break;
    case Offset::InsideTable:
        b.offset = tableEnd - 4;
        break;
    case Offset::AtEnd:
        // With the gap added, this is the size of the file about to be written: the first position
        // with no byte in it.
        b.offset = plainFile.size() + gap;
        break;
    case Offset::PastEnd:
        b.offset = 0x7FFFFFF0;
        break;
    }
    const QImage image = LoadBitmapData(Write(b));
    QCOMPARE(image, LoadBitmapData(plainFile));
    // The reference came from the same reader, so both could be wrong alike; the sample settles
    // it. Rows with masks are left out because their 444 pixels are converted to RGB32 and no
    // longer equal the raw values.
    if (masks.isEmpty()) {
        const QString difference = FirstDifference(image, Sample(bpp, 5, 4));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

// Codes are given with the rows they must draw, lowest line first; pixels that no code reaches are
// index 0. `whole` is false where the data runs out before the picture is ended.
void TestBmp::runLength_data() {
    QTest::addColumn<uint>("compression");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Rows>("bottomFirst");
    QTest::addColumn<bool>("whole"); // the codes end the picture before the file ends

    // clang-format off
    QTest::newRow("8: runs and ends of line") << kRle8 << 4 << 3
        << Rle({3, 5, 0, 0, 4, 7, 0, 0, 2, 9, 0, 1})
        << Rows{{5, 5, 5, 0}, {7, 7, 7, 7}, {9, 9, 0, 0}} << true;
    // 0xEE pads the three literals to an even count. Read as a code it would start a run of 238
    // pixels; skipped, it leaves 1, 4 to complete the line.
    QTest::newRow("8: odd literal run is padded") << kRle8 << 4 << 3
        << Rle({0, 3, 1, 2, 3, 0xEE, 1, 4, 0, 0, 4, 8, 0, 1})
        << Rows{{1, 2, 3, 4}, {8, 8, 8, 8}, {0, 0, 0, 0}} << true;
    QTest::newRow("8: even literal run") << kRle8 << 4 << 3
        << Rle({0, 4, 10, 11, 12, 13, 0, 0, 1, 5, 0, 1})
        << Rows{{10, 11, 12, 13}, {5, 0, 0, 0}, {0, 0, 0, 0}} << true;
    // The first pixel leaves the position at x = 1; the delta of 2, 1 moves it to x = 3 on the
    // second line, where the 2 lands. The second delta moves along the line only, by 1, which puts
    // the 3 at x = 1.
    QTest::newRow("8: delta skips pixels") << kRle8 << 4 << 3
        << Rle({1, 1, 0, 2, 2, 1, 1, 2, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1})
        << Rows{{1, 0, 0, 0}, {0, 0, 0, 2}, {0, 3, 0, 0}} << true;
    // The run after the end marker must not be drawn.
    QTest::newRow("8: end of picture") << kRle8 << 4 << 3
        << Rle({4, 3, 0, 1, 4, 9})
        << Rows{{3, 3, 3, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}} << true;
    // The two pixels too many are dropped, not carried over to the next line.
    QTest::newRow("8: run past the width is cut") << kRle8 << 4 << 3
        << Rle({6, 7, 0, 0, 2, 1, 0, 1})
        << Rows{{7, 7, 7, 7}, {1, 1, 0, 0}, {0, 0, 0, 0}} << true;
    // The fifth literal is not drawn, but it and its padding still have to be consumed, or the
    // codes after them would be read out of step.
    QTest::newRow("8: literal past the width is cut") << kRle8 << 4 << 3
        << Rle({0, 5, 1, 2, 3, 4, 5, 0xEE, 0, 0, 1, 6, 0, 1})
        << Rows{{1, 2, 3, 4}, {6, 0, 0, 0}, {0, 0, 0, 0}} << true;
    // Moving up 5 lines in a picture of 3 ends it, so the run that follows is not drawn and the
    // picture still counts as whole.
    QTest::newRow("8: delta past the top stops") << kRle8 << 4 << 3
        << Rle({1, 1, 0, 2, 0, 5, 4, 2})
        << Rows{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}} << true;
    // At x = 200 the run draws nothing; the end of line then brings the position back to the left
    // edge, and drawing goes on.
    QTest::newRow("8: delta past the width") << kRle8 << 4 << 3
        << Rle({0, 2, 200, 0, 3, 4, 0, 0, 1, 6, 0, 1})
        << Rows{{0, 0, 0, 0}, {6, 0, 0, 0}, {0, 0, 0, 0}} << true;
    // Two ends of line already use up the height. The run and the literals beyond must write
    // nowhere, and the picture is whole even without an end marker.
    QTest::newRow("8: lines above the top") << kRle8 << 4 << 2
        << Rle({0, 0, 0, 0, 0, 0, 4, 1, 0, 3, 1, 2, 3, 0})
        << Rows{{0, 0, 0, 0}, {0, 0, 0, 0}} << true;
    // Six literals are announced and three are there: those three are drawn.
    QTest::newRow("8: cut inside a literal run") << kRle8 << 4 << 3
        << Rle({2, 4, 0, 0, 0, 6, 1, 2, 3})
        << Rows{{4, 4, 0, 0}, {1, 2, 3, 0}, {0, 0, 0, 0}} << false;
    QTest::newRow("8: cut inside a delta") << kRle8 << 4 << 3
        << Rle({1, 3, 0, 2, 1})
        << Rows{{3, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}} << false;
    // Every code is complete here; the absent end marker alone makes the picture incomplete.
    QTest::newRow("8: no end marker") << kRle8 << 4 << 3
        << Rle({4, 2})
        << Rows{{2, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}} << false;
    // The two halves of 0x12 take turns, high one first, so a run of five ends on the first
    // colour.
    QTest::newRow("4: runs alternate two colours") << kRle4 << 5 << 2
        << Rle({5, 0x12, 0, 0, 3, 0x34, 0, 1})
        << Rows{{1, 2, 1, 2, 1}, {3, 4, 3, 0, 0}} << true;
    QTest::newRow("4: literal of 3 in two bytes") << kRle4 << 5 << 2
        << Rle({0, 3, 0x12, 0x30, 0, 0, 2, 0x55, 0, 1})
        << Rows{{1, 2, 3, 0, 0}, {5, 5, 0, 0, 0}} << true;
    // Five literals fill three bytes, half of the last unused, and a fourth byte evens the count.
    // The padding goes by bytes, not by pixels: three literals take two bytes and need none.
    QTest::newRow("4: literal of 5 is padded") << kRle4 << 5 << 2
        << Rle({0, 5, 0x12, 0x34, 0x50, 0xEE, 0, 0, 1, 0x60, 0, 1})
        << Rows{{1, 2, 3, 4, 5}, {6, 0, 0, 0, 0}} << true;
    QTest::newRow("4: delta") << kRle4 << 5 << 2
        << Rle({0, 2, 2, 1, 2, 0x78, 0, 1})
        << Rows{{0, 0, 0, 0, 0}, {0, 0, 7, 8, 0}} << true;
    // Seven literals take four bytes, already even, so the end marker follows at once although
    // only five pixels are drawn.
    QTest::newRow("4: runs past the width are cut") << kRle4 << 5 << 2
        << Rle({7, 0x9A, 0, 0, 0, 7, 0x12, 0x34, 0x56, 0x70, 0, 1})
        << Rows{{9, 10, 9, 10, 9}, {1, 2, 3, 4, 5}} << true;
    QTest::newRow("4: cut inside a literal run") << kRle4 << 5 << 2
        << Rle({0, 5, 0x12, 0x34})
        << Rows{{1, 2, 3, 4, 0}, {0, 0, 0, 0, 0}} << false;
    // clang-format on
}

void TestBmp::runLength() {
    QFETCH(uint, compression);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, data);
    QFETCH(Rows, bottomFirst);
    QFETCH(bool, whole);

    Bmp b;
    b.width = width;
    b.height = height;
    b.bpp = compression == kRle8 ? 8 : 4;
    b.compression = compression;
    b.palette = Palette(1 << b.bpp);
    b.pixels = data;
    // Read through ReadData because the case also checks whether the codes were complete, which
    // LoadBitmapData() does not tell.
    const std::optional<travail::ImageLue> lue = fixtures::ReadData("image.bmp", Write(b));
    QVERIFY(lue);
    const QImage& image = lue->image;
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.colorTable(), b.palette);
    const QString difference = FirstDifference(image, FromBottom(bottomFirst));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(lue->incomplet, !whole);
}

void TestBmp::failures_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Failure>("failure");

    // Starts each row from a valid 2 × 2 file and changes only what the row is about, so that the
    // refusal can be traced to that change.
    const auto with = [](auto change) {
        Bmp b = Picture(40, 8, kRgb, {}, 2, 2, false);
        change(b);
        return Write(b);
    };
    const QByteArray valid = Write(Picture(40, 8, kRgb, {}, 2, 2, false));
    const QByteArray core = Write(Picture(12, 8, kRgb, {}, 2, 2, false));
    const QByteArray v5 = Write(Picture(124, 24, kRgb, {}, 2, 2, false));
    const QByteArray masked =
        Write(Picture(40, 16, kBitfields, {0xF800, 0x07E0, 0x1F}, 2, 2, false));
    // Claims a huge size with 8 bytes of pixels behind it. The refusal has to come from the header
    // alone, before memory is asked for or the lack of data is noticed.
    const auto huge = [](qint64 headerSize, int bpp, quint32 compression, qint32 w, qint32 h) {
        Bmp b;
        b.headerSize = headerSize;
        b.bpp = quint16(bpp);
        b.compression = compression;
        b.width = w;
        b.height = h;
        b.pixels = QByteArray(8, '\x11');
        return Write(b);
    };

    const Failure read = Failure::ReadError;
    const Failure invalid = Failure::Invalid;
    const Failure tooLarge = Failure::TooLarge;
    // clang-format off
    QTest::newRow("1 byte") << QByteArray("B") << read;
    QTest::newRow("2 bytes") << QByteArray("BM") << read;
    QTest::newRow("13 bytes of a bitmap") << valid.left(13) << read;
    // Bytes no format claims: the name sends them to the bitmap reader.
    QTest::newRow("13 bytes, not a bitmap") << QByteArray("XYZ89a-------") << read;
    // One byte more than the row above and the answer changes: the 14 bytes of the file header
    // must all be there before its first two are judged.
    QTest::newRow("14 bytes, not a bitmap") << QByteArray("XYZ89a--------") << invalid;
    QTest::newRow("magic reversed") << with([](Bmp& b) { b.magic = "MB"; }) << invalid;
    QTest::newRow("magic lower case") << with([](Bmp& b) { b.magic = "bm"; }) << invalid;
    // Leaves two of the four bytes that give the header's size.
    QTest::newRow("header size cut") << valid.left(16) << read;
    QTest::newRow("info header cut") << valid.left(14 + 30) << read;
    QTest::newRow("core header cut") << core.left(14 + 11) << read;
    QTest::newRow("V5 header cut") << v5.left(14 + 100) << read;
    QTest::newRow("masks cut") << masked.left(14 + 40 + 8) << read;
    QTest::newRow("colour table cut") << valid.left(14 + 40 + 4 * 100) << read;
    // Core tables have three bytes a colour; this one lacks its very last byte.
    QTest::newRow("core colour table cut") << core.left(14 + 12 + 3 * 256 - 1) << read;
    // A size beyond the file's end counts as a failed read, whereas one too small to be a header,
    // in the next row, is invalid.
    QTest::newRow("header size absurd") << Patched(valid, 14, 0xFFFFFFFF) << read;
    QTest::newRow("header size 8") << with([](Bmp& b) { b.headerSize = 8; }) << invalid;
    QTest::newRow("0 planes") << with([](Bmp& b) { b.planes = 0; }) << invalid;
    QTest::newRow("2 planes") << with([](Bmp& b) { b.planes = 2; }) << invalid;
    QTest::newRow("0 bits") << with([](Bmp& b) { b.bpp = 0; }) << invalid;
    QTest::newRow("7 bits") << with([](Bmp& b) { b.bpp = 7; }) << invalid;
    QTest::newRow("64 bits") << with([](Bmp& b) { b.bpp = 64; }) << invalid;
    QTest::newRow("JPEG inside") << with([](Bmp& b) { b.compression = 4; }) << invalid;
    QTest::newRow("PNG inside") << with([](Bmp& b) { b.compression = 5; }) << invalid;
    QTest::newRow("compression 7") << with([](Bmp& b) { b.compression = 7; }) << invalid;
    QTest::newRow("RLE8 with 4 bits") << with([](Bmp& b) { b.compression = kRle8; b.bpp = 4; }) << invalid;
    QTest::newRow("RLE4 with 8 bits") << with([](Bmp& b) { b.compression = kRle4; }) << invalid;
    // Run-length data may only be stored bottom-up, so a negative height is refused with it.
    QTest::newRow("RLE8 top-down") << with([](Bmp& b) { b.compression = kRle8; b.height = -2; }) << invalid;
    QTest::newRow("bitfields with 8 bits") << with([](Bmp& b) { b.compression = kBitfields; b.masks = {1, 2, 4}; }) << invalid;
    QTest::newRow("bitfields with 24 bits") << with([](Bmp& b) { b.compression = kBitfields; b.bpp = 24; b.masks = {1, 2, 4}; b.palette.clear(); }) << invalid;
    QTest::newRow("width 0") << with([](Bmp& b) { b.width = 0; }) << invalid;
    QTest::newRow("negative width") << with([](Bmp& b) { b.width = -2; }) << invalid;
    QTest::newRow("height 0") << with([](Bmp& b) { b.height = 0; }) << invalid;
    // A core header has its width at bytes 18 and 19 and its height at 20 and 21, so this one
    // write sets width 0 and height 2.
    QTest::newRow("core width 0") << Patched(core, 18, 0x00020000) << invalid;
    // 3.6 billion pixels do not fit a signed 32-bit count, so the product has to be made in a
    // wider type for the limit to hold.
    QTest::newRow("60000 × 60000, 24 bit") << huge(40, 24, kRgb, 60000, 60000) << tooLarge;
    QTest::newRow("60000 × 60000, top-down") << huge(40, 32, kRgb, 60000, -60000) << tooLarge;
    // The file has no colour table either, which alone would be a failed read: the size must be
    // judged before the table is read.
    QTest::newRow("60000 × 60000, 8 bit, no colours") << huge(40, 8, kRgb, 60000, 60000) << tooLarge;
    QTest::newRow("60000 × 60000, RLE8") << huge(40, 8, kRle8, 60000, 60000) << tooLarge;
    QTest::newRow("60000 × 60000, V5 bitfields") << huge(124, 16, kBitfields, 60000, 60000) << tooLarge;
    // Core sizes are unsigned 16-bit values; taken as signed, 65535 would be -1.
    QTest::newRow("core 65535 × 65535") << huge(12, 24, kRgb, 65535, 65535) << tooLarge;
    QTest::newRow("widest width") << huge(40, 32, kRgb, 0x7FFFFFFF, 1) << tooLarge;
    // The most negative 32-bit height has no positive counterpart in the same type, so it cannot
    // simply be negated there to get the number of rows.
    QTest::newRow("lowest height") << huge(40, 1, kRgb, 1, qint32(0x80000000)) << tooLarge;
    // clang-format on
}

void TestBmp::failures() {
    QFETCH(QByteArray, data);
    QFETCH(Failure, failure);

    QString message;
    QCOMPARE(FailureOf(data, &message), failure);
    // The exact words are compared, since the user sees them. For a picture too large only the
    // kind of failure is checked.
    if (failure == Failure::Invalid)
        QCOMPARE(message, QStringLiteral("Image bitmap incorrecte"));
    if (failure == Failure::ReadError)
        QCOMPARE(message, QStringLiteral("Erreur de lecture du flux"));
}

void TestBmp::pixelsCutShort_data() {
    QTest::addColumn<int>("bpp");
    QTest::addColumn<uint>("compression");
    QTest::addColumn<Masks>("masks");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<int>("kept");

    const Masks none;
    const Masks m565{0xF800, 0x07E0, 0x001F};
    const Masks m444{0x0F00, 0x00F0, 0x000F};
    // Pictures are 5 × 4; kept is how many bytes of pixel data remain.
    // clang-format off
    QTest::newRow("1 bit, mid row") << 1 << kRgb << none << false << 6;
    // Rows take 4 bytes, so one byte of the second row is left, which holds two of its pixels.
    QTest::newRow("4 bit, mid row") << 4 << kRgb << none << true << 5;
    QTest::newRow("8 bit, mid row") << 8 << kRgb << none << false << 11;
    QTest::newRow("8 bit top-down, whole rows") << 8 << kRgb << none << true << 16;
    QTest::newRow("8 bit, nothing") << 8 << kRgb << none << false << 0;
    // Rows take 12 bytes, which leaves 7 for the second row: three pixels and half of a fourth.
    QTest::newRow("16 bit 565, mid pixel") << 16 << kBitfields << m565 << false << 19;
    QTest::newRow("16 bit 444, mid pixel") << 16 << kBitfields << m444 << true << 19;
    QTest::newRow("24 bit, mid pixel") << 24 << kRgb << none << false << 23;
    // Two rows of 16 bytes are whole; the 8 bytes after them give two pixels and two thirds of
    // another.
    QTest::newRow("24 bit top-down, mid pixel") << 24 << kRgb << none << true << 40;
    QTest::newRow("32 bit, mid pixel") << 32 << kRgb << none << false << 30;
    QTest::newRow("32 bit, nothing") << 32 << kRgb << none << true << 0;
    // clang-format on
}

// A file that ends within its pixels is still a picture: same size, format and colours as the full
// one, with `incomplet` set. Pixels wholly present keep their values, all others read as zero data
// would.
void TestBmp::pixelsCutShort() {
    QFETCH(int, bpp);
    QFETCH(uint, compression);
    QFETCH(Masks, masks);
    QFETCH(bool, topDown);
    QFETCH(int, kept);

    const int width = 5;
    const int height = 4;
    const Bmp b = Picture(40, bpp, compression, masks, width, height, topDown);
    const QByteArray whole = Write(b);
    const std::optional<travail::ImageLue> full = fixtures::ReadData("image.bmp", whole);
    const std::optional<travail::ImageLue> lue =
        fixtures::ReadData("image.bmp", whole.left(whole.size() - b.pixels.size() + kept));
    QVERIFY(full && lue);
    QVERIFY(!full->incomplet);
    QVERIFY(lue->incomplet);
    const QImage& cut = lue->image;
    QCOMPARE(cut.format(), full->image.format());
    QCOMPARE(cut.size(), full->image.size());
    QCOMPARE(cut.colorTable(), full->image.colorTable());
    const qint64 stride = Stride(bpp, width);
    // For indexed formats this is index 0, whatever colour the table gives it; for colour formats
    // it is opaque black.
    const quint32 black = Expected(cut.format(), 0);
    for (int i = 0; i < height; ++i) {
        // `i` counts rows in the order the file stores them, since the cut falls in that order;
        // `y` is where that row is shown.
        const int y = topDown ? i : height - 1 - i;
        for (int x = 0; x < width; ++x) {
            // A pixel counts only when its last byte is there. With 24 bits and 23 bytes kept, in
            // the second stored row, x = 1 ends at 16 + 6 = 22 and is present, while x = 2 ends at
            // 25 and must be black, though its first byte was read.
            const bool present = i * stride + ((x + 1) * bpp + 7) / 8 <= kept;
            QCOMPARE(Value(cut, x, y), present ? Value(full->image, x, y) : black);
        }
    }
}

// `tableEnd` is worked out by hand and not taken from Write(), so it also checks the layout: 14
// bytes of file header, the info header, then the masks or colours.
void TestBmp::everyPrefix_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("tableEnd");

    // clang-format off
    QTest::newRow("core 8 bit") << Write(Picture(12, 8, kRgb, {}, 3, 2, false)) << qint64(14 + 12 + 3 * 256);
    QTest::newRow("4 bit") << Write(Picture(40, 4, kRgb, {}, 3, 2, false)) << qint64(14 + 40 + 4 * 16);
    QTest::newRow("16 bit bitfields") << Write(Picture(40, 16, kBitfields, {0xF800, 0x07E0, 0x1F}, 3, 2, false)) << qint64(14 + 40 + 12);
    QTest::newRow("V5 24 bit") << Write(Picture(124, 24, kRgb, {}, 3, 2, true)) << qint64(14 + 124);
    // clang-format on
}

void TestBmp::everyPrefix() {
    QFETCH(QByteArray, data);
    QFETCH(qint64, tableEnd);

    // Short of the colour table's end a file is a failed read; past it, a picture.
    for (qsizetype size = 1; size <= data.size(); ++size) {
        // Starts from one byte because empty data gives a null picture. At exactly `tableEnd`
        // bytes there is no pixel data yet, and a picture is already expected.
        const QByteArray prefix = data.left(size);
        const Failure want = size < tableEnd ? Failure::ReadError : Failure::None;
        QVERIFY2(FailureOf(prefix) == want, qPrintable(QStringLiteral("%1 bytes").arg(size)));
        // FailureOf() drops the picture it reads, so the prefix is read once more to check that
        // the size stays that of the whole file.
        if (want == Failure::None)
            QCOMPARE(LoadBitmapData(prefix).size(), QSize(3, 2));
    }
}

void TestBmp::damagedFilesAreSurvived() {
    // Random damage must end in a picture or one of our errors, never a crash or a read
    // outside the data. The high bytes of the sizes stay intact to keep pictures small.
    const QList<QByteArray> files{
        Write(Picture(40, 1, kRgb, {}, 9, 5, false)),
        Write(Picture(40, 4, kRgb, {}, 9, 5, true)),
        Write(Picture(124, 16, kBitfields, {0x0F00, 0x00F0, 0x000F}, 9, 5, false)),
        Write(Picture(40, 32, kAlphaBitfields, {0xFF, 0xFF00, 0xFF0000, 0}, 9, 5, false)),
        Write(Picture(40, 8, kRle8, {}, 9, 5, false)),
        Write(Picture(40, 4, kRle4, {}, 9, 5, false)),
    };
    // Width is at bytes 18 to 21 and height at 22 to 25, low byte first. With only bytes 18 and 22
    // open to change, a 40-byte header gives a width of at most 255 and at most 256 rows, the 256
    // coming from a top-down height of -256.
    const QSet<int> sizeHighBytes{19, 20, 21, 23, 24, 25};
    // A constant seed damages the files the same way on every run, so a failure can be reproduced.
    QRandomGenerator random(20240611);
    int pictures = 0;
    for (const QByteArray& file : files) {
        for (int round = 0; round < 3000; ++round) {
            QByteArray damaged = file;
            const int changes = 1 + random.bounded(4);
            // Three picks in four fall in the first 74 bytes. The smallest file, the one-bit
            // picture, has 82, so the index is in range for all of them; a smaller file added to
            // the list could break that.
            for (int k = 0; k < changes; ++k) {
                // Mostly the headers, where the decisions are taken.
                const int at =
                    random.bounded(4) ? random.bounded(14 + 60) : random.bounded(file.size());
                if (!sizeHighBytes.contains(at))
                    damaged[at] = char(random.bounded(256));
            }
            // Cutting comes after the changes, whose positions are drawn for the full length.
            if (random.bounded(4) == 0)
                damaged.truncate(random.bounded(damaged.size()));
            const Failure failure = FailureOf(damaged);
            QVERIFY(failure != Failure::Other);
            pictures += failure == Failure::None;
        }
    }
    // Guards against a loop that proves nothing: if every damaged file were refused early, the
    // pixel code would not have been exercised.
    QVERIFY(pictures > 0);
}

void TestBmp::loadsFromFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray bytes = Write(Picture(40, 24, kRgb, {}, 7, 3, false));
    // The accents and the space also take the path through the conversion to the system's file
    // name encoding.
    const QString path = dir.filePath(QStringLiteral("photo été.bmp"));
    const QString empty = dir.filePath(QStringLiteral("vide.bmp"));
    QVERIFY(fixtures::WriteFile(path, bytes));
    QVERIFY(fixtures::WriteFile(empty, QByteArray()));

    QCOMPARE(LoadBitmapFile(path), LoadBitmapData(bytes));
    // An empty file behaves as empty data does: a null picture and no exception.
    QVERIFY(LoadBitmapFile(empty).isNull());
}

// `kind` tells missingFile() what to put at the path, and `reason` is what must follow the path in
// the message.
void TestBmp::missingFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // after the path; empty for the words of old
    QTest::newRow("missing") << "missing"
                             << "";
    QTest::newRow("a folder") << "folder"
                              << " : est un dossier";
    QTest::newRow("a pipe") << "pipe"
                            << " : ce n'est pas un fichier ordinaire";
    QTest::newRow("unreadable") << "unreadable"
                                << " : permission non accordée";
}

// A file that cannot be opened says why, in the system's words in French.
void TestBmp::missingFile() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("absent.bmp"));
    // Kept in a variable because the C calls below take a pointer into its bytes.
    const QByteArray name = QFile::encodeName(path);
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    // Opening a pipe for reading normally waits for a writer, and none comes here, so the reader
    // must refuse it without such a wait or the case would hang.
    if (kind == "pipe")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    if (kind == "unreadable") {
        // The file is written first: once its permissions are gone, this user could no longer fill
        // it.
        QVERIFY(fixtures::WriteFile(path, "BM"));
        QCOMPARE(::chmod(name.constData(), 0), 0);
        // An administrator can read the file whatever its permissions, so the refusal could not
        // happen and the row is skipped.
        if (::access(name.constData(), R_OK) == 0)
            QSKIP("this user reads every file");
    }
    try {
        LoadBitmapFile(path);
        QFAIL("no error");
    } catch (const EFOpenError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Impossible d'ouvrir le fichier ") + path + reason);
    }
}

// Runs under a core application without any display, which is enough for QImage. The moc output is
// included below because the test class is declared in this source file.
QTEST_GUILESS_MAIN(TestBmp)
#include "tst_bmp.moc"
