/*
 * Tests how a picture is fitted into a frame, turned by an angle and stretched without blending.
 * The fit runs against a fake control that records each write, so both the final rectangle and the
 * order of the writes are checked. The turns go through a small helper that works on a copy, and
 * their results are compared pixel by pixel with a formula or byte by byte with another picture.
 * The tests build their own pictures and share no members; the pixel limit is the one global
 * setting changed here, and its test puts it back.
 */
#include "coeur/outils.h"
#include "fixtures.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/Graphics.h"

#include <QtTest>

#include <cmath>
#include <numbers>

namespace {

// A control that remembers the order of the fit's writes.
class ControleFactice : public TControleImage {
public:
    // The defaults are the frame the fit tests pass, 500 x 375 at (9, 9), around a picture of size
    // zero; a test sets only what it needs to differ.
    int pw = 0, ph = 0, w = 500, h = 375, top = 9, left = 9;
    QStringList writes;
    int PictureWidth() const override { return pw; }
    int PictureHeight() const override { return ph; }
    int Width() const override { return w; }
    int Height() const override { return h; }
    // The comma operator runs after the assignment, so each setter both stores the value and logs
    // its name, even when the value is unchanged.
    void SetWidth(int v) override { w = v, writes << "Width"; }
    void SetHeight(int v) override { h = v, writes << "Height"; }
    void SetTop(int v) override { top = v, writes << "Top"; }
    void SetLeft(int v) override { left = v, writes << "Left"; }
};

// PivoteImage replaces the surface it is given and wants variables for the width and height, so
// the turn runs on a local copy and the size is read from the returned image.
QImage Turn(const QImage& source, double angle) {
    QImage surface = source;
    int w = source.width(), h = source.height();
    TOutils::PivoteImage(surface, w, h, angle);
    return surface;
}

// Compares raw bytes, row by row, because the padding that aligns a scan line has no defined
// content: 7 pixels of 24 bits use 21 bytes of a 24-byte line. For an indexed picture this
// compares the indices, not the colour tables.
bool SameContent(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width() * a.depth() / 8)))
            return false;
    return true;
}

} // namespace

// Qt Test calls a slot once per row of its matching _data slot; a failed check returns from the
// slot at once, so cleanup after a check needs a scope guard.
class TestOutils : public QObject {
    Q_OBJECT

private slots:
    void ajusteImage_data() {
        QTest::addColumn<int>("pw");
        QTest::addColumn<int>("ph");
        QTest::addColumn<int>("limitW");
        QTest::addColumn<int>("limitH");
        QTest::addColumn<QRect>("expected"); // left, top, width, height
        QTest::addColumn<QString>("order");
        // The height is 1200 * 300 / 1600 = 225, and the rest is centred in the frame: left 9 +
        // (500 - 300) / 2 = 109, top 9 + (375 - 225) / 2 = 84.
        QTest::newRow("4:3 is scaled by its width")
            << 1600 << 1200 << 300 << 300 << QRect(109, 84, 300, 225) << "Width Height Top Left";
        // 1200 * 375 / 1600 is 281.25, cut to 281; the margin (500 - 281) / 2 is cut to 109 too,
        // which gives left 118. Rounding either one up would fail here.
        QTest::newRow("tall, truncating div")
            << 1200 << 1600 << 500 << 375 << QRect(118, 9, 281, 375) << "Height Width Top Left";
        QTest::newRow("small keeps its size")
            << 200 << 100 << 500 << 375 << QRect(159, 146, 200, 100) << "Width Height Top Left";
        // 390 x 299 is wider than high but narrower than 4:3, so its height is written first. As
        // 299 is under the limit of 300, the size stays, although 390 is over the limit width.
        QTest::newRow("tall below the limit height, wider than the limit width")
            << 390 << 299 << 300 << 300 << QRect(64, 47, 390, 299) << "Height Width Top Left";
        // Scaling at equality changes nothing: 300 * 375 / 375 is 300 again.
        QTest::newRow("exactly the limit height goes through the formula")
            << 300 << 375 << 500 << 375 << QRect(109, 9, 300, 375) << "Height Width Top Left";
        QTest::newRow("500 option, 4:3")
            << 1600 << 1200 << 500 << 375 << QRect(9, 9, 500, 375) << "Width Height Top Left";
        // A width of zero is still placed, at left 9 + 500 / 2 = 259 and top 9 + (375 - 10) / 2 =
        // 191. Only the height decides whether a picture counts as empty, as the next test shows.
        QTest::newRow("zero width tall")
            << 0 << 10 << 500 << 375 << QRect(259, 191, 0, 10) << "Height Width Top Left";
    }
    void ajusteImage() {
        QFETCH(int, pw);
        QFETCH(int, ph);
        QFETCH(int, limitW);
        QFETCH(int, limitH);
        QFETCH(QRect, expected);
        QFETCH(QString, order);
        ControleFactice c;
        c.pw = pw;
        c.ph = ph;
        TOutils::AjusteImage(500, 375, limitW, limitH, 9, 9, c);
        QCOMPARE(QRect(c.left, c.top, c.w, c.h), expected);
        // The order tells which branch ran: the side that rules the scaling is written first, then
        // the other side, then the position.
        QCOMPARE(c.writes.join(' '), order);
    }

