#include "coeur/Travail.h"
#include "fixtures.h"
#include "plateforme/Errors.h"
#include "plateforme/Jpeg.h"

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
        const travail::Sortie sortie{target};
        if (travail::IndexLargeur(target) >= 0 &&
            travail::LargeurCible(source.width(), target) == target) {
            const QImage picture = fixtures::DistinctPixels(source.width(), source.height());
            QCOMPARE(travail::Redimensionne(picture, sortie).size(), result);
            QCOMPARE(travail::JpegReduit(picture, sortie).taille, result);
        }
    }

    void nothingToReduceIsRefused() {
        for (const QImage& empty : {QImage(), QImage(0, 0, QImage::Format_RGB888)}) {
            try {
                travail::JpegReduit(empty, travail::Sortie{300});
                QFAIL("an empty picture was saved");
            } catch (const plateforme::EInvalidGraphic& e) {
                QCOMPARE(e.Message(), QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
            }
        }
    }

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
        QCOMPARE(plateforme::EPictureTooLarge(60000, 60000, 250'000'000).Message(),
                 QStringLiteral("Image trop grande : 60000 × 60000 pixels (au plus 250 millions de "
                                "pixels)"));
    }
};

QTEST_GUILESS_MAIN(TestTravail)
#include "tst_travail.moc"
