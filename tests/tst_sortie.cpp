#include "bmpwriter.h"
#include "coeur/Ecriture.h"
#include "coeur/Lot.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(travail::FormatSortie)

namespace {

// Smooth enough that every lossy format at a high quality keeps it closely.
QImage Gradient(int width, int height) {
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return picture;
}

// The mean difference of a sample between two pictures of one size, in 24-bit colour.
double MeanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(x.constScanLine(row)[i] - y.constScanLine(row)[i]);
    return double(sum) / (qint64(x.width()) * x.height() * 3);
}

travail::Sortie En(travail::FormatSortie format, int largeur, int qualite = 90) {
    travail::Sortie sortie = travail::SortiePour(largeur, false, qualite);
    sortie.format = format;
    return sortie;
}

} // namespace

// The output formats: each written from each kind of input, read back, and bounded.
class TestSortie : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Each format from each kind of input: the file is of the format asked (or, under origine,
    // the one its input's row names), under its extension, of the saved size, and its pixels
    // those of the reduction, exactly for PNG, closely for the lossy formats.
    void eachFormatFromEachInput_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<travail::FormatSortie>("asked");
        QTest::addColumn<travail::FormatSortie>("written");
        const QImage rgba = Gradient(96, 64);
        const QImage rgb = rgba.convertToFormat(QImage::Format_RGB888);
        formats::Gif gif;
        gif.screen = rgb.size();
        gif.frame = rgb.rect();
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x)
                gif.indices.append(char(x * 255 / rgb.width()));
        for (int i = 0; i < 256; ++i)
            gif.colours << qRgb(i, 255 - i, 128);
        using F = travail::FormatSortie;
        const struct {
            const char* name;
            QByteArray bytes;
            F origine;
        } inputs[] = {
            {"p.jpg", fixtures::MakeJpegOf(rgb), F::Jpeg},
            {"p.png", formats::WriteRgbPng(rgb), F::Png},
            {"p.webp", formats::WriteWebp(rgba, false), F::Webp},
            {"p.avif", formats::WriteHeif(rgba, true, false), F::Avif},
            {"p.heic", formats::WriteHeif(rgba, false, false), F::Jpeg},
            {"p.tif", formats::WriteTiff(rgba, "rgb"), F::Jpeg},
            {"p.gif", formats::WriteGif(gif), F::Png},
            {"p.bmp", bmpfixture::Bmp24(rgb), F::Png},
        };
        for (const auto& input : inputs) {
            for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
                QTest::addRow("%s to %s", input.name, qPrintable(ecrivain.mot))
                    << QString(input.name) << input.bytes << ecrivain.format << ecrivain.format;
            QTest::addRow("%s to origine", input.name)
                << QString(input.name) << input.bytes << F::Origine << input.origine;
        }
    }
    void eachFormatFromEachInput() {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        QFETCH(travail::FormatSortie, asked);
        QFETCH(travail::FormatSortie, written);
        if (input.isEmpty())
            QSKIP("no encoder for this input's format");
        const QTemporaryDir into;
        const QString source = fixtures::WriteIn(into.path(), name, input);
        const lot::Resultat r = lot::ReduireFichier(source, En(asked, 48), QString());
        QVERIFY2(r.reussi, qPrintable(r.raison));
        const travail::Ecrivain& ecrivain = travail::EcrivainDe(written);
        QVERIFY2(r.sortie.endsWith("p_48" + ecrivain.extension), qPrintable(r.sortie));
        QCOMPARE(travail::FormatDuFichier(r.sortie).nom, ecrivain.nom);
        QCOMPARE(r.tailleSortie, QSize(48, 32));
        const std::optional<travail::ImageLue> back = fixtures::Read(r.sortie);
        QVERIFY(back);
        QCOMPARE(back->image.size(), QSize(48, 32));
        const std::optional<travail::ImageLue> original = fixtures::Read(source);
        QVERIFY(original);
        const QImage reduced = travail::Redimensionne(original->image, En(written, 48));
        const double difference = MeanDifference(back->image, reduced);
        if (ecrivain.avecPerte)
            QVERIFY2(difference < 4, qPrintable(QString::number(difference)));
        else
            QCOMPARE(difference, 0.0);
    }

    // Under a weight bound each lossy format keeps the highest quality whose file fits, and a
    // bound out of reach is told; a lossless one is encoded once, told when too heavy.
    void weightBoundPerFormat_data() {
        QTest::addColumn<travail::FormatSortie>("format");
        for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
            QTest::addRow("%s", qPrintable(ecrivain.mot)) << ecrivain.format;
    }
    void weightBoundPerFormat() {
        QFETCH(travail::FormatSortie, format);
        const QImage picture = fixtures::Noise(160, 120);
        const auto poids = [&](int qualite) {
            return travail::Encode(picture, En(format, 160, qualite)).octets.size();
        };
        const qint64 haute = poids(90);
        const qint64 basse = poids(1);
        travail::Sortie sortie = En(format, 160);
        if (!travail::EcrivainDe(format).avecPerte) {
            QCOMPARE(basse, haute);
            sortie.poidsKo = int(haute / travail::kOctetsParKo);
            const travail::Sauvegarde lourde = travail::Encode(picture, sortie);
            QVERIFY(lourde.tropLourde);
            QCOMPARE(lourde.octets.size(), haute);
            return;
        }
        QCOMPARE_LT(basse, haute);
        sortie.poidsKo = int((basse + haute) / 2 / travail::kOctetsParKo);
        const travail::Sauvegarde tient = travail::Encode(picture, sortie);
        QVERIFY(!tient.tropLourde);
        QCOMPARE_LE(tient.octets.size(), qint64(sortie.poidsKo) * travail::kOctetsParKo);
        QCOMPARE_LT(tient.qualite, 90);
        QCOMPARE_GT(poids(tient.qualite + 1), qint64(sortie.poidsKo) * travail::kOctetsParKo);
        QCOMPARE(tient.octets.size(), poids(tient.qualite));
        sortie.poidsKo = 1;
        if (basse > travail::kOctetsParKo) {
            const travail::Sauvegarde trop = travail::Encode(picture, sortie);
            QVERIFY(trop.tropLourde);
            QCOMPARE(trop.qualite, 1);
        }
    }

    // The reading refuses a size the format cannot hold from the header, before it asks for the
    // memory of the decoding; the same picture in a format that holds it is read.
    void tooLongForTheFormatIsRefusedUnread() {
        const QString source = fixtures::WriteIn(dir.path(), "bande.png",
                                                 formats::WriteRgbPng(fixtures::Noise(20000, 2)));
        travail::Lecture lecture;
        lecture.but = travail::But::Reduction;
        lecture.sortie = En(travail::FormatSortie::Webp, 500);
        lecture.sortie.regle = travail::Regle::PlusGrandCote;
        lecture.sortie.largeur = 20000;
        bool reserve = false;
        lecture.reserver = [&](qint64) { reserve = true; };
        QVERIFY_THROWS_EXCEPTION(plateforme::ESideTooLong, travail::LireImage(source, lecture));
        QVERIFY(!reserve);
        lecture.sortie.format = travail::FormatSortie::Png;
        QCOMPARE(travail::LireImage(source, lecture).image.size(), QSize(20000, 2));
        QVERIFY(reserve);
    }

    // Under origine a weight bound reaches a lossless output too: encoded once, no quality
    // told, its weight said.
    void losslessOriginalOverTheWeight() {
        const QString source = fixtures::WriteIn(dir.path(), "lourde.png",
                                                 formats::WriteRgbPng(fixtures::Noise(90, 60)));
        travail::Sortie sortie = En(travail::FormatSortie::Origine, 64);
        sortie.poidsKo = 1;
        const lot::Resultat r = lot::ReduireFichier(source, sortie, QString());
        QVERIFY2(r.reussi, qPrintable(r.raison));
        QVERIFY(r.sortie.endsWith("lourde_64.png"));
        QVERIFY(r.tropLourde);
        QCOMPARE(r.qualite, 0);
        QCOMPARE(
            lot::Remarques(r, sortie),
            QStringList{QStringLiteral("en format sans perte, l'image pèse %1 Ko, plus que les "
                                       "1 Ko demandés ; enregistrée ainsi")
                            .arg(r.octets / 1000)});
    }

    // Each format's longest side is the library's own: a picture that long is written and read
    // back, one pixel more is refused with the reason, before anything is encoded.
    void longestSide_data() {
        QTest::addColumn<travail::FormatSortie>("format");
        QTest::addColumn<plateforme::Encoder>("encoder");
        QTest::newRow("webp") << travail::FormatSortie::Webp
                              << plateforme::Encoder(plateforme::EncodeWebp);
        QTest::newRow("avif") << travail::FormatSortie::Avif
                              << plateforme::Encoder(plateforme::EncodeAvif);
    }
    void longestSide() {
        QFETCH(travail::FormatSortie, format);
        QFETCH(plateforme::Encoder, encoder);
        const travail::Ecrivain& ecrivain = travail::EcrivainDe(format);
        const int cote = ecrivain.coteMaximal;
        const QByteArray bytes = encoder(fixtures::Noise(cote, 2), {50});
        const QImage back = fixtures::ReadPicture("long" + ecrivain.extension, bytes);
        QCOMPARE(back.size(), QSize(cote, 2));
        for (const QSize trop : {QSize(cote + 1, 2), QSize(2, cote + 1)}) {
            QVERIFY_THROWS_EXCEPTION(plateforme::ESideTooLong,
                                     travail::VerifierTaille(trop, En(format, 500)));
            try {
                encoder(QImage(trop, QImage::Format_RGB888), {50});
                QFAIL("encoded past the format's side");
            } catch (const plateforme::ESideTooLong& e) {
                QVERIFY2(e.Message().contains(ecrivain.nom) &&
                             e.Message().contains(QString::number(cote)),
                         qPrintable(e.Message()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSortie)
#include "tst_sortie.moc"
