#include "coeur/Lecture.h"
#include "coeur/Lot.h"
#include "coeur/Travail.h"
#include "exifblocks.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/Exif.h"
#include "plateforme/formats/Writers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// What a saved file carries of its original's EXIF, as an independent reader (exiftool) sees
// it, from every input kind that holds a block; and how hostile blocks are answered.
class TestMetadonnees : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A picture whose halves and corners differ, so that a turn or a mirror shows.
    static QImage Picture() {
        QImage picture(64, 40, QImage::Format_RGBA8888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x < 32 ? 230 : 20, y < 20 ? 200 : 40, (x * 4) & 255));
        return picture;
    }

    static QByteArray Jpeg(const QByteArray& tiff) {
        const QByteArray bare = plateforme::EncodeJpeg(Picture(), {90});
        return tiff.isEmpty() ? bare : exif::InJpeg(bare, tiff);
    }

    static QByteArray Png(const QByteArray& tiff) {
        const QImage rgb = Picture().convertToFormat(QImage::Format_RGB888);
        formats::Png png;
        png.width = rgb.width();
        png.height = rgb.height();
        for (int y = 0; y < rgb.height(); ++y)
            png.rows +=
                QByteArray(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
        png.exif = tiff;
        return formats::WritePng(png);
    }

    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }

    // The batch's file for `source` in a folder of its own.
    lot::Resultat Reduce(const QString& source, const travail::Sortie& sortie) {
        static int runs = 0;
        const QString out = dir.filePath(QString::number(++runs));
        QDir().mkpath(out);
        return lot::ReduireFichier(source, sortie, out);
    }

    // exiftool's tags of a file, by group and name ("IFD0:Make"), values as numbers.
    static QJsonObject Tags(const QString& path) {
        QProcess exiftool;
        exiftool.start("exiftool", {"-j", "-a", "-G1", "-n", "-e", path});
        if (!exiftool.waitForFinished(30000) || exiftool.exitCode() != 0)
            return {};
        return QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array().first().toObject();
    }

    static bool AnyKey(const QJsonObject& tags, const QString& part) {
        const QStringList keys = tags.keys();
        return std::any_of(keys.begin(), keys.end(),
                           [&](const QString& key) { return key.contains(part); });
    }

    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QProcess exiftool;
        exiftool.start("exiftool", {"-ver"});
        QVERIFY2(exiftool.waitForFinished(30000) && exiftool.exitCode() == 0,
                 "exiftool (libimage-exiftool-perl) is needed: scripts/kelmo.sh installs it");
    }

    // Each input kind that holds a block, to a JPEG file: the essentials keep the story and drop
    // the place, the serial number, the owner, the maker note and the thumbnail; all of it keeps
    // the place too, never the maker note or the thumbnail.
    void keptAndDropped_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("choice");
        const QByteArray block = exif::Camera();
        const QList<std::pair<const char*, QByteArray>> inputs{
            {"jpg", Jpeg(block)},
            {"png", Png(block)},
            {"webp", formats::WithWebpChunk(formats::WriteWebp(Picture(), true), "EXIF", block)},
            {"heic", formats::WriteHeif(Picture(), false, false, {}, 1, block)},
            {"avif", formats::WriteHeif(Picture(), true, false, {}, 1, block)},
            // Its directories are the file's own.
            {"tif", exif::CameraTiff(64, 40)},
        };
        for (const auto& [extension, file] : inputs) {
            // libheif's encoders are optional.
            if (file.isEmpty())
                continue;
            for (const auto choice :
                 {travail::Metadonnees::Essentielles, travail::Metadonnees::Toutes})
                QTest::addRow("%s %s", extension,
                              choice == travail::Metadonnees::Toutes ? "toutes" : "essentielles")
                    << QString("photo.%1").arg(extension) << file << int(choice);
        }
    }
    void keptAndDropped() {
        QFETCH(QString, name);
        QFETCH(QByteArray, file);
        QFETCH(int, choice);
        travail::Sortie sortie = travail::SortiePour(800);
        sortie.metadonnees = travail::Metadonnees(choice);
        const lot::Resultat r = Reduce(Write(name, file), sortie);
        QVERIFY2(r.reussi, qPrintable(r.raison));
        QVERIFY(!r.metadonneesIllisibles);
        const QJsonObject tags = Tags(r.sortie);
        QCOMPARE(tags["IFD0:Make"].toString(), "Canon");
        QCOMPARE(tags["IFD0:Model"].toString(), "EOS R6");
        QCOMPARE(tags["IFD0:Artist"].toString(), "Jeanne Martin");
        QCOMPARE(tags["IFD0:Copyright"].toString(), "Jeanne Martin, tous droits");
        QCOMPARE(tags["IFD0:ImageDescription"].toString(), "Pont des Arts");
        QCOMPARE(tags["ExifIFD:DateTimeOriginal"].toString(), "2024:05:01 10:20:30");
        QCOMPARE(tags["ExifIFD:OffsetTimeOriginal"].toString(), "+02:00");
        QCOMPARE(tags["ExifIFD:SubSecTimeOriginal"].toVariant().toString(), "123");
        QCOMPARE(tags["ExifIFD:ISO"].toInt(), 200);
        QCOMPARE(tags["ExifIFD:FNumber"].toDouble(), 2.8);
        QCOMPARE(tags["ExifIFD:LensModel"].toString(), "RF35mm F1.8");
        QCOMPARE(tags["IFD0:Orientation"].toInt(), 1);
        QCOMPARE(tags["ExifIFD:ExifImageWidth"].toInt(), r.tailleSortie.width());
        QCOMPARE(tags["ExifIFD:ExifImageHeight"].toInt(), r.tailleSortie.height());
        const bool all = sortie.metadonnees == travail::Metadonnees::Toutes;
        QCOMPARE(tags.contains("GPS:GPSLatitude"), all);
        QCOMPARE(tags.contains("ExifIFD:SerialNumber"), all);
        QCOMPARE(tags.contains("ExifIFD:OwnerName"), all);
        QVERIFY(!AnyKey(tags, "MakerNote"));
        QVERIFY(!AnyKey(tags, "IFD1:"));
        QVERIFY(!AnyKey(tags, "XMP"));
        // One APP1, right after the JFIF segment.
        const QByteArray bytes = Read(r.sortie);
        QCOMPARE(bytes.mid(2, 2), QByteArray("\xFF\xE0", 2));
        const int app1 = 4 + ((uchar(bytes[4]) << 8) | uchar(bytes[5]));
        QCOMPARE(bytes.mid(app1, 2), QByteArray("\xFF\xE1", 2));
        QCOMPARE(bytes.count(QByteArray("Exif\0\0", 6)), 1);
    }

    // The pixels are turned once, as read: the saved file says Orientation 1 and shows what the
    // same picture saved bare shows, for each of the eight values.
    void uprightForEveryOrientation_data() {
        QTest::addColumn<int>("orientation");
        for (int orientation = 1; orientation <= 8; ++orientation)
            QTest::addRow("%d", orientation) << orientation;
    }
    void uprightForEveryOrientation() {
        QFETCH(int, orientation);
        const QString source =
            Write(QString("turned%1.jpg").arg(orientation), Jpeg(exif::Camera(orientation)));
        travail::Sortie kept = travail::SortiePour(1024);
        travail::Sortie bare = kept;
        bare.metadonnees = travail::Metadonnees::Aucune;
        const lot::Resultat withExif = Reduce(source, kept);
        const lot::Resultat without = Reduce(source, bare);
        QVERIFY(withExif.reussi && without.reussi);
        QCOMPARE(Tags(withExif.sortie)["IFD0:Orientation"].toInt(), 1);
        const QImage shown = travail::LireImage(withExif.sortie).image;
        QCOMPARE(shown.size(), orientation >= 5 ? QSize(40, 64) : QSize(64, 40));
        QCOMPARE(shown, travail::LireImage(without.sortie).image);
    }

    // Nothing asked, or nothing at the main window's widths unless asked: the bytes the file
    // without its block gives, which tst_lot pins.
    void bareBytesWhereAsked_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("choice"); // -1: the batch's default
        QTest::newRow("300") << 300 << -1;
        QTest::newRow("400") << 400 << -1;
        QTest::newRow("500") << 500 << -1;
        QTest::newRow("800 aucune") << 800 << int(travail::Metadonnees::Aucune);
        QTest::newRow("1024 lisse aucune") << -1024 << int(travail::Metadonnees::Aucune);
    }
    void bareBytesWhereAsked() {
        QFETCH(int, width);
        QFETCH(int, choice);
        travail::Sortie sortie = travail::SortiePour(std::abs(width), width < 0);
        if (choice >= 0)
            sortie.metadonnees = travail::Metadonnees(choice);
        const lot::Resultat withExif = Reduce(Write("story.jpg", Jpeg(exif::Camera())), sortie);
        const lot::Resultat without = Reduce(Write("bare.jpg", Jpeg({})), sortie);
        QVERIFY(withExif.reussi && without.reussi);
        QCOMPARE(Read(withExif.sortie), Read(without.sortie));
    }

    // The main window's widths keep the story when it is asked for.
    void mainWindowWidthsWhenAsked() {
        travail::Sortie sortie = travail::SortiePour(500);
        sortie.metadonnees = travail::Metadonnees::Essentielles;
        const lot::Resultat r = Reduce(Write("asked.jpg", Jpeg(exif::Camera())), sortie);
        QVERIFY(r.reussi);
        QCOMPARE(Tags(r.sortie)["IFD0:Make"].toString(), "Canon");
    }

    // The block counts in the weight bound: the bare file at the quality asked would fit, the
    // file with its block does not, so a lower quality is chosen, and it fits with its block.
    void weightCountsTheBlock() {
        travail::Sortie sortie = travail::SortiePour(1024);
        sortie.qualite = 100;
        const QImage picture = Picture();
        const QByteArray block =
            travail::ExifSortie(exif::Camera(), sortie, picture.size(), nullptr);
        QVERIFY(block.size() > 200);
        const qint64 bare = travail::Encode(picture, sortie).octets.size();
        sortie.poidsKo = int((bare + travail::kOctetsParKo - 1) / travail::kOctetsParKo);
        const qint64 limite = qint64(sortie.poidsKo) * travail::kOctetsParKo;
        const travail::Sauvegarde fichier = travail::Encode(picture, sortie, block);
        QVERIFY(!fichier.tropLourde);
        QVERIFY(fichier.octets.size() <= limite);
        QVERIFY(fichier.octets.contains(block));
        if (bare + block.size() + 10 > limite)
            QVERIFY(fichier.qualite < 100);
    }

    // The original's modification time, given to the output when asked; such an output is
    // still known as an earlier run's.
    void fileDate_data() {
        QTest::addColumn<bool>("asked");
        QTest::newRow("--date-fichier") << true;
        QTest::newRow("today's") << false;
    }
    void fileDate() {
        QFETCH(bool, asked);
        const QString source = Write(asked ? "old.png" : "other.png", Png({}));
        const QDateTime old(QDate(2019, 7, 14), QTime(8, 30, 15, 250), Qt::UTC);
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        travail::Sortie sortie = travail::SortiePour(800);
        sortie.dateOriginale = asked;
        const QString out = dir.filePath(asked ? "dated" : "undated");
        QDir().mkpath(out);
        const lot::Resultat r = lot::ReduireFichier(source, sortie, out);
        QVERIFY(r.reussi);
        const QDateTime written = QFileInfo(r.sortie).lastModified();
        QCOMPARE(written == old, asked);
        const lot::Resultat again = lot::ReduireFichier(source, sortie, out, 24, false);
        QVERIFY(again.dejaReduite);
        QCOMPARE(again.sortie, r.sortie);
    }

    // Hostile blocks are answered within their bounds, at once, and the picture goes without
    // them, its line saying so.
    void hostileBlocks_data() {
        QTest::addColumn<QByteArray>("block");
        using exif::Entry;
        QList<Entry> many;
        for (int i = 0; i < 1000; ++i)
            many << exif::Short(quint16(0x1000 + i), 1);
        // IFD0's chain back at itself, after a thousand entries.
        QByteArray loop = exif::Block(many);
        const qsizetype next = 8 + 2 + 12 * many.size();
        loop[next] = 8;
        QTest::newRow("chain back at itself") << loop;
        // The EXIF directory pointing at IFD0.
        QTest::newRow("directory at IFD0") << exif::Block({exif::Long(0x8769, 8)});
        QTest::newRow("count past the block")
            << exif::Block({Entry{0x010F, 2, 0x10000000, QByteArray("abcdefgh")}});
        QByteArray outside = exif::Block({exif::Ascii(0x010F, "a long make, stored apart")});
        outside[8 + 2 + 8] = char(0xF0); // the value's offset, far past the end
        outside[8 + 2 + 9] = char(0xFF);
        QTest::newRow("offset outside") << outside;
        QByteArray past = exif::Block({exif::Ascii(0x010F, "Canon")});
        past[8] = char(0xFF); // 0xFF entries announced in a directory of one
        QTest::newRow("entries past the block") << past;
        // 64 KiB of entries in one directory.
        QList<Entry> crowd;
        for (int i = 0; i < 65536 / 12; ++i)
            crowd << exif::Short(quint16(0x2000 + i), 1);
        QTest::newRow("64 KiB of entries") << exif::Block(crowd);
        QTest::newRow("no TIFF header") << QByteArray("not a TIFF structure");
        QTest::newRow("too long") << plateforme::UnreadExif();
    }
    void hostileBlocks() {
        QFETCH(QByteArray, block);
        const plateforme::FilteredExif filtered =
            plateforme::FilterExif(block, plateforme::ExifKeep::All, QSize(10, 10));
        QVERIFY(filtered.unreadable);
        QVERIFY(filtered.tiff.isEmpty());
        QVERIFY(!plateforme::ExifWithinBounds(block));
        if (block.size() > 65000)
            return; // one JPEG segment holds no more
        const lot::Resultat r = Reduce(Write("hostile.jpg", Jpeg(block)), travail::SortiePour(800));
        QVERIFY(r.reussi);
        QVERIFY(r.metadonneesIllisibles);
        QVERIFY(lot::Remarques(r, travail::SortiePour(800))
                    .contains(QStringLiteral("métadonnées illisibles, laissées")));
        QVERIFY(!Read(r.sortie).contains(QByteArray("Exif\0\0", 6)));
    }
};

QTEST_GUILESS_MAIN(TestMetadonnees)
#include "tst_metadonnees.moc"
