#include "coeur/Ecriture.h"
#include "coeur/Lecture.h"
#include "coeur/Lot.h"
#include "coeur/Travail.h"
#include "exifblocks.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/Exif.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/formats/Xmp.h"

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

    // `file` with an XMP packet written by exiftool where that format keeps it (after the pixels
    // in a PNG file): a creator, a rating, a position, an orientation and the camera's size.
    QByteArray WithXmp(const QString& name, const QByteArray& file) {
        const QString path = Write("xmp-" + name, file);
        QProcess exiftool;
        exiftool.start("exiftool",
                       {"-q", "-m", "-overwrite_original", "-XMP-dc:Creator=Jeanne Martin",
                        "-XMP-xmp:Rating=4", "-XMP-exif:GPSLatitude=48.8583",
                        "-XMP-tiff:Orientation#=6", "-XMP-exif:ExifImageWidth=6000",
                        "-XMP-exif:ExifImageHeight=4000", path});
        if (!exiftool.waitForFinished(30000) || exiftool.exitCode() != 0) {
            qWarning() << exiftool.readAllStandardError();
            return {};
        }
        return Read(path);
    }

    // Each output format's row, with the word its test rows are named by.
    static QList<std::pair<travail::FormatSortie, QByteArray>> Outputs() {
        QList<std::pair<travail::FormatSortie, QByteArray>> out;
        for (const travail::Ecrivain& e : travail::Ecrivains())
            out << std::pair{e.format, e.mot.toLatin1()};
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QProcess exiftool;
        exiftool.start("exiftool", {"-ver"});
        QVERIFY2(exiftool.waitForFinished(30000) && exiftool.exitCode() == 0,
                 "exiftool (libimage-exiftool-perl) is needed: scripts/kelmo.sh installs it");
    }

    // Each input kind that holds a block and a packet, to each output format: the essentials
    // keep the story and drop the place, the serial number, the owner, the maker note, the
    // thumbnail and the XMP; all of it keeps the place and the XMP too, never the maker note or
    // the thumbnail.
    void keptAndDropped_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("format");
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
        for (const auto& [extension, bare] : inputs) {
            // libheif's encoders are optional.
            if (bare.isEmpty())
                continue;
            const QString name = QString("photo.%1").arg(extension);
            const QByteArray file = WithXmp(name, bare);
            QVERIFY2(!file.isEmpty(), extension);
            for (const auto& [format, word] : Outputs())
                for (const auto choice :
                     {travail::Metadonnees::Essentielles, travail::Metadonnees::Toutes})
                    QTest::addRow("%s to %s, %s", extension, word.constData(),
                                  choice == travail::Metadonnees::Toutes ? "toutes"
                                                                         : "essentielles")
                        << name << file << int(choice) << int(format);
        }
    }
    void keptAndDropped() {
        QFETCH(QString, name);
        QFETCH(QByteArray, file);
        QFETCH(int, choice);
        QFETCH(int, format);
        travail::Sortie sortie = travail::SortiePour(800);
        sortie.metadonnees = travail::Metadonnees(choice);
        sortie.format = travail::FormatSortie(format);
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
        QCOMPARE(AnyKey(tags, "XMP"), all);
        if (all) {
            QCOMPARE(tags["XMP-dc:Creator"].toString(), "Jeanne Martin");
            QCOMPARE(tags["XMP-xmp:Rating"].toInt(), 4);
            QCOMPARE(tags["XMP-exif:GPSLatitude"].toDouble(), 48.8583);
            // Upright pixels, and the saved size where the packet states one.
            QVERIFY(!tags.contains("XMP-tiff:Orientation"));
            QCOMPARE(tags["XMP-exif:ExifImageWidth"].toInt(), r.tailleSortie.width());
            QCOMPARE(tags["XMP-exif:ExifImageHeight"].toInt(), r.tailleSortie.height());
        }
        // exiftool's own word on the file: no warning of a misplaced or damaged chunk.
        QVERIFY2(!tags.contains("ExifTool:Warning"),
                 qPrintable(tags["ExifTool:Warning"].toString()));
        if (sortie.format != travail::FormatSortie::Jpeg)
            return;
        // One APP1 of each, the EXIF one right after the JFIF segment.
        const QByteArray bytes = Read(r.sortie);
        QCOMPARE(bytes.mid(2, 2), QByteArray("\xFF\xE0", 2));
        const int app1 = 4 + ((uchar(bytes[4]) << 8) | uchar(bytes[5]));
        QCOMPARE(bytes.mid(app1, 2), QByteArray("\xFF\xE1", 2));
        QCOMPARE(bytes.count(QByteArray("Exif\0\0", 6)), 1);
        QCOMPARE(bytes.count(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29)), all ? 1 : 0);
    }

    // A saved file is itself an input the readers know: reduced again with everything kept (a
    // file sent, then reduced once more for another use), it keeps its EXIF and XMP, each found
    // where our own encoder put it.
    void secondGeneration_data() {
        QTest::addColumn<int>("format");
        for (const auto& [format, word] : Outputs())
            QTest::newRow(word.constData()) << int(format);
    }
    void secondGeneration() {
        QFETCH(int, format);
        travail::Sortie sortie = travail::SortiePour(800);
        sortie.metadonnees = travail::Metadonnees::Toutes;
        sortie.format = travail::FormatSortie(format);
        const QByteArray original = WithXmp("first.jpg", Jpeg(exif::Camera()));
        QVERIFY(!original.isEmpty());
        const lot::Resultat first = Reduce(Write("first.jpg", original), sortie);
        QVERIFY(first.reussi);
        travail::Sortie again = travail::SortiePour(640);
        again.metadonnees = sortie.metadonnees;
        again.format = sortie.format;
        const lot::Resultat second = Reduce(first.sortie, again);
        QVERIFY2(second.reussi, qPrintable(second.raison));
        QVERIFY(!second.metadonneesIllisibles);
        const QJsonObject tags = Tags(second.sortie);
        QCOMPARE(tags["IFD0:Make"].toString(), "Canon");
        QCOMPARE(tags["ExifIFD:DateTimeOriginal"].toString(), "2024:05:01 10:20:30");
        QCOMPARE(tags["ExifIFD:ExifImageWidth"].toInt(), second.tailleSortie.width());
        QCOMPARE(tags["XMP-dc:Creator"].toString(), "Jeanne Martin");
        QCOMPARE(tags["XMP-exif:ExifImageWidth"].toInt(), second.tailleSortie.width());
    }

    // The pixels are turned once, as read: the saved file says Orientation 1 and shows what the
    // same picture saved bare shows, for each of the eight values.
    void uprightForEveryOrientation_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("format");
        for (const auto& [format, word] : Outputs())
            for (int orientation = 1; orientation <= 8; ++orientation)
                QTest::addRow("%d to %s", orientation, word.constData())
                    << orientation << int(format);
    }
    void uprightForEveryOrientation() {
        QFETCH(int, orientation);
        QFETCH(int, format);
        const QString source =
            Write(QString("turned%1.jpg").arg(orientation), Jpeg(exif::Camera(orientation)));
        travail::Sortie kept = travail::SortiePour(1024);
        kept.format = travail::FormatSortie(format);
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
        QTest::addColumn<int>("format");
        const int jpeg = int(travail::FormatSortie::Jpeg);
        QTest::newRow("300") << 300 << -1 << jpeg;
        QTest::newRow("400") << 400 << -1 << jpeg;
        QTest::newRow("500") << 500 << -1 << jpeg;
        for (const auto& [format, word] : Outputs()) {
            QTest::addRow("800 aucune %s", word.constData())
                << 800 << int(travail::Metadonnees::Aucune) << int(format);
            QTest::addRow("1024 lisse aucune %s", word.constData())
                << -1024 << int(travail::Metadonnees::Aucune) << int(format);
        }
    }
    void bareBytesWhereAsked() {
        QFETCH(int, width);
        QFETCH(int, choice);
        QFETCH(int, format);
        travail::Sortie sortie = travail::SortiePour(std::abs(width), width < 0);
        if (choice >= 0)
            sortie.metadonnees = travail::Metadonnees(choice);
        sortie.format = travail::FormatSortie(format);
        const QByteArray story = WithXmp("story.jpg", Jpeg(exif::Camera()));
        QVERIFY(!story.isEmpty());
        const lot::Resultat withExif = Reduce(Write("story.jpg", story), sortie);
        const lot::Resultat without = Reduce(Write("bare.jpg", Jpeg({})), sortie);
        QVERIFY(withExif.reussi && without.reussi);
        const QByteArray bytes = Read(withExif.sortie);
        QCOMPARE(bytes, Read(without.sortie));
        // What the encoder alone writes for the picture saved bare.
        const QImage saved = travail::LireImage(without.sortie).image;
        if (sortie.format == travail::FormatSortie::Png)
            QCOMPARE(bytes, plateforme::EncodePng(saved, {}));
    }

    // The main window's widths keep the story when it is asked for.
    void mainWindowWidthsWhenAsked() {
        travail::Sortie sortie = travail::SortiePour(500);
        sortie.metadonnees = travail::Metadonnees::Essentielles;
        const lot::Resultat r = Reduce(Write("asked.jpg", Jpeg(exif::Camera())), sortie);
        QVERIFY(r.reussi);
        QCOMPARE(Tags(r.sortie)["IFD0:Make"].toString(), "Canon");
    }

    // The block and the packet count in the weight bound, in each lossy format: the bare file at
    // the quality asked would fit, the file with its metadata does not, so a lower quality is
    // chosen, and it fits with them.
    void weightCountsTheBlock_data() {
        QTest::addColumn<int>("format");
        for (const travail::Ecrivain& e : travail::Ecrivains())
            if (e.avecPerte)
                QTest::newRow(qPrintable(e.mot)) << int(e.format);
    }
    void weightCountsTheBlock() {
        QFETCH(int, format);
        travail::Sortie sortie = travail::SortiePour(1024);
        sortie.qualite = 100;
        sortie.format = travail::FormatSortie(format);
        sortie.metadonnees = travail::Metadonnees::Toutes;
        // Large enough that its lowest quality leaves room for the metadata under the bound.
        const QImage picture = fixtures::Noise(320, 200);
        const QByteArray block =
            travail::ExifSortie(exif::Camera(), sortie, picture.size(), nullptr);
        QVERIFY(block.size() > 200);
        const QByteArray xmp =
            travail::XmpSortie(exif::Packet(QByteArray(100, 'x')), sortie, picture.size(), nullptr);
        QVERIFY(xmp.size() > 100);
        const qint64 bare = travail::Encode(picture, sortie).octets.size();
        sortie.poidsKo = int((bare + travail::kOctetsParKo - 1) / travail::kOctetsParKo);
        const qint64 limite = qint64(sortie.poidsKo) * travail::kOctetsParKo;
        const travail::Sauvegarde fichier = travail::Encode(picture, sortie, block, xmp);
        QVERIFY(!fichier.tropLourde);
        QVERIFY(fichier.octets.size() <= limite);
        QVERIFY(fichier.octets.contains(block));
        QVERIFY(fichier.octets.contains(xmp));
        if (bare + block.size() + xmp.size() + 10 > limite)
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

    // Packets a parser reads as they are: a '>' inside a quoted value, a comment, a DOCTYPE-less
    // packet nested to the depth allowed. The orientation goes, the rest stays.
    void soundPackets_data() {
        QTest::addColumn<QByteArray>("packet");
        QByteArray quoted = exif::Packet("quai");
        quoted.replace("rdf:about=''", "rdf:about='a > b'");
        QTest::newRow("quoted >") << quoted;
        QTest::newRow("comment") << exif::Packet("quai<!-- <a><b><c> -->");
        QByteArray nested = exif::Packet("quai");
        // x:xmpmeta, rdf:RDF, rdf:Description hold dc:description, rdf:Alt, rdf:li: 6 deep.
        QByteArray bag = "<dc:subject><rdf:Bag><rdf:li>quai</rdf:li></rdf:Bag></dc:subject>";
        nested.replace("<dc:description>", bag + "<dc:description>");
        QTest::newRow("bag") << nested;
    }
    void soundPackets() {
        QFETCH(QByteArray, packet);
        QVERIFY(plateforme::XmpWithinBounds(packet));
        const plateforme::FilteredXmp filtered = plateforme::FilterXmp(packet, QSize(10, 10));
        QVERIFY(!filtered.unreadable);
        QVERIFY(filtered.packet.contains("quai"));
        QVERIFY(!filtered.packet.contains("Orientation"));
        QVERIFY(plateforme::XmpWithinBounds(filtered.packet));
    }

    // A packet whose elements nest `depth` deep in all, balanced: the wrapper's six, then <a>s.
    static QByteArray Nested(int depth) {
        return exif::Packet(QByteArray("<a>").repeated(depth - 6) +
                            QByteArray("</a>").repeated(depth - 6));
    }

    // The depth is counted as a parser opens elements: empty elements and closed ones do not
    // add up, quoted values and markup open none.
    void depthBound_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<bool>("within");
        QTest::newRow("at the bound") << Nested(plateforme::kMaxXmpDepth) << true;
        QTest::newRow("one past") << Nested(plateforme::kMaxXmpDepth + 1) << false;
        QTest::newRow("empty elements")
            << exif::Packet(QByteArray("<a/>").repeated(1000) + "<b x='/'/>") << true;
        QTest::newRow("siblings") << exif::Packet(QByteArray("<a></a>").repeated(1000)) << true;
        QTest::newRow("quoted <") << exif::Packet(QByteArray("<b x='<<<<'/>").repeated(100))
                                  << true;
        QTest::newRow("in a comment")
            << exif::Packet("<!--" + QByteArray("<a>").repeated(100) + "-->") << true;
    }
    void depthBound() {
        QFETCH(QByteArray, packet);
        QFETCH(bool, within);
        QCOMPARE(plateforme::XmpWithinBounds(packet), within);
    }

    // Hostile packets are answered within their bounds, at once; the picture goes without the
    // packet (its EXIF kept), its line saying so.
    void hostilePackets_data() {
        QTest::addColumn<QByteArray>("packet");
        QByteArray deep;
        for (int i = 0; i < 20000; ++i)
            deep += "<rdf:Bag>";
        QTest::newRow("nested 20000 deep") << exif::Packet(deep);
        QTest::newRow("one past the depth") << Nested(plateforme::kMaxXmpDepth + 1);
        QTest::newRow("NUL inside") << exif::Packet(QByteArray("a\0b", 3));
        QTest::newRow("past 1 MiB") << exif::Packet(QByteArray(plateforme::kMaxXmpBytes, ' '));
        QTest::newRow("not XML") << QByteArray("<x:xmpmeta><<<& not a packet");
        // Read, but written back with the quote unescaped (found by fuzzing).
        QByteArray quote = exif::Packet("quai");
        quote.replace("http://ns.adobe.com/tiff/1.0/", "http://ns.ado\"be.com/tiff/1.0/");
        quote.replace("tiff:Orientation='6'", "tiff:Orientation='6' tiff:Make='Canon'");
        QTest::newRow("namespace with a quote") << quote;
        QTest::newRow("too long to read") << plateforme::UnreadXmp();
    }
    void hostilePackets() {
        QFETCH(QByteArray, packet);
        const plateforme::FilteredXmp filtered = plateforme::FilterXmp(packet, QSize(10, 10));
        QVERIFY(filtered.unreadable);
        QVERIFY(filtered.packet.isEmpty());
        if (packet.size() > plateforme::kMaxJpegXmpBytes)
            return; // one JPEG segment holds no more
        travail::Sortie sortie = travail::SortiePour(800);
        sortie.metadonnees = travail::Metadonnees::Toutes;
        const QByteArray jpeg = fixtures::WithApp1(
            Jpeg(exif::Camera()),
            QByteArray(plateforme::kJpegXmpSignature, sizeof plateforme::kJpegXmpSignature) +
                packet);
        const lot::Resultat r = Reduce(Write("hostile-xmp.jpg", jpeg), sortie);
        QVERIFY(r.reussi);
        QVERIFY(r.metadonneesIllisibles);
        const QByteArray bytes = Read(r.sortie);
        QVERIFY(bytes.contains(QByteArray("Exif\0\0", 6)));
        QVERIFY(!bytes.contains("http://ns.adobe.com/xap/1.0/"));
    }
};

QTEST_GUILESS_MAIN(TestMetadonnees)
#include "tst_metadonnees.moc"
