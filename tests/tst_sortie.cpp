#include "bmpwriter.h"
#include "coeur/Ecriture.h"
#include "coeur/Lot.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/pixels/OnWhite.h"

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

// A row for each output format, in a column "format".
void RowPerFormat() {
    QTest::addColumn<travail::FormatSortie>("format");
    for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
        QTest::addRow("%s", qPrintable(ecrivain.mot)) << ecrivain.format;
}

// A logo on transparency in four colours, few enough for a palette: transparent around, a red
// square, a blue one half covered (opaque where the format has no partial transparency), a
// green band.
QImage Logo(bool half = true) {
    QImage picture(96, 64, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            if (x >= 16 && x < 48 && y >= 16 && y < 48)
                picture.setPixelColor(x, y, QColor(255, 0, 0));
            else if (x >= 56 && x < 88 && y >= 8 && y < 56)
                picture.setPixelColor(x, y, QColor(0, 0, 255, half ? 128 : 255));
            else if (y >= 56 && x < 48)
                picture.setPixelColor(x, y, QColor(0, 160, 0));
        }
    return picture;
}

// The logo as palette indices, each colour's index its place in `colours`.
QByteArray Indices(const QImage& logo, const QList<QRgb>& colours) {
    QByteArray indices;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            indices.append(char(colours.indexOf(logo.pixelColor(x, y).rgba())));
    return indices;
}

const QList<QRgb> kLogoColours = {qRgba(0, 0, 0, 0), qRgb(255, 0, 0), qRgba(0, 0, 255, 128),
                                  qRgb(0, 160, 0)};

// How far two RGBA pictures of one size are apart: the mean difference of alpha, and of the
// colours as they show (weighed by the larger alpha: a transparent pixel's colour is none).
struct Ecart {
    double alpha = 0;
    double couleur = 0;
};
Ecart EcartRgba(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    Ecart ecart;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const uchar* p = x.constScanLine(row) + col * 4;
            const uchar* q = y.constScanLine(row) + col * 4;
            ecart.alpha += std::abs(p[3] - q[3]);
            const double poids = std::max(p[3], q[3]) / 255.0;
            for (int c = 0; c < 3; ++c)
                ecart.couleur += poids * std::abs(p[c] - q[c]) / 3;
        }
    const double pixels = double(x.width()) * x.height();
    ecart.alpha /= pixels;
    ecart.couleur /= pixels;
    return ecart;
}

