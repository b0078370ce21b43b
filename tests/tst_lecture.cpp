#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "plateforme/formats/OrientationTags.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/Orientation.h"
#include "profiles.h"

#include <QTemporaryDir>
#include <QtTest>
#include <lcms2.h>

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

// The JPEG file with `profile` embedded as APP2 "ICC_PROFILE" segments.
QByteArray WithProfile(const QByteArray& jpeg, const QByteArray& profile) {
    constexpr qsizetype kPiece = 65519;
    const int count = int((profile.size() + kPiece - 1) / kPiece);
    QByteArray segments;
    for (int i = 0; i < count; ++i) {
        const QByteArray piece = profile.mid(i * kPiece, kPiece);
        const qsizetype length = piece.size() + 2 + 14;
        segments += QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) +
                    QByteArray("ICC_PROFILE\0", 12) + char(i + 1) + char(count) + piece;
    }
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// sRGB as another maker would write it: the same colorants and curve, a name of its own.
QByteArray SrgbVariant() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsMLU* name = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(name, "en", "US", "sRGB IEC61966-2.1 (variante)");
    cmsWriteTag(srgb, cmsSigProfileDescriptionTag, name);
    cmsMLUfree(name);
    return fixtures::SavedProfile(srgb);
}

// sRGB colours through a profile's own colours (relative colorimetric), as a camera writes them.
QImage InProfile(const QImage& srgbPicture, const QByteArray& profile) {
    cmsHPROFILE from = cmsCreate_sRGBProfile();
    cmsHPROFILE to = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHTRANSFORM t =
        cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    QImage out = srgbPicture.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y)
        cmsDoTransform(t, out.constScanLine(y), out.scanLine(y), cmsUInt32Number(out.width()));
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return out;
}

// CIEDE2000 between two sRGB colours.
double DeltaE(QRgb a, QRgb b) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t =
        cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const uchar in[6] = {uchar(qRed(a)), uchar(qGreen(a)), uchar(qBlue(a)),
                         uchar(qRed(b)), uchar(qGreen(b)), uchar(qBlue(b))};
    cmsCIELab out[2];
    cmsDoTransform(t, in, out, 2);
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return cmsCIE2000DeltaE(&out[0], &out[1], 1, 1, 1);
}

// Flat patches of colours a photo holds: saturated primaries, skin, sky, foliage, greys.
const QList<QRgb> kChart{qRgb(230, 20, 30),   qRgb(30, 160, 60),   qRgb(40, 60, 200),
                         qRgb(240, 200, 40),  qRgb(220, 170, 140), qRgb(120, 170, 230),
                         qRgb(70, 110, 40),   qRgb(200, 80, 160),  qRgb(20, 20, 20),
                         qRgb(128, 128, 128), qRgb(235, 235, 235), qRgb(160, 90, 50)};
constexpr int kPatch = 32;

QImage Chart() {
    QImage chart(kPatch * int(kChart.size()), kPatch, QImage::Format_RGB888);
    for (int i = 0; i < kChart.size(); ++i)
        for (int y = 0; y < kPatch; ++y)
            for (int x = 0; x < kPatch; ++x)
                chart.setPixel(i * kPatch + x, y, kChart[i]);
    return chart;
}

// A four-ink profile under which the inks show as the plain formula shows them, with red and
// blue swapped: a conversion through it is told from the formula at once.
cmsInt32Number SwappedInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const double white = (1.0 - in[3] / 65535.0);
    const double rgb[3] = {(1.0 - in[2] / 65535.0) * white, (1.0 - in[1] / 65535.0) * white,
                           (1.0 - in[0] / 65535.0) * white};
    const uchar bytes[3] = {uchar(std::lround(rgb[0] * 255)), uchar(std::lround(rgb[1] * 255)),
                            uchar(std::lround(rgb[2] * 255))};
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), bytes, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

