#include "coeur/Travail.h"
#include "fixtures.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"

#include <QTemporaryDir>
#include <QtTest>

// The picture job without any window: extension rule, resize, target rule and the texts of errors
// (file writing is in tst_limites).
class TestTravail : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }

private slots:
    // The extension runs from the last dot to the end, dot included, but counts only if that dot
    // comes after the last slash, backslash or colon. So "a.bmp:photo" has none, although it
    // contains ".bmp".
    void extension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::newRow("lower-cased") << "/a/photo.BMP"
                                     << ".bmp";
        QTest::newRow("last dot") << "x.tar.JPeg"
                                  << ".jpeg";
        QTest::newRow("dot in a folder only") << "/a.bmp/photo"
                                              << "";
        QTest::newRow("backslash separates") << "a.bmp\\photo"
                                             << "";
        QTest::newRow("colon separates") << "a.bmp:photo"
                                         << "";
        QTest::newRow("dot alone") << "photo."
                                   << ".";
        // Only ASCII letters are lower-cased: B and M change, É stays. A locale-aware or full
        // Unicode lower-casing would break this row.
        QTest::newRow("non-ASCII letters kept") << "p.BMÉ"
                                                << ".bmÉ";
    }
    void extension() {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(travail::Extension(path), extension);
    }

    void resize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("target");
        QTest::addColumn<QSize>("result");
        QTest::newRow("4:3") << QSize(1600, 1200) << 500 << QSize(500, 375);
        QTest::newRow("3:4") << QSize(1200, 1600) << 500 << QSize(375, 500);
        QTest::newRow("square") << QSize(400, 400) << 300 << QSize(300, 300);
        QTest::newRow("62.5 to even") << QSize(1000, 125) << 500 << QSize(500, 62);
        QTest::newRow("37.5 to even") << QSize(1000, 125) << 300 << QSize(300, 38);
        QTest::newRow("enlarged") << QSize(350, 200) << 500 << QSize(500, 286);
        QTest::newRow("target bounds the larger side") << QSize(200, 400) << 200 << QSize(100, 200);
        QTest::newRow("extended precision: 2.5000…01 is 3")
            << QSize(1000, 5) << 500 << QSize(500, 3);
        QTest::newRow("height raised to 1") << QSize(1000, 1) << 300 << QSize(300, 1);
        // Raised to one pixel, the width leaves the target bounding the height.
        QTest::newRow("width raised to 1") << QSize(1, 1000) << 1 << QSize(1, 1);
        QTest::newRow("2 × 60000 at its own width") << QSize(2, 60000) << 2 << QSize(1, 2);
        QTest::newRow("1 × 65501 at its own width") << QSize(1, 65501) << 1 << QSize(1, 1);
    }
    void resize() {
        QFETCH(QSize, source);
        QFETCH(int, target);
        QFETCH(QSize, result);
        QCOMPARE(travail::TailleReduite(source, target), result);
        // The save's stretch gives that size wherever the target rule picks that target.
        const travail::Sortie sortie = travail::SortiePour(target);
        if (travail::IndexLargeur(target) >= 0 &&
            travail::LargeurCible(source.width(), target) == target) {
            const QImage picture = fixtures::DistinctPixels(source.width(), source.height());
            QCOMPARE(travail::Redimensionne(picture, sortie).size(), result);
            QCOMPARE(travail::SauvegardeDe(picture, sortie).taille, result);
        }
    }

    // The saved size for every kind of size: the main window's three keep their rule
    // (enlargement included), every other size bounds the larger side and never enlarges.
    void savedSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("saved");
        QTest::newRow("500 enlarges") << QSize(350, 200) << 500 << QSize(500, 286);
        QTest::newRow("500, 300 wide keeps its width") << QSize(300, 120) << 500 << QSize(300, 120);
        QTest::newRow("400, tall") << QSize(1200, 1600) << 400 << QSize(300, 400);
        QTest::newRow("1024, exactly at the size") << QSize(1024, 768) << 1024 << QSize(1024, 768);
        QTest::newRow("1024, one pixel over") << QSize(1025, 768) << 1024 << QSize(1024, 767);
        QTest::newRow("1024, tall, exactly") << QSize(768, 1024) << 1024 << QSize(768, 1024);
        QTest::newRow("1024, tall, one over") << QSize(768, 1025) << 1024 << QSize(767, 1024);
        QTest::newRow("800, smaller: never enlarged") << QSize(350, 200) << 800 << QSize(350, 200);
        QTest::newRow("800, 300 wide but taller") << QSize(300, 1200) << 800 << QSize(200, 800);
        QTest::newRow("2048, 24 MP") << QSize(5656, 4242) << 2048 << QSize(2048, 1536);
        QTest::newRow("16, one over") << QSize(17, 17) << 16 << QSize(16, 16);
        QTest::newRow("16, exactly") << QSize(16, 9) << 16 << QSize(16, 9);
        QTest::newRow("16, a long row") << QSize(4000, 3) << 16 << QSize(16, 1);
        QTest::newRow("8192, exactly") << QSize(8192, 8192) << 8192 << QSize(8192, 8192);
        QTest::newRow("8192, one over") << QSize(8193, 100) << 8192 << QSize(8192, 100);
        QTest::newRow("350, not one of the three") << QSize(400, 300) << 350 << QSize(350, 262);
        // The larger side is the size asked, exactly, where rounding the width first would
        // leave it a pixel off (1601, 2047, 1599).
        QTest::newRow("1600, tall 2560 × 3837") << QSize(2560, 3837) << 1600 << QSize(1068, 1600);
        QTest::newRow("2048, tall 2560 × 3837") << QSize(2560, 3837) << 2048 << QSize(1366, 2048);
        QTest::newRow("1600, wide 3837 × 2560") << QSize(3837, 2560) << 1600 << QSize(1600, 1068);
        QTest::newRow("1600, tall 1298 × 2304") << QSize(1298, 2304) << 1600 << QSize(901, 1600);
        QTest::newRow("16, a tall column") << QSize(3, 4000) << 16 << QSize(1, 16);
    }
    void savedSize() {
        QFETCH(QSize, source);
        QFETCH(int, size);
        QFETCH(QSize, saved);
        for (const bool lisse : {false, true}) {
            const travail::Sortie sortie = travail::SortiePour(size, lisse);
            QCOMPARE(travail::TailleSauvee(source, sortie), saved);
            // The reduction gives that size, smooth or not, and a picture kept at its own size
            // keeps its very pixels.
            if (qint64(source.width()) * source.height() > 4'000'000)
                continue;
            const QImage picture = fixtures::DistinctPixels(source.width(), source.height());
            const QImage reduced = travail::Redimensionne(picture, sortie);
            QCOMPARE(reduced.size(), saved);
            if (saved == source)
                QVERIFY(reduced.convertToFormat(QImage::Format_RGB888) == picture);
        }
    }

    // A weight bound: the highest quality whose file fits, never above the one asked for; when
    // even the lowest is too heavy, that file, told as such.
    void weightBound_data() {
        QTest::addColumn<int>("qualite");
        QTest::addColumn<int>("poidsKo");
        QTest::addColumn<bool>("atteint"); // within reach at some quality
        QTest::newRow("fits at the quality asked") << 50 << 1000 << true;
        QTest::newRow("fits lower") << 90 << 40 << true;
        QTest::newRow("just above the lowest") << 75 << 12 << true;
        QTest::newRow("too heavy even at 1") << 60 << 1 << false;
        QTest::newRow("quality 1 asked, too heavy") << 1 << 1 << false;
    }
    void weightBound() {
        QFETCH(int, qualite);
        QFETCH(int, poidsKo);
        QFETCH(bool, atteint);
        const QImage picture = fixtures::Noise(400, 300);
        const travail::Sortie sortie = travail::SortiePour(500, false, qualite, poidsKo);
        const travail::Sauvegarde fichier = travail::SauvegardeDe(picture, sortie);
        const qint64 limite = qint64(poidsKo) * travail::kOctetsParKo;
        const auto at = [&](int q) {
            return travail::SauvegardeDe(picture, travail::SortiePour(500, false, q)).octets;
        };
        // The very bytes of the core function at the quality chosen.
        QVERIFY(fichier.octets == at(fichier.qualite));
        QCOMPARE_LE(fichier.qualite, qualite);
        QCOMPARE(at(1).size() <= limite, atteint);
        if (!atteint) {
            QVERIFY(fichier.tropLourde);
            QCOMPARE(fichier.qualite, 1);
            return;
        }
        QVERIFY(!fichier.tropLourde);
        QCOMPARE_LE(fichier.octets.size(), limite);
        // The next quality up would not fit, or is above the one asked for.
        QVERIFY(fichier.qualite == qualite || at(fichier.qualite + 1).size() > limite);
    }

    // The weight search over a table of weights (a byte per 100 of quality, with a bump where
    // the file is heavier): the highest quality that fits, also past a bump that leads the
    // bisection below it, as a palette picture's file does, and never above the one asked for.
    void weightSearchOverABump_data() {
        QTest::addColumn<int>("qualite");
        QTest::addColumn<int>("bumpFrom");
        QTest::addColumn<int>("bumpTo");
        QTest::addColumn<int>("chosen");
        QTest::newRow("growing with the quality") << 92 << 0 << -1 << 70;
        // The bisection alone stops at 66.
        QTest::newRow("a bump above the bisection's answer") << 92 << 67 << 69 << 70;
        QTest::newRow("past the bump, above the quality asked") << 69 << 67 << 69 << 66;
    }
    void weightSearchOverABump() {
        QFETCH(int, qualite);
        QFETCH(int, bumpFrom);
        QFETCH(int, bumpTo);
        QFETCH(int, chosen);
        const auto file = [&](int q) {
            return QByteArray(q >= bumpFrom && q <= bumpTo ? 9000 : q * 100, char(q));
        };
        const travail::Sortie sortie = travail::SortiePour(1024, false, qualite, 7);
        const travail::Sauvegarde fichier =
            travail::ChoisirQualite(file, QSize(8, 8), sortie, true);
        QCOMPARE(fichier.qualite, chosen);
        QVERIFY(fichier.octets == file(chosen));
        QVERIFY(!fichier.tropLourde);
    }

    void nothingToReduceIsRefused() {
        for (const QImage& empty : {QImage(), QImage(0, 0, QImage::Format_RGB888)}) {
            try {
                travail::SauvegardeDe(empty, travail::SortiePour(300));
                QFAIL("an empty picture was saved");
            } catch (const plateforme::EInvalidGraphic& e) {
                QCOMPARE(e.Message(), QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
            }
        }
    }

    // The limit is inclusive: up to 300 pixels wide a picture keeps its own width as target,
    // whatever the option; from 301 the option wins.
    void targetRule_data() {
        QTest::addColumn<int>("pictureWidth");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("target");
        QTest::newRow("300 wide keeps its width") << 300 << 500 << 300;
        QTest::newRow("301 wide takes the option") << 301 << 400 << 400;
        QTest::newRow("narrow") << 1 << 300 << 1;
    }
    void targetRule() {
        QFETCH(int, pictureWidth);
        QFETCH(int, option);
        QFETCH(int, target);
        QCOMPARE(travail::LargeurCible(pictureWidth, option), target);
    }

    // A full stop is added when the last character's code is above that of the full stop itself.
    // Digits, the colon and accented letters are above it; the exclamation mark, closing
    // parenthesis and comma are below, so those texts stay unchanged. An empty message has no last
    // character and stays empty.
    void errorBoxText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << "abc"
                                << "abc.";
        QTest::newRow("digit") << "Erreur JPEG #42"
                               << "Erreur JPEG #42.";
        QTest::newRow("colon") << "x:"
                               << "x:.";
        QTest::newRow("accented letter") << "déjà"
                                         << "déjà.";
        QTest::newRow("full stop") << "fin."
                                   << "fin.";
        QTest::newRow("exclamation") << "oh!"
                                     << "oh!";
        QTest::newRow("parenthesis") << "(a)"
                                     << "(a)";
        QTest::newRow("comma is below the full stop") << "a,"
                                                      << "a,";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorBoxText() {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(plateforme::ErrorBoxText(message), text);
    }

    void pictureTooLargeNamesTheBound() {
        // The bound is passed in pixels and shown in millions. The product of these sides, 3.6
        // billion, does not fit in a 32-bit int, but the text gives only the sides.
        QCOMPARE(plateforme::EPictureTooLarge(60000, 60000, 250'000'000).Message(),
                 QStringLiteral("Image trop grande : 60000 × 60000 pixels (au plus 250 millions de "
                                "pixels)"));
    }
};

// The guiless main creates a QCoreApplication, which is enough since QImage needs no display. The
// class is declared in a source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestTravail)
#include "tst_travail.moc"
