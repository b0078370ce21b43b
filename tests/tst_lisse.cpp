#include "bmpwriter.h"
#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/Readers.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Threads.h"
#include "plateforme/pixels/Resample.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cmath>

// The smooth reduction: no false patterns from fine detail, edges kept sharp, and the window's
// save and the batch's file byte for byte the same.
namespace {

QImage Grey(int width, int height, const std::function<int(int, int)>& level) {
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const uchar v = uchar(std::clamp(level(x, y), 0, 255));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return picture;
}

// Max minus min of the green channel over a rectangle.
int Spread(const QImage& picture, QRect area) {
    int low = 255, high = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int v = qGreen(picture.pixel(x, y));
            low = std::min(low, v);
            high = std::max(high, v);
        }
    return high - low;
}

double Mean(const QImage& picture, QRect area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGreen(picture.pixel(x, y));
    return sum / (double(area.width()) * area.height());
}

} // namespace

class TestLisse : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }

private slots:
    // Detail finer than the saved pixels averages to flat grey, where one pixel taken in N
    // turns it into false patterns.
    void fineDetailAveragesOut_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QRect>("flat"); // in the 500-wide result
        QTest::newRow("one-pixel stripes")
            << Grey(2000, 1500, [](int x, int) { return x % 2 ? 255 : 0; })
            << QRect(4, 4, 492, 367);
        QTest::newRow("two-pixel stripes, slanted")
            << Grey(2000, 1500, [](int x, int y) { return (x + y / 3) / 2 % 2 ? 255 : 0; })
            << QRect(4, 4, 492, 367);
        QTest::newRow("checks") << Grey(2000, 1500, [](int x, int y) {
            return (x + y) % 2 ? 255 : 0;
        }) << QRect(4, 4, 492, 367);
        // Rings whose frequency grows from the centre: flat where they are finer than half a
        // saved pixel's frequency, up to the source's own limit.
        const int side = 2000;
        const double k = std::numbers::pi / (2.0 * side / 2.0 * std::sqrt(2.0));
        QTest::newRow("zone plate") << Grey(side, side, [&](int x, int y) {
            const double dx = x - side / 2.0, dy = y - side / 2.0;
            return int(std::lround(127.5 + 127.5 * std::cos(k * (dx * dx + dy * dy))));
        }) << QRect(0, 0, 60, 60);
    }
    void fineDetailAveragesOut() {
        QFETCH(QImage, picture);
        QFETCH(QRect, flat);
        const QImage exact = travail::Redimensionne(picture, travail::SortiePour(500, false));
        const QImage smooth = travail::Redimensionne(picture, travail::SortiePour(500, true));
        QCOMPARE(smooth.size(), exact.size());
        const int spread = Spread(smooth, flat);
        QVERIFY2(spread <= 2, qPrintable(QString("spread %1").arg(spread)));
        // The grey the detail averages to, on its 8-bit values.
        QVERIFY(std::abs(Mean(smooth, flat) - 127.5) < 3);
        // The exact reduction shows the false pattern, or a flat but wrong grey, this mends.
        QVERIFY(Spread(exact, flat) > 2 || std::abs(Mean(exact, flat) - 127.5) > 20);
    }

    // The scale a JPEG file is decoded at for a smooth reduction: at the main window's widths
    // the largest that keeps twice the saved size (as always); beyond them, half size as soon as
    // it keeps the saved size, so that a large output never decodes the whole photo for nothing.
    void decodingScale_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("500, a quarter") << QSize(4200, 3150) << 500 << QSize(1050, 788);
        QTest::newRow("500, whole below twice") << QSize(1600, 1200) << 500 << QSize(1600, 1200);
        QTest::newRow("2048, half") << QSize(4200, 3150) << 2048 << QSize(2100, 1575);
        QTest::newRow("2048, half too small: whole")
            << QSize(4000, 3000) << 2048 << QSize(4000, 3000);
        QTest::newRow("800, half exactly") << QSize(1600, 1200) << 800 << QSize(800, 600);
        QTest::newRow("801, half one short") << QSize(1600, 1200) << 801 << QSize(1600, 1200);
        QTest::newRow("1024, tall, half") << QSize(3150, 4200) << 1024 << QSize(1575, 2100);
        QTest::newRow("16, an eighth with twice") << QSize(400, 300) << 16 << QSize(50, 38);
    }
    void decodingScale() {
        QFETCH(QSize, source);
        QFETCH(int, size);
        QFETCH(QSize, decoded);
        const QString path =
            Write(QString("echelle-%1x%2.jpg").arg(source.width()).arg(source.height()),
                  fixtures::MakeJpeg(source.width(), source.height(), 3));
        travail::Lecture lecture;
        lecture.but = travail::But::Reduction;
        lecture.sortie = travail::SortiePour(size, true);
        QCOMPARE(travail::LireImage(path, lecture).image.size(), decoded);
        // The saved size is the size rule's, whatever the scale.
        QSize read;
        QCOMPARE(travail::SauvegardeDuFichier(path, lecture.sortie, &read)->taille,
                 travail::TailleSauvee(source, lecture.sortie));
    }

    // A sharp edge stays sharp: the change from black to white takes at most two pixels.
    void edgesStaySharp() {
        const QImage edge = Grey(2000, 1500, [](int x, int) { return x < 1003 ? 0 : 255; });
        const QImage smooth = travail::Redimensionne(edge, travail::SortiePour(500, true));
        for (const int y : {10, 187, 360}) {
            int between = 0;
            for (int x = 0; x < smooth.width(); ++x) {
                const int v = qGreen(smooth.pixel(x, y));
                between += v > 12 && v < 243;
            }
            QVERIFY2(between <= 2, qPrintable(QString("%1 pixels in between").arg(between)));
        }
    }

    // A logo on transparent black keeps its colour to its edge, no darker: colours weighed by
    // their alpha, what is transparent around it darkens nothing; the alpha itself is filtered as a
    // grey picture is, and an opaque picture with an alpha channel gives the opaque one's pixels.
    void noDarkFringeAroundALogo_data() {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("red") << QColor(255, 0, 0);
        QTest::newRow("white") << QColor(255, 255, 255);
        QTest::newRow("teal") << QColor(0, 128, 128);
    }
    void noDarkFringeAroundALogo() {
        QFETCH(QColor, colour);
        QImage logo(200, 160, QImage::Format_RGBA8888);
        logo.fill(Qt::transparent);
        QImage alpha = Grey(200, 160, [](int, int) { return 0; });
        for (int y = 0; y < logo.height(); ++y)
            for (int x = 0; x < logo.width(); ++x)
                if ((x - 100) * (x - 100) + (y - 80) * (y - 80) < 55 * 55) {
                    logo.setPixelColor(x, y, colour);
                    alpha.setPixelColor(x, y, Qt::white);
                }
        const QSize target(37, 29);
        const QImage reduced = plateforme::ResampleLanczos3(logo, target);
        QCOMPARE(reduced.format(), QImage::Format_RGBA8888);
        const QImage reducedAlpha = plateforme::ResampleLanczos3(alpha, target);
        int edge = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const uchar* p = reduced.constScanLine(y) + x * 4;
                QCOMPARE(int(p[3]), qRed(reducedAlpha.pixel(x, y)));
                // Filtered in 8-bit premultiplied colours, a colour and its alpha each rounded
                // a sample off: made straight again, within 2 × 255 / alpha of its own.
                if (p[3] < 32)
                    continue;
                edge += p[3] < 224;
                const int tolerance = 2 * 255 / p[3] + 1;
                for (const int c : {0, 1, 2}) {
                    const int wanted = c == 0   ? colour.red()
                                       : c == 1 ? colour.green()
                                                : colour.blue();
                    // No darker; brighter by the kernel's overshoot at most, where the alpha
                    // beside the edge rang past 255 and was clamped.
                    QVERIFY2(p[c] >= wanted - tolerance && p[c] <= wanted + tolerance + 16,
                             qPrintable(QStringLiteral("(%1, %2) sample %3 is %4, alpha %5")
                                            .arg(x)
                                            .arg(y)
                                            .arg(c)
                                            .arg(p[c])
                                            .arg(p[3])));
                }
            }
        QVERIFY2(edge >= 10, qPrintable(QString::number(edge)));
        const QImage photo = fixtures::DistinctPixels(200, 160);
        QCOMPARE(
            plateforme::ResampleLanczos3(photo.convertToFormat(QImage::Format_RGBA8888), target)
                .convertToFormat(QImage::Format_RGB888),
            plateforme::ResampleLanczos3(photo, target));
    }

    // The window's save of a file's picture and the batch's file are the same bytes, and the
    // choice off still gives the one-pixel-in-N bytes.
    void windowSavesTheBatchsBytes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QImage photo = fixtures::Noise(1900, 1300);
        QTest::newRow("4:2:0") << "c420.jpg" << fixtures::MakeJpegOf(photo);
        QTest::newRow("4:2:2") << "c422.jpg" << fixtures::MakeJpegOf(photo, 3, false, QSize(2, 1));
        QTest::newRow("4:4:4") << "c444.jpg" << fixtures::MakeJpegOf(photo, 3, false, QSize(1, 1));
        QTest::newRow("progressive") << "prog.jpg" << fixtures::MakeJpegOf(photo, 3, true);
        QTest::newRow("grey") << "gris.jpg" << fixtures::MakeJpegOf(photo, 1);
        QTest::newRow("CMYK") << "cmyk.jpg" << fixtures::MakeJpeg(1240, 820, 4);
        QTest::newRow("small, not reduced by the decoder")
            << "petite.jpg" << fixtures::MakeJpegOf(fixtures::Noise(640, 480));
        QTest::newRow("enlarged") << "agrandie.jpg"
                                  << fixtures::MakeJpegOf(fixtures::Noise(350, 200));
        QTest::newRow("tall") << "haute.jpg" << fixtures::MakeJpegOf(fixtures::Noise(300, 2600));
        QTest::newRow("BMP") << "b.bmp" << bmpfixture::Bmp24(fixtures::Noise(900, 700));
        const QImage rgba = fixtures::Noise(900, 700).convertToFormat(QImage::Format_RGBA8888);
        QTest::newRow("WebP") << "w.webp" << formats::WriteWebp(rgba, true);
        QTest::newRow("HEIC") << "h.heic" << formats::WriteHeif(rgba, false, false);
        QTest::newRow("TIFF") << "t.tif" << formats::WriteTiff(rgba, "rgb");
        const QImage rgb = rgba.convertToFormat(QImage::Format_RGB888);
        QTest::newRow("PNG") << "p.png" << formats::WriteRgbPng(rgb);
        formats::Gif gif;
        gif.screen = rgb.size();
        gif.frame = rgb.rect();
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x)
                gif.indices.append(char(qGray(rgb.pixel(x, y))));
        for (int i = 0; i < 256; ++i)
            gif.colours << qRgb(i, 255 - i, i / 2);
        QTest::newRow("GIF") << "g.gif" << formats::WriteGif(gif);
    }
    void windowSavesTheBatchsBytes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = Write(name, bytes);
        const QImage shown = travail::LireImage(path).image;
        for (const int largeur : {300, 500}) {
            const travail::Sortie sortie = travail::SortiePour(largeur, true);
            QSize size;
            const std::optional<travail::Sauvegarde> batch =
                travail::SauvegardeDuFichier(path, sortie, &size);
            QVERIFY(batch);
            QCOMPARE(size, shown.size());
            QCOMPARE(batch->taille, travail::TailleSauvee(shown.size(), sortie));
            // Read ahead for this width, read at the save when the width read ahead was another,
            // and read at the save when no thread can be had.
            const travail::Sortie autre = travail::SortiePour(largeur == 500 ? 300 : 500, true);
            for (const int facon : {0, 1, 2}) {
                plateforme::SetFailingThreadsFrom(facon == 2 ? 1 : 0);
                travail::LissageFenetre lissage(path, facon == 1 ? autre : sortie, 24);
                plateforme::SetFailingThreadsFrom(0);
                const QString saved =
                    dir.filePath(QString("%1-%2-%3.jpg").arg(name).arg(largeur).arg(facon));
                QVERIFY(travail::EcrireImage(shown, saved, sortie, &lissage));
                QVERIFY2(fixtures::ReadFile(saved) == batch->octets, qPrintable(saved));
            }
            // Off, the batch still writes the exact save's bytes.
            const travail::Sortie exact = travail::SortiePour(largeur, false);
            QVERIFY(travail::SauvegardeDuFichier(path, exact, &size)->octets ==
                    travail::SauvegardeDe(shown, exact).octets);
        }
    }

    // A picture changed since it was read (turned) is saved smoothly from what is shown, with
    // or without a reading of the file, which no longer holds it.
    void aTurnedPictureIsSavedFromTheWindow() {
        const QString path =
            Write("tournee.jpg", fixtures::MakeJpegOf(fixtures::Noise(1800, 1200)));
        const QImage turned = travail::LireImage(path).image.transformed(QTransform().rotate(90));
        const travail::Sortie sortie = travail::SortiePour(500, true);
        travail::LissageFenetre lissage(path, sortie, 24);
        for (travail::LissageFenetre* fichier :
             {static_cast<travail::LissageFenetre*>(nullptr), &lissage}) {
            const QString saved = dir.filePath(QString("tournee-%1.jpg").arg(fichier != nullptr));
            QVERIFY(travail::EcrireImage(turned, saved, sortie, fichier));
            QVERIFY(fixtures::ReadFile(saved) == travail::SauvegardeDe(turned, sortie).octets);
            QCOMPARE(fixtures::JpegSize(fixtures::ReadFile(saved)), QSize(333, 500));
        }
    }

    // A file changed or replaced after it was shown (an editor, a sync client, a camera import)
    // is not what the smooth save reduces: it reduces the shown picture. The new file here has
    // the same size in bytes and in pixels, so that only its stamp tells it apart.
    void aFileChangedAfterItWasShownIsNotSaved_data() {
        QTest::addColumn<bool>("replaced");  // another file put in its place, or rewritten
        QTest::addColumn<bool>("readAhead"); // the reading ahead over before the change
        for (const bool replaced : {false, true})
            for (const bool readAhead : {false, true})
                QTest::addRow("%s, %s", replaced ? "replaced" : "rewritten",
                              readAhead ? "after the reading ahead" : "before it ends")
                    << replaced << readAhead;
    }
    void aFileChangedAfterItWasShownIsNotSaved() {
        QFETCH(bool, replaced);
        QFETCH(bool, readAhead);
        const QImage first = fixtures::Noise(1200, 900);
        QImage negated = first;
        negated.invertPixels();
        // JPEG files (read ahead at half their size) of the same byte size, the shorter one
        // padded after its end.
        QByteArray jpeg = fixtures::MakeJpegOf(first);
        QByteArray other = fixtures::MakeJpegOf(negated);
        const qsizetype size = std::max(jpeg.size(), other.size());
        jpeg.append(size - jpeg.size(), '\0');
        other.append(size - other.size(), '\0');
        const QString name =
            QStringLiteral("changee-%1-%2.jpg").arg(int(replaced)).arg(int(readAhead));
        const QString path = Write(name, jpeg);
        const travail::Sortie sortie = travail::SortiePour(300, true);
        travail::LissageFenetre lissage(path, sortie, 24);
        const QImage shown = travail::LireImage(path).image;
        if (readAhead) {
            // The save of another name waits for the reading ahead to end.
            QVERIFY(travail::EcrireImage(shown, dir.filePath("avant-" + name), sortie, &lissage));
        }
        // A moment later, so that a rewrite in place changes its time.
        QThread::msleep(20);
        if (replaced) {
            const QString beside = Write("nouvelle-" + name, other);
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(beside, path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(other), other.size());
        }
        const QString saved = dir.filePath("apres-" + name);
        QVERIFY(travail::EcrireImage(shown, saved, sortie, &lissage));
        QVERIFY(fixtures::ReadFile(saved) == travail::SauvegardeDe(shown, sortie).octets);
    }

    // The filter cut into stripes of rows on several threads gives one thread's bytes wherever
    // the stripes fall: heights no stripe divides, fewer stripes than threads, a single row or
    // column, an enlargement (the main window's widths), and threads the system refuses.
    void stripesGiveTheBytesOfOneThread_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("refusedFrom"); // the first thread creation refused, 0 for none
        QTest::newRow("landscape") << QSize(1000, 750) << QSize(333, 250) << 4 << 0;
        QTest::newRow("portrait") << QSize(601, 1203) << QSize(200, 401) << 7 << 0;
        QTest::newRow("more threads than stripes") << QSize(300, 40) << QSize(100, 13) << 16 << 0;
        QTest::newRow("one row") << QSize(500, 1) << QSize(100, 1) << 8 << 0;
        QTest::newRow("one column") << QSize(1, 500) << QSize(1, 100) << 8 << 0;
        QTest::newRow("enlarged") << QSize(200, 150) << QSize(500, 375) << 8 << 0;
        QTest::newRow("threads refused past the first")
            << QSize(1000, 750) << QSize(333, 250) << 8 << 2;
        QTest::newRow("no thread given") << QSize(1000, 750) << QSize(333, 250) << 8 << 1;
    }
    void stripesGiveTheBytesOfOneThread() {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(int, threads);
        QFETCH(int, refusedFrom);
        const QImage picture = fixtures::Noise(source.width(), source.height());
        const QImage alone = plateforme::ResampleLanczos3(picture, target, 1);
        plateforme::SetFailingThreadsFrom(refusedFrom);
        const QImage striped = plateforme::ResampleLanczos3(picture, target, threads);
        plateforme::SetFailingThreadsFrom(0);
        QCOMPARE(striped.size(), target);
        QCOMPARE(striped.format(), alone.format());
        for (int y = 0; y < target.height(); ++y)
            QVERIFY2(std::equal(alone.constScanLine(y), alone.constScanLine(y) + target.width() * 3,
                                striped.constScanLine(y)),
                     qPrintable(QStringLiteral("row %1 differs").arg(y)));
    }

    // The filter's bytes stay those its plain loops gave, summed in vector registers in another
    // order: widths whose samples no register's width divides, odd and even tap counts, bands
    // with fewer rows at a stripe's end, an enlargement, a single row or column, and alpha.
    void vectorSumsKeepTheBytes_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QByteArray>("sha1");
        QTest::newRow("a photo's ratio, odd sizes")
            << QSize(997, 743) << QSize(361, 269) << false
            << QByteArray("96ab5a7b268399df946cce54f76bae777434cc80");
        QTest::newRow("few samples") << QSize(37, 29) << QSize(13, 10) << false
                                     << QByteArray("c7b21259585b31bf581cde8e384dbffcc11c0acb");
        QTest::newRow("under half") << QSize(643, 483) << QSize(500, 375) << false
                                    << QByteArray("2f135648612a18c9f85ae61e1c7956eee6b76412");
        QTest::newRow("enlarged") << QSize(203, 151) << QSize(500, 375) << false
                                  << QByteArray("65d0fc0d9dbc9b05bfe50549005e7f49aa9cdf81");
        QTest::newRow("one row") << QSize(500, 1) << QSize(100, 1) << false
                                 << QByteArray("7212f0b2f1a359a43414b6e985cddf331c05cc7c");
        QTest::newRow("one column") << QSize(1, 500) << QSize(1, 100) << false
                                    << QByteArray("936a1b785814b7af3fcd67849080880a5c6b634e");
        QTest::newRow("alpha") << QSize(601, 403) << QSize(200, 134) << true
                               << QByteArray("f1713016201491a8eecdf29b921d09fdb1c72ece");
        QTest::newRow("alpha, enlarged") << QSize(50, 41) << QSize(123, 99) << true
                                         << QByteArray("1fe508566bd07cfe13a590f429708212f35c003f");
    }
    void vectorSumsKeepTheBytes() {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(bool, alpha);
        QFETCH(QByteArray, sha1);
        QImage picture = fixtures::Noise(source.width(), source.height());
        if (alpha) {
            // Opaque, clear and every step between, from the noise's own bytes.
            picture = picture.convertToFormat(QImage::Format_RGBA8888);
            for (int y = 0; y < picture.height(); ++y) {
                uchar* row = picture.scanLine(y);
                for (int x = 0; x < picture.width(); ++x)
                    row[4 * x + 3] = (x + y) % 5 == 0 ? 0 : (x + y) % 5 == 1 ? 255 : row[4 * x];
            }
        }
        const QImage reduced = plateforme::ResampleLanczos3(picture, target, 3);
        QCOMPARE(reduced.size(), target);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (int y = 0; y < target.height(); ++y)
            hash.addData(QByteArrayView(reduced.constScanLine(y),
                                        qsizetype(target.width()) * (alpha ? 4 : 3)));
        QCOMPARE(hash.result().toHex(), sha1);
    }

    // Rows filtered as they are decoded give the bytes of the decoded picture filtered: each
    // decoding scale, heights that end inside a band, a single row, an enlargement, CMYK, grey, a
    // file cut short (its rest grey), one thread, and threads the system refuses.
    void rowsFilteredAsDecodedKeepTheBytes_data() {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("refusedFrom"); // the first thread creation refused, 0 for none
        const QByteArray noise = fixtures::MakeJpegOf(fixtures::Noise(1203, 901));
        QTest::newRow("half") << noise << 2 << QSize(300, 225) << 4 << 0;
        QTest::newRow("whole, one thread") << noise << 1 << QSize(500, 374) << 1 << 0;
        QTest::newRow("an eighth, enlarged") << noise << 8 << QSize(400, 300) << 4 << 0;
        QTest::newRow("a height inside a band")
            << fixtures::MakeJpegOf(fixtures::Noise(333, 77)) << 1 << QSize(100, 23) << 3 << 0;
        QTest::newRow("one row") << fixtures::MakeJpegOf(fixtures::Noise(200, 1)) << 1
                                 << QSize(50, 1) << 2 << 0;
        QTest::newRow("CMYK") << fixtures::MakeJpeg(640, 480, 4) << 2 << QSize(200, 150) << 4 << 0;
        QTest::newRow("grey") << fixtures::MakeJpeg(640, 480, 1) << 2 << QSize(200, 150) << 4 << 0;
        QTest::newRow("cut short")
            << noise.left(noise.size() / 2) << 2 << QSize(300, 225) << 4 << 0;
        QTest::newRow("no thread given") << noise << 2 << QSize(300, 225) << 4 << 1;
    }
    void rowsFilteredAsDecodedKeepTheBytes() {
        QFETCH(QByteArray, jpeg);
        QFETCH(int, scale);
        QFETCH(QSize, target);
        QFETCH(int, threads);
        QFETCH(int, refusedFrom);
        const auto open = [&] {
            return plateforme::OpenJpeg(plateforme::ByteSource(jpeg), plateforme::DecodeOptions{});
        };
        const QImage whole =
            plateforme::ResampleLanczos3(open()->Decode(scale, nullptr), target, threads);
        plateforme::SetFailingThreadsFrom(refusedFrom);
        const QImage streamed = open()->DecodeFiltered(scale, target, threads, nullptr);
        plateforme::SetFailingThreadsFrom(0);
        QCOMPARE(streamed.format(), whole.format());
        QCOMPARE(streamed.size(), target);
        QVERIFY(streamed == whole);
    }

    // A reading stopped while its rows are being filtered ends at once, the filter's thread with
    // it.
    void aReadingStoppedWhileFilteredEnds() {
        const QString path = Write("grande.jpg", fixtures::MakeJpegOf(fixtures::Noise(2000, 1500)));
        std::atomic<bool> cancel{false};
        std::atomic<int> reads{0};
        // Past the header, a few windows into the pixels.
        plateforme::SetReadHook([&](const QString&, qint64, qint64) {
            if (++reads == 3)
                cancel = true;
        });
        const plateforme::FileReader file(path);
        const auto decoder =
            plateforme::OpenJpeg(plateforme::ByteSource(file), plateforme::DecodeOptions{});
        QVERIFY_THROWS_EXCEPTION(plateforme::EAbandoned,
                                 decoder->DecodeFiltered(1, QSize(500, 375), 4, &cancel));
        plateforme::SetReadHook({});
        QVERIFY(reads >= 3);
    }

    // A JPEG file coded in stripes of rows on several threads is byte for byte the file coded
    // on one: stripes that end inside a row of blocks or on one, widths and heights that leave
    // dummy blocks at the edges, qualities, an EXIF block, and threads the system refuses.
    void jpegStripesGiveTheBytesOfOneThread_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("exif");
        QTest::addColumn<int>("refusedFrom");
        QTest::newRow("two stripes exactly") << QSize(640, 512) << 85 << false << 0;
        QTest::newRow("a last stripe of one row") << QSize(640, 513) << 85 << false << 0;
        QTest::newRow("odd sides, dummy blocks") << QSize(1001, 777) << 85 << false << 0;
        QTest::newRow("portrait, quality 50") << QSize(517, 1203) << 50 << false << 0;
        QTest::newRow("quality 100, with EXIF") << QSize(800, 600) << 100 << true << 0;
        QTest::newRow("one pixel wide") << QSize(1, 900) << 85 << false << 0;
        QTest::newRow("no thread given") << QSize(1001, 777) << 85 << false << 1;
    }
    void jpegStripesGiveTheBytesOfOneThread() {
        QFETCH(QSize, size);
        QFETCH(int, quality);
        QFETCH(bool, exif);
        QFETCH(int, refusedFrom);
        const QImage picture = fixtures::Noise(size.width(), size.height());
        plateforme::EncodeOptions options{quality};
        if (exif)
            options.exif = QByteArray("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
        const QByteArray alone = plateforme::EncodeJpeg(picture, options);
        options.threads = 6;
        plateforme::SetFailingThreadsFrom(refusedFrom);
        const QByteArray striped = plateforme::EncodeJpeg(picture, options);
        plateforme::SetFailingThreadsFrom(0);
        QCOMPARE(striped.size(), alone.size());
        QVERIFY(striped == alone);
    }

    // A file saved on several threads (the filter's stripes, the encoders' own threads) is the
    // file saved on one, in every output format.
    void threadsLeaveTheSavedBytes_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("JPEG") << int(travail::FormatSortie::Jpeg);
        QTest::newRow("PNG") << int(travail::FormatSortie::Png);
        QTest::newRow("WebP") << int(travail::FormatSortie::Webp);
        QTest::newRow("AVIF") << int(travail::FormatSortie::Avif);
    }
    void threadsLeaveTheSavedBytes() {
        QFETCH(int, format);
        const QString path = Write("bruit.jpg", fixtures::MakeJpegOf(fixtures::Noise(1300, 900)));
        travail::Sortie sortie = travail::SortiePour(600, true, 85);
        sortie.format = travail::FormatSortie(format);
        QSize size;
        const auto alone = travail::SauvegardeDuFichier(path, sortie, &size, {}, 24, 1);
        const auto threaded = travail::SauvegardeDuFichier(path, sortie, &size, {}, 24, 8);
        QVERIFY(alone && threaded);
        QCOMPARE(threaded->taille, QSize(600, 415));
        QVERIFY(threaded->octets == alone->octets);
    }
};

QTEST_MAIN(TestLisse)
#include "tst_lisse.moc"