QImage SurBlanc(const QImage& rgba) {
    QImage out(rgba.size(), QImage::Format_RGB888);
    const QImage in = rgba.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < in.height(); ++y)
        plateforme::RgbaRowOnWhite(in.constScanLine(y), in.width(), out.scanLine(y));
    return out;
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

    // Transparency from each kind of input that has it: kept by PNG (exactly, from a lossless
    // input), WebP and AVIF, read back by our reader and for PNG by Qt's own; on white in JPEG.
    // Smooth or not, the edges of the half-covered square keep their colour.
    void transparencyKeptWhereTheFormatHasIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QImage>("original");
        // The saved pixels are exactly those of the original reduced, where the output is
        // lossless.
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<travail::FormatSortie>("format");
        QTest::addColumn<bool>("lisse");
        const QImage logo = Logo();
        const formats::Png rgba = formats::PngOf(logo, true);
        formats::Png palette = rgba;
        palette.colourType = 3; // a palette
        palette.rows = Indices(logo, kLogoColours);
        for (const QRgb c : kLogoColours) {
            palette.palette << qRgb(qRed(c), qGreen(c), qBlue(c));
            palette.paletteAlphas.append(char(qAlpha(c)));
        }
        const QImage opaqueRing = Logo(false);
        QList<QRgb> gifColours = kLogoColours;
        gifColours[2] = qRgb(0, 0, 255);
        formats::Gif gif;
        gif.screen = logo.size();
        gif.frame = logo.rect();
        gif.indices = Indices(opaqueRing, gifColours);
        gif.colours = gifColours;
        gif.transparent = 0;
        const struct {
            const char* name;
            QByteArray bytes;
            QImage original;
            bool lossless;
            // Decoded reduced for a smooth reduction, so filtered from other pixels.
            bool halved;
        } inputs[] = {
            {"png rgba", formats::WritePng(rgba), logo, true, false},
            {"png palette", formats::WritePng(palette), logo, true, false},
            {"gif", formats::WriteGif(gif), opaqueRing, true, false},
            {"webp", formats::WriteWebp(logo, true), logo, true, true},
            {"avif", formats::WriteHeif(logo, true, true), logo, false, false},
            {"tiff", formats::WriteTiff(logo, "rgba"), logo, true, false},
            {"tiff tiled", formats::WriteTiff(logo, "tiledrgba"), logo, true, false},
        };
        const QMap<QString, QString> extensions{
            {"png rgba", "png"}, {"png palette", "png"}, {"gif", "gif"},       {"webp", "webp"},
            {"avif", "avif"},    {"tiff", "tif"},        {"tiff tiled", "tif"}};
        for (const auto& input : inputs)
            for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
                for (const bool lisse : {false, true})
                    QTest::addRow("%s to %s%s", input.name, qPrintable(ecrivain.mot),
                                  lisse ? ", smooth" : "")
                        << "logo." + extensions[input.name] << input.bytes << input.original
                        << (input.lossless && !(lisse && input.halved)) << ecrivain.format << lisse;
    }
    void transparencyKeptWhereTheFormatHasIt() {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        QFETCH(QImage, original);
        QFETCH(bool, lossless);
        QFETCH(travail::FormatSortie, format);
        QFETCH(bool, lisse);
        if (input.isEmpty())
            QSKIP("no encoder for this input's format");
        const QTemporaryDir into;
        const QString source = fixtures::WriteIn(into.path(), name, input);
        travail::Sortie sortie = En(format, 48);
        sortie.lisse = lisse;
        const lot::Resultat r = lot::ReduireFichier(source, sortie, QString());
        QVERIFY2(r.reussi, qPrintable(r.raison));
        const travail::Ecrivain& ecrivain = travail::EcrivainDe(format);
        const QByteArray written = fixtures::ReadFile(r.sortie);
        const auto decoder = fixtures::OpenDecoder(ecrivain.nom, written, 24, true);
        QCOMPARE(decoder->HasAlpha(), ecrivain.transparence);
        const QImage back = decoder->Decode(1, nullptr);
        QCOMPARE(back.size(), QSize(48, 32));
        const QImage reduced = travail::Redimensionne(original, sortie);
        if (!ecrivain.transparence) {
            QVERIFY(!back.hasAlphaChannel());
            // On black, or with the colours' edges darkened, it would be far more.
            const double difference = MeanDifference(back, SurBlanc(reduced));
            QVERIFY2(difference < 8, qPrintable(QString::number(difference)));
            return;
        }
        const Ecart ecart = EcartRgba(back, reduced);
        if (lossless && !ecrivain.avecPerte) {
            QCOMPARE(ecart.alpha, 0.0);
            QCOMPARE(ecart.couleur, 0.0);
            // Another reader sees the same transparency.
            const QImage qt = QImage::fromData(written, "PNG");
            QVERIFY(qt.hasAlphaChannel());
            QCOMPARE(EcartRgba(qt, back).alpha, 0.0);
            QCOMPARE(EcartRgba(qt, back).couleur, 0.0);
        } else {
            QVERIFY2(
                ecart.alpha < 4 && ecart.couleur < 6,
                qPrintable(
                    QStringLiteral("alpha %1, colour %2").arg(ecart.alpha).arg(ecart.couleur)));
        }
    }

    // An animation gives its first frame, and its line says so, on the command line as in the
    // batch window; a still picture, or an animation of one frame, says nothing.
    void anAnimationGivesItsFirstFrame_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("animated");
        QImage red(96, 64, QImage::Format_RGBA8888);
        red.fill(QColor(255, 0, 0));
        QImage blue = red;
        blue.fill(QColor(0, 0, 255));
        formats::Gif gif;
        gif.screen = red.size();
        gif.frame = red.rect();
        gif.indices = QByteArray(96 * 64, '\0');
        gif.colours = {qRgb(255, 0, 0), qRgb(0, 0, 255)};
        QTest::newRow("gif") << "a.gif" << formats::WriteGif(gif) << false;
        gif.next = QByteArray(96 * 64, '\1');
        QTest::newRow("gif, two pictures") << "a.gif" << formats::WriteGif(gif) << true;
        QTest::newRow("webp") << "a.webp" << formats::WriteWebp(red, true) << false;
        QTest::newRow("webp, one frame")
            << "a.webp" << formats::WriteWebpAnimation(red.size(), {{QPoint(0, 0), red}}) << false;
        QTest::newRow("webp, two frames")
            << "a.webp"
            << formats::WriteWebpAnimation(red.size(), {{QPoint(0, 0), red}, {QPoint(0, 0), blue}})
            << true;
    }
    void anAnimationGivesItsFirstFrame() {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        QFETCH(bool, animated);
        const QTemporaryDir into;
        const QString source = fixtures::WriteIn(into.path(), name, input);
        const travail::Sortie sortie = En(travail::FormatSortie::Png, 48);
        const lot::Resultat r = lot::ReduireFichier(source, sortie, QString());
        QVERIFY2(r.reussi, qPrintable(r.raison));
        QCOMPARE(r.animee, animated);
        QCOMPARE(lot::Remarques(r, sortie).contains(
                     QStringLiteral("image animée : première image seulement")),
                 animated);
        const std::optional<travail::ImageLue> back = fixtures::Read(r.sortie);
        QVERIFY(back);
        QCOMPARE(back->image.pixelColor(24, 16), QColor(255, 0, 0));
    }

    // A picture read with an alpha channel it does not use (a PNG in RGBA, all opaque) is
    // written without one, as any other opaque picture is.
    void anOpaquePictureIsWrittenOpaque_data() { RowPerFormat(); }
    void anOpaquePictureIsWrittenOpaque() {
        QFETCH(travail::FormatSortie, format);
        const QTemporaryDir into;
        const QString source = fixtures::WriteIn(
            into.path(), "opaque.png", formats::WritePng(formats::PngOf(Gradient(96, 64), true)));
        const lot::Resultat r = lot::ReduireFichier(source, En(format, 48), QString());
        QVERIFY2(r.reussi, qPrintable(r.raison));
        const auto decoder = fixtures::OpenDecoder(travail::EcrivainDe(format).nom,
                                                   fixtures::ReadFile(r.sortie), 24, true);
        QVERIFY(!decoder->HasAlpha());
    }

    // Under a weight bound each lossy format keeps the highest quality whose file fits, and a
    // bound out of reach is told; a lossless one is encoded once, told when too heavy.
    void weightBoundPerFormat_data() { RowPerFormat(); }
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