QByteArray SwappedInksProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_8, labProfile, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SwappedInks, toLab, 0);
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, grid);
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
    return fixtures::SavedProfile(profile);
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
        // Viewers read a LONG as well as a SHORT, and the first value of several.
        QTest::newRow("a LONG") << Exif({{0x0112, 4, 1, 6}}) << 6;
        QTest::newRow("a LONG, Motorola order") << Exif({{0x0112, 4, 1, 6}}, false) << 6;
        QTest::newRow("two SHORTs") << Exif({{0x0112, 3, 2, 6}}) << 6;
        // Two LONGs do not fit the entry: they lie at an offset, here just past the directory.
        QTest::newRow("two LONGs, at their offset")
            << Exif({{0x0112, 4, 2, 26}}) + QByteArray("\x06\0\0\0\x01\0\0\0", 8) << 6;
        QTest::newRow("two LONGs, past the end") << Exif({{0x0112, 4, 2, 26}}) << 1;
        QTest::newRow("a BYTE") << Exif({{0x0112, 1, 1, 6}}) << 1;
        QTest::newRow("no value") << Exif({{0x0112, 3, 0, 6}}) << 1;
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
        const QByteArray jpeg = fixtures::WithApp1(fixtures::MakeJpeg(24, 16, 3), payload);
        QCOMPARE(fixtures::OpenDecoder(QStringLiteral("JPEG"), jpeg)->Orientation(), orientation);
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
                                     fixtures::WithExifOrientation(plain, orientation));

        const std::optional<travail::ImageLue> asStored = fixtures::Read(stored);
        const std::optional<travail::ImageLue> shown = fixtures::Read(tagged);
        QVERIFY(asStored && shown);
        const QImage expected = plateforme::Orient(asStored->image, orientation);
        QCOMPARE(shown->image, expected);
        QCOMPARE(shown->taille, expected.size());

        travail::Lecture apercu;
        apercu.but = travail::But::Apercu;
        apercu.cote = 100;
        const std::optional<travail::ImageLue> preview = fixtures::Read(tagged, apercu);
        QVERIFY(preview);
        QCOMPARE(preview->taille, expected.size());
        QCOMPARE(preview->image.width() > preview->image.height(),
                 expected.width() > expected.height());

        for (const int largeur : {300, 500}) {
            const travail::Sortie sortie = travail::SortiePour(largeur);
            const travail::Sauvegarde window = travail::SauvegardeDe(shown->image, sortie);
            QSize size;
            const std::optional<travail::Sauvegarde> batch =
                travail::SauvegardeDuFichier(tagged, sortie, &size);
            QVERIFY(batch);
            QCOMPARE(size, expected.size());
            QCOMPARE(batch->taille, window.taille);
            QVERIFY(batch->octets == window.octets);
        }
    }

    // A wide-gamut photo is read in its true colours; sRGB, however named, is left as it is.
    void colourProfiles_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<bool>("converted");
        QTest::newRow("Adobe RGB") << fixtures::AdobeRgbProfile() << true;
        QTest::newRow("ProPhoto") << fixtures::ProPhotoProfile() << true;
        QTest::newRow("Adobe RGB, floating-point pipeline")
            << fixtures::FloatAdobeRgbProfile() << true;
        QTest::newRow("sRGB") << fixtures::SavedProfile(cmsCreate_sRGBProfile()) << false;
        QTest::newRow("sRGB under another name") << SrgbVariant() << false;
    }
    void colourProfiles() {
        QFETCH(QByteArray, profile);
        QFETCH(bool, converted);
        const QImage chart = Chart();
        const QImage stored = converted ? InProfile(chart, profile) : chart;
        const QByteArray plain = fixtures::MakeJpegOf(stored, 3, false, QSize(1, 1));
        const QString path = Write(QString("profil-%1.jpg").arg(QTest::currentDataTag()),
                                   WithProfile(plain, profile));
        const std::optional<travail::ImageLue> read = fixtures::Read(path);
        QVERIFY(read);
        if (!converted) {
            // The very pixels of the same file without its profile: today's bytes.
            const QString bare = Write("sans-profil.jpg", plain);
            QCOMPARE(read->image, travail::LireImage(bare).image);
        }
        double sum = 0, worst = 0;
        for (int i = 0; i < kChart.size(); ++i) {
            const double e =
                DeltaE(read->image.pixel(i * kPatch + kPatch / 2, kPatch / 2), kChart[i]);
            sum += e;
            worst = std::max(worst, e);
        }
        const double mean = sum / double(kChart.size());
        QVERIFY2(mean <= 1.0 && worst <= 2.0,
                 qPrintable(QString("mean %1, worst %2").arg(mean).arg(worst)));
        // The batch converts only the pixels it keeps, to the same bytes.
        const travail::Sortie sortie = travail::SortiePour(300);
        QSize size;
        const std::optional<travail::Sauvegarde> batch =
            travail::SauvegardeDuFichier(path, sortie, &size);
        QVERIFY(batch);
        QVERIFY(batch->octets == travail::SauvegardeDe(read->image, sortie).octets);
    }

    // A profile that cannot be read, that does not fit the picture, or whose pipeline would
    // take Little CMS seconds or hours to build, is ignored.
    void unusableProfilesAreIgnored_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::newRow("garbage") << QByteArray(300, 'x');
        QTest::newRow("cut short") << fixtures::AdobeRgbProfile().left(200);
        const QByteArray identity =
            fixtures::MatrixElement({1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
        QTest::newRow("10 000 matrix stages") << fixtures::WithIccTag(
            fixtures::AdobeRgbProfile(), "D2B1", fixtures::MultiProcessElements({identity}, 10000));
        QTest::newRow("curves of 1000 segments") << fixtures::WithIccTag(
            fixtures::AdobeRgbProfile(), "D2B1",
            fixtures::MultiProcessElements({fixtures::CurveSetElement(1.0, 1000)}, 1));
        cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
        QTest::newRow("grey profile on colour")
            << fixtures::SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), linear));
        cmsFreeToneCurve(linear);
    }
    void unusableProfilesAreIgnored() {
        QFETCH(QByteArray, profile);
        const QByteArray plain = fixtures::MakeJpegOf(Chart());
        const QString bare = Write("nu.jpg", plain);
        const QString tagged = Write("mauvais-profil.jpg", WithProfile(plain, profile));
        QCOMPARE(travail::LireImage(tagged).image, travail::LireImage(bare).image);
    }

    // Four inks with a profile are turned into sRGB through it, not by the plain formula; the
    // batch writes the window's bytes.
    void inksThroughTheirProfile_data() {
        QTest::addColumn<bool>("adobe");
        QTest::newRow("Adobe, inverted inks") << true;
        QTest::newRow("plain inks") << false;
    }
    void inksThroughTheirProfile() {
        QFETCH(bool, adobe);
        // Full cyan: the formula shows it cyan, the profile yellow.
        const int none = adobe ? 255 : 0, full = adobe ? 0 : 255;
        const QByteArray plain =
            fixtures::MakeFlatJpeg(64, 48, {full, none, none, none}, 95, adobe);
        const QString bare = Write(QString("encres-%1.jpg").arg(adobe), plain);
        const QString tagged = Write(QString("encres-profil-%1.jpg").arg(adobe),
                                     WithProfile(plain, SwappedInksProfile()));
        QVERIFY(DeltaE(travail::LireImage(bare).image.pixel(32, 24), qRgb(0, 255, 255)) < 2);
        const QImage shown = travail::LireImage(tagged).image;
        const double e = DeltaE(shown.pixel(32, 24), qRgb(255, 255, 0));
        QVERIFY2(e < 3, qPrintable(QString("CIEDE2000 %1").arg(e)));
        QSize size;
        const travail::Sortie sortie = travail::SortiePour(300);
        QVERIFY(travail::SauvegardeDuFichier(tagged, sortie, &size)->octets ==
                travail::SauvegardeDe(shown, sortie).octets);
    }

    // A phone's portrait: landscape pixels and a quarter turn in the tag.
    void phonePortraitIsSavedUpright() {
        // Make, orientation, and where the photo was taken (a GPS directory, marked to be found).
        QByteArray exif = Exif({{0x010F, 2, 1, 0}, {0x0112, 3, 1, 6}, {0x8825, 4, 1, 62}});
        exif += QByteArray("GPS-48.8566N-2.3522E");
        const QByteArray phone = fixtures::WithApp1(fixtures::MakeJpeg(4032, 3024, 3), exif);
        const QString path = Write("portrait.jpg", phone);
        QSize size;
        const std::optional<travail::Sauvegarde> saved =
            travail::SauvegardeDuFichier(path, travail::SortiePour(500), &size);
        QVERIFY(saved);
        QCOMPARE(size, QSize(3024, 4032));
        QCOMPARE(saved->taille, QSize(375, 500));
        QCOMPARE(fixtures::JpegSize(saved->octets), QSize(375, 500));
        // Nothing of the original's metadata goes out: the file starts with the JFIF header
        // and holds no other application segment.
        QVERIFY(saved->octets.startsWith(QByteArray("\xFF\xD8\xFF\xE0", 4)));
        QVERIFY(!saved->octets.contains(QByteArray("Exif", 4)));
        QVERIFY(!saved->octets.contains(QByteArray("GPS-48.8566N")));
        QCOMPARE(saved->octets.count(QByteArray("\xFF\xE0", 2)), 1);
        for (int app = 0xE1; app <= 0xEF; ++app)
            QVERIFY(!saved->octets.left(saved->octets.indexOf("\xFF\xDB"))
                         .contains(QByteArray("\xFF", 1) + char(app)));
    }
};

QTEST_MAIN(TestLecture)
#include "tst_lecture.moc"