    void ajusteImageLeavesEmptyPictureAlone() {
        ControleFactice c;
        // The picture height stays 0, which would be a divisor in the scaling, so no setter may be
        // called. The odd size 17 x 4 would reveal a write that the log missed.
        c.pw = 300;
        c.w = 17;
        c.h = 4;
        TOutils::AjusteImage(500, 375, 300, 300, 9, 9, c);
        QVERIFY(c.writes.isEmpty());
        QCOMPARE(QSize(c.w, c.h), QSize(17, 4));
    }

    void quarterTurns_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("24-bit") << int(QImage::Format_RGB888);
        QTest::newRow("32-bit") << int(QImage::Format_RGB32);
        QTest::newRow("16-bit") << int(QImage::Format_RGB16);
        QTest::newRow("8-bit indexed") << int(QImage::Format_Indexed8);
    }
    void quarterTurns() {
        QFETCH(int, format);
        // Sizes that cross the fast path's tiles, and odd ones.
        for (const QSize size : {QSize(4, 3), QSize(1, 1), QSize(7, 1), QSize(130, 67)}) {
            const QImage source =
                fixtures::DistinctPixels(size.width(), size.height(), QImage::Format(format));
            const int w = source.width(), h = source.height();
            const QImage cw = Turn(source, std::numbers::pi / 2);
            const QImage ccw = Turn(source, -std::numbers::pi / 2);
            QCOMPARE(cw.size(), QSize(h, w));
            QCOMPARE(ccw.size(), QSize(h, w));
            QCOMPARE(cw.format(), source.format());
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < h; ++x) {
                    // Clockwise, the bottom left pixel comes to the top left: for a 4 x 3 source,
                    // cw (0, 0) is source (0, 2), while ccw (0, 0) is source (3, 0).
                    QCOMPARE(cw.pixel(x, y), source.pixel(y, h - 1 - x));
                    QCOMPARE(ccw.pixel(x, y), source.pixel(w - 1 - y, x));
                }
            // The fast path must give exactly what the general mapping gives.
            QVERIFY(SameContent(cw, TOutils::PivoteGeneral(source, std::numbers::pi / 2)));
            QVERIFY(SameContent(ccw, TOutils::PivoteGeneral(source, -std::numbers::pi / 2)));
        }
    }

    void fourTurnsGiveTheOriginalBack() {
        // The sides differ, so the size must swap on each turn and come back after the fourth;
        // both directions are tried, as each has its own mapping.
        const QImage source = fixtures::DistinctPixels(67, 130);
        for (const double angle : {std::numbers::pi / 2, -std::numbers::pi / 2}) {
            QImage turned = source;
            for (int i = 0; i < 4; ++i)
                turned = Turn(turned, angle);
            QVERIFY(SameContent(turned, source));
        }
    }

    void halfTurnMirrorsBothAxes() {
        const QImage source = fixtures::DistinctPixels(100, 50);
        // In floating point the sine of pi is not quite zero; that residue must neither enlarge
        // the box nor shift a pixel.
        const QImage turned = Turn(source, std::numbers::pi);
        QCOMPARE(turned.size(), QSize(100, 50));
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                QCOMPARE(turned.pixel(x, y), source.pixel(99 - x, 49 - y));
    }

    void oddAngleFillsUnreachedPixelsWithBlack() {
        QImage source(100, 50, QImage::Format_RGB888);
        source.fill(Qt::white);
        const QImage turned = Turn(source, 135 * std::numbers::pi / 180);
        // Each side of the box is 100 * 0.7071 + 50 * 0.7071 = 106.07, cut to 106.
        QCOMPARE(turned.size(), QSize(106, 106));
        // A corner of the box lies about 75 pixels from the centre and the farthest point of the
        // source about 56, so no source pixel can land there.
        QCOMPARE(turned.pixel(0, 0), qRgb(0, 0, 0));
        QCOMPARE(turned.pixel(105, 105), qRgb(0, 0, 0));
        QCOMPARE(turned.pixel(53, 53), qRgb(255, 255, 255));
        // Only source colours and black appear.
        for (int y = 0; y < 106; ++y)
            for (int x = 0; x < 106; ++x)
                QVERIFY(turned.pixel(x, y) == qRgb(0, 0, 0) ||
                        turned.pixel(x, y) == qRgb(255, 255, 255));
    }

    void oddAngleOnIndexedPictureUsesTheBlackEntry() {
        QImage source(20, 10, QImage::Format_Indexed8);
        // Black sits last, behind white at 0 and a near black at 1, so the expected index 2 proves
        // that the fill is looked up by colour and is not simply index 0 or the first dark entry.
        source.setColorTable({qRgb(255, 255, 255), qRgb(10, 0, 0), qRgb(0, 0, 0)});
        source.fill(0);
        const QImage turned = Turn(source, 0.5);
        QCOMPARE(turned.format(), QImage::Format_Indexed8);
        QCOMPARE(turned.pixelIndex(0, 0), 2);
    }

    void monochromePictureTurns() {
        QImage source(9, 5, QImage::Format_Mono);
        source.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        source.fill(0);
        // Column 8 is the first pixel of the row's second byte, so a turn that handled only whole
        // bytes or the first one would lose it.
        source.setPixel(8, 0, 1);
        const QImage cw = Turn(source, std::numbers::pi / 2);
        QCOMPARE(cw.format(), QImage::Format_Mono);
        QCOMPARE(cw.size(), QSize(5, 9));
        // Source (8, 0) goes to (H - 1 - 0, 8).
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 5; ++x)
                QCOMPARE(cw.pixelIndex(x, y), (x == 4 && y == 8) ? 1 : 0);
    }

    void emptyPictureGivesEmpty() {
        QImage surface;
        int w = 0, h = 0;
        TOutils::PivoteImage(surface, w, h, std::numbers::pi / 2);
        QCOMPARE(w, 0);
        QCOMPARE(h, 0);
        QVERIFY(surface.isNull());
    }

    void sourceIsUntouched() {
        const QImage source = fixtures::DistinctPixels(8, 6);
        // The deep copy is the reference: a plain assignment shares the pixels with the source and
        // would change along with it.
        const QImage copy = source.copy();
        // This assignment shares the source's pixels, so a turn that wrote into them without
        // detaching would show in the comparison below.
        QImage surface = source;
        int w = 8, h = 6;
        TOutils::PivoteImage(surface, w, h, 1.0);
        QVERIFY(SameContent(source, copy));
    }

    // Every pixel format a reader gives, 15-bit and 12-bit colour included (stored in 16 bits).
    void stretchTakesOnlySourceColours_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("24 bits") << int(QImage::Format_RGB888);
        QTest::newRow("32 bits") << int(QImage::Format_RGB32);
        QTest::newRow("16 bits, 5-6-5") << int(QImage::Format_RGB16);
        QTest::newRow("16 bits, 5-5-5") << int(QImage::Format_RGB555);
        QTest::newRow("16 bits, 4-4-4") << int(QImage::Format_RGB444);
        QTest::newRow("indexed") << int(QImage::Format_Indexed8);
    }
    void stretchTakesOnlySourceColours() {
        QFETCH(int, format);
        const QImage source =
            fixtures::DistinctPixels(7, 5).convertToFormat(QImage::Format(format));
        // Gathered after the conversion, since fewer bits per channel alter the colours; a blended
        // pixel would most likely fall outside this set.
        QSet<QRgb> colours;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                colours.insert(source.pixel(x, y));
        // Covers shrinking, enlarging, the unchanged size, and one axis reduced to a single column
        // while the other grows.
        for (const QSize size : {QSize(3, 2), QSize(23, 17), QSize(7, 5), QSize(1, 40)}) {
            const QImage scaled = plateforme::StretchNearest(source, size.width(), size.height());
            QCOMPARE(scaled.size(), size);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    QVERIFY(colours.contains(scaled.pixel(x, y)));
        }
        // Same size: the very same pixels.
        QVERIFY(SameContent(plateforme::StretchNearest(source, 7, 5), source));
    }

    void stretchSamplesOneBitPictures_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("most significant bit first") << int(QImage::Format_Mono);
        QTest::newRow("least significant bit first") << int(QImage::Format_MonoLSB);
    }
    void stretchSamplesOneBitPictures() {
        QFETCH(int, format);
        QImage source(13, 3, QImage::Format(format));
        source.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x)
                source.setPixel(x, y, (x * 5 + y) % 3 == 0);
        const QImage same = plateforme::StretchNearest(source, 13, 3);
        // One-bit sources come out with 8 bits per pixel even when the size does not change.
        QCOMPARE(same.format(), QImage::Format_Indexed8);
        const QImage doubled = plateforme::StretchNearest(source, 26, 6);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x) {
                // At twice the size each source pixel covers a 2 x 2 block, and the check reads
                // its top right pixel: source (12, 2) is found at (25, 4).
                QCOMPARE(same.pixel(x, y), source.pixel(x, y));
                QCOMPARE(doubled.pixel(2 * x + 1, 2 * y), source.pixel(x, y));
            }
    }

    void pictureBoundHoldsForTurns() {
        QVERIFY_THROWS_EXCEPTION(plateforme::EPictureTooLarge,
                                 plateforme::NewImage(60000, 60000, QImage::Format_RGB888));
        // The largest picture allowed turns a quarter turn; an oblique turn needs a larger box
        // and is refused before any memory is taken.
        plateforme::SetPixelLimit(100 * 100);
        // The limit is global to the process, so the guard restores it even when a check below
        // fails and returns early; otherwise later tests would run with 10000 pixels.
        const auto restore = qScopeGuard([] { plateforme::SetPixelLimit(plateforme::kMaxPixels); });
        const QImage largest = fixtures::DistinctPixels(100, 100);
        // The result has exactly 10000 pixels, so the limit itself is still allowed.
        QCOMPARE(Turn(largest, std::numbers::pi / 2).size(), QSize(100, 100));
        // At 45 degrees the box is about 141 pixels a side, close to 20000 in all, twice the
        // limit.
        QVERIFY_THROWS_EXCEPTION(plateforme::EPictureTooLarge, Turn(largest, std::numbers::pi / 4));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed; QImage works without one. The
// .moc file is included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TestOutils)
#include "tst_outils.moc"
