#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "plateforme/FileStream.h"
#include "plateforme/Graphics.h"
#include "plateforme/JPEGImage.h"
#include "plateforme/Orientation.h"

#include <QTemporaryDir>
#include <QtTest>

#include <array>

// The one reader's handling of what a file asks besides its pixels: the EXIF orientation, on
// every route.
namespace {

// An APP1 "Exif" payload whose first directory holds `entries` (tag, type, count, value).
struct Entry {
    quint16 tag;
    quint16 type;
    quint32 count;
    quint32 value;
};
QByteArray Exif(const QList<Entry>& entries, bool little = true) {
    QByteArray tiff;
    const auto put = [&](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff += char(v >> (8 * (little ? i : bytes - 1 - i)));
    };
    tiff += little ? "II" : "MM";
    put(42, 2);
    put(8, 4);
    put(quint32(entries.size()), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        // A SHORT sits in the first two bytes of the value field.
        if (e.type == 3) {
            put(e.value, 2);
            put(0, 2);
        } else {
            put(e.value, 4);
        }
    }
    put(0, 4);
    return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray OrientationExif(int value, bool little = true) {
    return Exif({{0x010F, 2, 1, 0}, {0x0112, 3, 1, quint32(value)}}, little);
}

// The JPEG file with an APP1 segment holding `payload` right after its start marker.
QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& payload) {
    const qsizetype length = payload.size() + 2;
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) +
           payload + jpeg.mid(2);
}

// Stored pixel (sx, sy) shown at (x, y) for each orientation, written out as TIFF defines them.
QPoint Stored(int orientation, int x, int y, QSize stored) {
    const int w = stored.width(), h = stored.height();
    switch (orientation) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, h - 1 - x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    case 8:
        return {w - 1 - y, x};
    default:
        return {x, y};
    }
}

} // namespace

class TestLecture : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }

private slots:
    void orientationIsReadFromTheExifBlock_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("orientation");
        for (int v = 1; v <= 8; ++v) {
            QTest::addRow("%d, Intel order", v) << OrientationExif(v) << v;
            QTest::addRow("%d, Motorola order", v) << OrientationExif(v, false) << v;
        }
        QTest::newRow("no tag") << Exif({{0x010F, 2, 1, 0}}) << 1;
        QTest::newRow("0") << OrientationExif(0) << 1;
        QTest::newRow("9") << OrientationExif(9) << 1;
        QTest::newRow("a LONG, not a SHORT") << Exif({{0x0112, 4, 1, 6}}) << 1;
        QTest::newRow("two values") << Exif({{0x0112, 3, 2, 6}}) << 1;
        QTest::newRow("cut in its directory") << OrientationExif(6).left(20) << 1;
        QTest::newRow("directory past the end")
            << QByteArray("Exif\0\0II*\0\xFF\x00\x00\x00", 14) << 1;
        QTest::newRow("not TIFF") << QByteArray("Exif\0\0XX*\0\x08\0\0\0", 14) << 1;
        QTest::newRow("XMP, not EXIF") << QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) << 1;
    }
    void orientationIsReadFromTheExifBlock() {
        QFETCH(QByteArray, payload);
        QFETCH(int, orientation);
        QCOMPARE(plateforme::ExifOrientation(payload), orientation);
        // The same through the file's header, for the decoder.
        const QByteArray jpeg = WithApp1(fixtures::MakeJpeg(24, 16, 3), payload);
        const plateforme::ByteSource bytes(jpeg);
        QCOMPARE(plateforme::JpegDecoder(bytes, 24).Orientation(), orientation);
    }

    // Every value against its definition, on a picture where every pixel differs, in the two
    // formats a JPEG file decodes to.
    void orientIsTheTablesPermutation_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("format");
        for (int v = 1; v <= 8; ++v) {
            QTest::addRow("%d, 24 bits", v) << v << int(QImage::Format_RGB888);
            QTest::addRow("%d, indexed", v) << v << int(QImage::Format_Indexed8);
        }
    }
    void orientIsTheTablesPermutation() {
        QFETCH(int, orientation);
        QFETCH(int, format);
        const QImage stored =
            fixtures::DistinctPixels(7, 5).convertToFormat(QImage::Format(format));
        const QImage shown = plateforme::Orient(stored, orientation);
        QCOMPARE(shown.format(), stored.format());
        QCOMPARE(shown.size(), plateforme::OrientedSize(stored.size(), orientation));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                QCOMPARE(shown.pixel(x, y), stored.pixel(Stored(orientation, x, y, stored.size())));
    }

    // The batch samples the stored picture so that turning the small result gives the reduction
    // of the turned picture, pixel for pixel, reducing and enlarging alike.
    void orientedGridSamplesTheShownPicture() {
        const QImage stored = fixtures::DistinctPixels(37, 23);
        for (int v = 1; v <= 8; ++v) {
            const QImage shown = plateforme::Orient(stored, v);
            for (const QSize target : {QSize(5, 3), QSize(11, 17), QSize(80, 50), QSize(1, 1)}) {
                const QImage expected =
                    plateforme::StretchNearest(shown, target.width(), target.height());
                const QImage sampled = plateforme::Orient(
                    plateforme::Sample(stored, plateforme::OrientedGrid(stored.size(), v, target)),
                    v);
                QVERIFY2(sampled == expected, qPrintable(QString("orientation %1 at %2x%3")
                                                             .arg(v)
                                                             .arg(target.width())
                                                             .arg(target.height())));
            }
        }
    }

    // A photo stored sideways is shown, previewed and saved upright, and the batch writes the
    // window's bytes.
    void routesShowThePictureUpright_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("sampling");
        for (int v = 1; v <= 8; ++v) {
            QTest::addRow("%d, 4:2:0", v) << v << QSize(2, 2);
            QTest::addRow("%d, 4:2:2", v) << v << QSize(2, 1);
        }
    }
    void routesShowThePictureUpright() {
        QFETCH(int, orientation);
        QFETCH(QSize, sampling);
        const QImage picture = fixtures::DistinctPixels(640, 400);
        const QByteArray plain = fixtures::MakeJpegOf(picture, 3, false, sampling);
        const QString stored = Write(QString("stocke-%1.jpg").arg(orientation), plain);
        const QString tagged = Write(QString("oriente-%1.jpg").arg(orientation),
                                     WithApp1(plain, OrientationExif(orientation)));

        const std::optional<travail::ImageLue> asStored = travail::LireImage(stored);
        const std::optional<travail::ImageLue> shown = travail::LireImage(tagged);
        QVERIFY(asStored && shown);
        const QImage expected = plateforme::Orient(asStored->image, orientation);
        QCOMPARE(shown->image, expected);
        QCOMPARE(shown->taille, expected.size());

        travail::Lecture apercu;
        apercu.but = travail::But::Apercu;
        apercu.cote = 100;
        const std::optional<travail::ImageLue> preview = travail::LireImage(tagged, apercu);
        QVERIFY(preview);
        QCOMPARE(preview->taille, expected.size());
        QCOMPARE(preview->image.width() > preview->image.height(),
                 expected.width() > expected.height());

        for (const int largeur : {300, 500}) {
            const travail::Sortie sortie{largeur};
            const travail::JpegSortie window = travail::JpegReduit(shown->image, sortie);
            QSize size;
            const std::optional<travail::JpegSortie> batch =
                travail::JpegReduitFichier(tagged, sortie, &size);
            QVERIFY(batch);
            QCOMPARE(size, expected.size());
            QCOMPARE(batch->taille, window.taille);
            QVERIFY(batch->octets == window.octets);
        }
    }

    // A phone's portrait: landscape pixels and a quarter turn in the tag.
    void phonePortraitIsSavedUpright() {
        const QByteArray phone = WithApp1(fixtures::MakeJpeg(4032, 3024, 3), OrientationExif(6));
        const QString path = Write("portrait.jpg", phone);
        QSize size;
        const std::optional<travail::JpegSortie> saved =
            travail::JpegReduitFichier(path, travail::Sortie{500}, &size);
        QVERIFY(saved);
        QCOMPARE(size, QSize(3024, 4032));
        QCOMPARE(saved->taille, QSize(375, 500));
        QCOMPARE(plateforme::ReadJpegHeader(saved->octets), QSize(375, 500));
        // Nothing of the original's metadata goes out: the file starts with the JFIF header
        // and holds no other application segment.
        QVERIFY(saved->octets.startsWith(QByteArray("\xFF\xD8\xFF\xE0", 4)));
        QVERIFY(!saved->octets.contains(QByteArray("Exif", 4)));
    }
};

QTEST_MAIN(TestLecture)
#include "tst_lecture.moc"
