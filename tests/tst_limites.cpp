#include "bmpwriter.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Memory.h"
#include "plateforme/io/Threads.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/Orientation.h"

#include <QScopeGuard>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Bytes this process has read from files so far, as the kernel counts them.
qint64 BytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

QString Regression(const char* name) {
    return QStringLiteral(KELMO_REGRESSIONS "/") + QString::fromLatin1(name);
}

// Loads as the window does, by extension; any refusal is an Exception.
void Load(const QString& path) {
    travail::LireImage(path);
}

} // namespace

class TestLimites : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }
    QStringList Entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cleanup() {
        for (const QString& name : Entries())
            QFileInfo(dir.filePath(name)).isDir()
                ? void(QDir(dir.filePath(name)).removeRecursively())
                : void(QFile::remove(dir.filePath(name)));
    }

    // Whatever its size, a file that is not a picture of its kind is refused after its first
    // bytes (3 GiB here, sparse: no disk is used).
    void hugeNonPicturesAreRefusedUnread_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("zeros as JPEG") << "zeros.jpg" << QByteArray();
        QTest::newRow("zeros as BMP") << "zeros.bmp" << QByteArray();
        QTest::newRow("JPEG start then zeros") << "soi.jpg" << QByteArray("\xFF\xD8", 2);
        QTest::newRow("BMP start then zeros") << "bm.bmp" << QByteArray("BM");
    }
    void hugeNonPicturesAreRefusedUnread() {
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        const QString path = Write(name, start);
        QVERIFY(QFile::resize(path, qint64(3) << 30));
        const qint64 before = BytesRead();
        QVERIFY(before >= 0);
        QVERIFY_THROWS_EXCEPTION(plateforme::Exception, Load(path));
        QCOMPARE_LT(BytesRead() - before, qint64(32) << 20);
    }

    // A file whose reading would hold more of itself than a load may take (libheif reads every
    // item of a HEIF file as it opens it; libwebp decodes a frame's data held whole) is refused
    // for its size after its first bytes, in words (3 GiB here, sparse).
    void hugeFilesAreRefusedForTheirSize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QString>("message");
        QByteArray webp = formats::WriteWebp(
            fixtures::DistinctPixels(80, 60).convertToFormat(QImage::Format_RGBA8888), true);
        QVERIFY(webp.mid(12, 4) == "VP8L");
        // The container and its one chunk running to the end of the file.
        qToLittleEndian(quint32((qint64(3) << 30) - 8), webp.data() + 4);
        qToLittleEndian(quint32((qint64(3) << 30) - 20), webp.data() + 16);
        const QString message = QStringLiteral("Fichier trop grand : sa lecture garderait 3072 "
                                               "Mo de ses données en mémoire (au plus 1792 Mo)");
        QTest::newRow("webp") << "image.webp" << webp << message;
        const QImage picture = fixtures::DistinctPixels(64, 64);
        QTest::newRow("heic") << "image.heic" << formats::WriteHeif(picture, false, false)
                              << message;
        QTest::newRow("avif") << "image.avif" << formats::WriteHeif(picture, true, false)
                              << message;
    }
    void hugeFilesAreRefusedForTheirSize() {
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        QFETCH(QString, message);
        const QString path = Write(name, start);
        QVERIFY(QFile::resize(path, qint64(3) << 30));
        const qint64 before = BytesRead();
        try {
            Load(path);
            QFAIL("read");
        } catch (const plateforme::EPictureTooLarge& e) {
            QCOMPARE(e.Message(), message);
        }
        QCOMPARE(travail::LireEntete(path).refus, message);
        QCOMPARE_LT(BytesRead() - before, qint64(32) << 20);
    }

    // The peak a load needs is judged from the header, beside the pictures already held.
    void loadsAreRefusedPastTheMemoryBudget() {
        // One empty progressive scan at the pixel bound: its coefficients alone take 1.5 GB.
        QVERIFY_THROWS_EXCEPTION(
            plateforme::EPictureTooLarge,
            Load(Regression("jpeg-sof2-1-passe-16000x15625-3-composantes.jpg")));

        // 450 MB alone fit; beside two pictures of 750 MB already held they do not.
        const QString claimed = Write(
            "grande.jpg", fixtures::WithClaimedSize(fixtures::MakeJpeg(16, 16, 3), 15000, 10000));
        const travail::Entete alone = travail::LireEntete(claimed);
        QVERIFY2(alone.refus.isEmpty(), qPrintable(alone.refus));
        QCOMPARE(alone.taille.width(), 15000);
        const qint64 before = plateforme::PictureBytesHeld();
        {
            // Fresh mappings: held and counted, but never touched, so they cost no memory here.
            const QImage shown = plateforme::NewImage(15800, 15800, QImage::Format_RGB888);
            const QImage turned = plateforme::NewImage(15800, 15800, QImage::Format_RGB888);
            QCOMPARE(plateforme::PictureBytesHeld(),
                     before + shown.sizeInBytes() + turned.sizeInBytes());
            try {
                Load(claimed);
                QFAIL("loaded");
            } catch (const plateforme::EPictureTooLarge& e) {
                // Told why: the pictures already open take their share.
                QVERIFY2(e.Message().contains(QStringLiteral("Mo des images ouvertes")),
                         qPrintable(e.Message()));
            }
            QVERIFY_THROWS_EXCEPTION(
                plateforme::EPictureTooLarge,
                travail::LireDonnees(QStringLiteral("grande.jpg"), fixtures::ReadFile(claimed)));
        }
        QCOMPARE(plateforme::PictureBytesHeld(), before);
    }

    // A picture turned or mirrored as its file asks is made in one pass into counted picture
    // memory: the peak a reading holds stays within what was reserved for it before it began,
    // and the shown picture counts as held, so that the next load is judged beside it.
    void orientedPicturesAreCounted_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("but");
        QTest::addColumn<int>("orientation");
        for (int v = 1; v <= 8; ++v) {
            QTest::addRow("jpeg %d, window", v) << "photo.jpg" << int(travail::But::Fenetre) << v;
            QTest::addRow("jpeg %d, preview", v) << "photo.jpg" << int(travail::But::Apercu) << v;
            QTest::addRow("jpeg %d, smooth", v) << "photo.jpg" << int(travail::But::Reduction) << v;
        }
        // Decoded whole whatever the scale, then turned whole.
        for (const int v : {5, 6}) {
            QTest::addRow("tiff %d, window", v) << "photo.tif" << int(travail::But::Fenetre) << v;
            QTest::addRow("tiff %d, smooth", v) << "photo.tif" << int(travail::But::Reduction) << v;
        }
    }
    void orientedPicturesAreCounted() {
        QFETCH(QString, name);
        QFETCH(int, but);
        QFETCH(int, orientation);
        const QImage picture = fixtures::DistinctPixels(2048, 1536);
        const QByteArray bytes =
            name.endsWith(".jpg")
                ? fixtures::WithExifOrientation(fixtures::MakeJpegOf(picture), orientation)
                : formats::WriteTiff(picture, "rgb", orientation);
        const QString path = Write(name, bytes);
        travail::Lecture lecture;
        lecture.but = travail::But(but);
        lecture.cote = 100;
        lecture.sortie = travail::SortiePour(300);
        lecture.sortie.lisse = true;
        qint64 reserved = -1;
        lecture.reserver = [&](qint64 bytes) { reserved = bytes; };
        const qint64 before = plateforme::PictureBytesHeld();
        plateforme::ResetPictureBytesPeak();
        const travail::ImageLue lue = travail::LireImage(path, lecture);
        QCOMPARE(lue.taille, plateforme::OrientedSize(QSize(2048, 1536), orientation));
        QVERIFY(reserved > 0);
        QVERIFY2(plateforme::PictureBytesPeak() - before <= reserved,
                 qPrintable(QStringLiteral("peak %1, reserved %2")
                                .arg(plateforme::PictureBytesPeak() - before)
                                .arg(reserved)));
        // Pictures of a few megabytes and more have their own counted memory.
        if (lue.image.sizeInBytes() >= (4 << 20))
            QCOMPARE(plateforme::PictureBytesHeld() - before, lue.image.sizeInBytes());
    }

    // A reading that keeps transparency gives 4 bytes a pixel, and reserves them: for every
    // format that gives alpha, whole or sampled, turned or not, the peak stays within what was
    // reserved before the decoding began.
    void alphaReadingsAreCounted_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("lisse");
        QImage picture = fixtures::DistinctPixels(2048, 1536, QImage::Format_RGBA8888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.scanLine(y)[x * 4 + 3] = uchar(x);
        const formats::Png png = formats::PngOf(picture, true);
        formats::Png interlaced = png;
        interlaced.interlaced = true;
        formats::Gif gif;
        gif.screen = picture.size();
        gif.frame = picture.rect();
        gif.indices = QByteArray(picture.width() * picture.height(), '\1');
        gif.colours = {qRgb(0, 0, 0), qRgb(255, 0, 0)};
        gif.transparent = 0;
        const struct {
            const char* name;
            QByteArray bytes;
        } inputs[] = {
            {"logo.png", formats::WritePng(png)},
            {"logo-interlaced.png", formats::WritePng(interlaced)},
            {"logo.webp", formats::WriteWebp(picture, true)},
            {"logo.gif", formats::WriteGif(gif)},
            {"logo.tif", formats::WriteTiff(picture, "rgba", 6)},
            {"logo-tiled.tif", formats::WriteTiff(picture, "tiledrgba", 6)},
        };
        for (const auto& input : inputs)
            for (const bool lisse : {false, true})
                QTest::addRow("%s%s", input.name, lisse ? ", smooth" : "")
                    << input.name << input.bytes << lisse;
    }
    void alphaReadingsAreCounted() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, lisse);
        const QString path = Write(name, bytes);
        travail::Lecture lecture;
        lecture.but = travail::But::Reduction;
        lecture.sortie = travail::SortiePour(1800, lisse);
        lecture.sortie.format = travail::FormatSortie::Png;
        qint64 reserved = -1;
        lecture.reserver = [&](qint64 bytes) { reserved = bytes; };
        const qint64 before = plateforme::PictureBytesHeld();
        plateforme::ResetPictureBytesPeak();
        const travail::ImageLue lue = travail::LireImage(path, lecture);
        QVERIFY(lue.image.hasAlphaChannel());
        QVERIFY(reserved > 0);
        QVERIFY2(plateforme::PictureBytesPeak() - before <= reserved,
                 qPrintable(QStringLiteral("peak %1, reserved %2")
                                .arg(plateforme::PictureBytesPeak() - before)
                                .arg(reserved)));
    }

    // What a reduction holds, from its reading to its encoded file, stays within what it
    // reserved before the decoding began: the picture memory as counted while it is read (the
    // sampled picture and its turned copy at an 8192 output are 200 MB each), and the process's
    // resident memory over the whole save, every library's buffers included (each encoder's
    // worst is noise, a weight search keeps two files).
    void reductionStaysWithinItsReservation_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("smooth");
        QTest::addColumn<int>("weightKo");
        const QByteArray flat = fixtures::MakeFlatJpeg(9000, 9000, {128, 128, 128}, 90, false);
        for (const int v : {1, 6, 8})
            QTest::addRow("jpeg 8192, orientation %d", v)
                << fixtures::WithExifOrientation(flat, v) << int(travail::FormatSortie::Jpeg)
                << 8192 << false << 0;
        QTest::newRow("png 8192") << flat << int(travail::FormatSortie::Png) << 8192 << false << 0;
        QTest::newRow("webp 8192")
            << flat << int(travail::FormatSortie::Webp) << 8192 << false << 0;
        const QByteArray noise = fixtures::MakeJpegOf(fixtures::Noise(2100, 2100));
        const struct {
            const char* name;
            travail::FormatSortie format;
        } formats[] = {{"jpeg", travail::FormatSortie::Jpeg},
                       {"png", travail::FormatSortie::Png},
                       {"webp", travail::FormatSortie::Webp},
                       {"avif", travail::FormatSortie::Avif}};
        for (const auto& f : formats)
            for (const bool smooth : {false, true})
                QTest::addRow("%s, noise, %s", f.name, smooth ? "smooth" : "sampled")
                    << noise << int(f.format) << (smooth ? 1024 : 2048) << smooth << 0;
        QTest::newRow("jpeg, noise, weight search")
            << noise << int(travail::FormatSortie::Jpeg) << 2048 << false << 900;
        QTest::newRow("webp, noise, weight search")
            << noise << int(travail::FormatSortie::Webp) << 2048 << false << 900;
        // Kept with its alpha channel, every picture on the way holds four bytes a pixel.
        QImage veiled = fixtures::Noise(2100, 2100).convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < veiled.height(); ++y)
            for (int x = 0; x < veiled.width(); ++x)
                veiled.scanLine(y)[x * 4 + 3] = uchar((x ^ y) | 1);
        const QByteArray transparent = formats::WritePng(formats::PngOf(veiled, true));
        for (const auto& f : formats)
            if (f.format != travail::FormatSortie::Jpeg)
                for (const bool smooth : {false, true})
                    QTest::addRow("%s, transparent noise, %s", f.name,
                                  smooth ? "smooth" : "sampled")
                        << transparent << int(f.format) << (smooth ? 1024 : 2048) << smooth << 0;
    }
    void reductionStaysWithinItsReservation() {
        QFETCH(QByteArray, source);
        QFETCH(int, format);
        QFETCH(int, size);
        QFETCH(bool, smooth);
        QFETCH(int, weightKo);
        const QString path = Write("grande.jpg", source);
        travail::Sortie sortie = travail::SortiePour(size, smooth, 85, weightKo);
        sortie.format = travail::FormatSortie(format);
        travail::Lecture lecture;
        lecture.but = travail::But::Reduction;
        lecture.sortie = sortie;
        qint64 reserved = -1;
        lecture.reserver = [&](qint64 bytes) { reserved = bytes; };
        {
            const qint64 before = plateforme::PictureBytesHeld();
            plateforme::ResetPictureBytesPeak();
            const travail::ImageLue lue = travail::LireImage(path, lecture);
            // A smooth one is read at twice the size at least, to be filtered.
            QVERIFY(smooth ? std::max(lue.image.width(), lue.image.height()) >= size
                           : lue.image.size() == QSize(size, size));
            QVERIFY(reserved > 0);
            QVERIFY2(plateforme::PictureBytesPeak() - before <= reserved,
                     qPrintable(QStringLiteral("peak %1, reserved %2")
                                    .arg(plateforme::PictureBytesPeak() - before)
                                    .arg(reserved)));
        }
        // Redzones and quarantine inflate the process's memory under AddressSanitizer.
        if (fixtures::kUnderAddressSanitizer)
            return;
        const QString small = Write("petite.jpg", fixtures::MakeJpegOf(fixtures::Noise(64, 48)));
        const auto save = [&](const QString& file) {
            qint64 told = -1;
            QSize read;
            const std::optional<travail::Sauvegarde> saved = travail::SauvegardeDuFichier(
                file, sortie, &read, [&](qint64 bytes) { told = bytes; });
            return saved && !saved->octets.isEmpty() ? told : -1;
        };
        const fixtures::Rise rise =
            fixtures::ResidentRiseOf([&] { save(small); }, [&] { return save(path); });
        QVERIFY2(rise.bytes >= 0, "not measured");
        QVERIFY(rise.value > 0);
        QVERIFY2(rise.bytes <= rise.value, qPrintable(QStringLiteral("resident %1 MiB, reserved "
                                                                     "%2 MiB")
                                                          .arg(rise.bytes >> 20)
                                                          .arg(rise.value >> 20)));
    }

    // Faulting a large picture's memory in on another core is only a speed-up: where the system
    // gives no thread for it, each reader that does it, and the turn after it, reads the same.
    void prefaultWithoutAThread_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QImage picture = fixtures::DistinctPixels(2048, 1536);
        const QByteArray jpeg = fixtures::MakeJpegOf(picture);
        QTest::newRow("jpeg") << "photo.jpg" << jpeg;
        QTest::newRow("jpeg, turned") << "photo.jpg" << fixtures::WithExifOrientation(jpeg, 6);
        QTest::newRow("bitmap") << "photo.bmp" << bmpfixture::Bmp24(picture);
        QTest::newRow("tiff, turned") << "photo.tif" << formats::WriteTiff(picture, "rgb", 6);
    }
    void prefaultWithoutAThread() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = Write(name, bytes);
        const QImage expected = travail::LireImage(path).image;
        QVERIFY(expected.sizeInBytes() >= (8 << 20));
        plateforme::SetFailingThreadsFrom(1);
        const auto restore = qScopeGuard([] { plateforme::SetFailingThreadsFrom(0); });
        QImage read;
        try {
            read = travail::LireImage(path).image;
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QVERIFY(read == expected);
    }

    // A TIFF file's tags besides its pixels (a sparse file, the tags' values all in it) are
    // judged from its directory before libtiff reads them, which bounds each (256 MiB) but not
    // their sum: refused at once, in words, holding nothing (the child process's peak), where
    // libtiff would take gigabytes and seconds.
    void tiffTagsAreBounded_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message"); // empty: read
        constexpr quint32 k250MiB = 250u << 20;
        QList<formats::TiffEntry> eight;
        for (quint16 i = 0; i < 8; ++i)
            eight.append({quint16(65000 + i), 7, k250MiB, 8});
        QList<formats::TiffEntry> sixteen;
        for (quint16 i = 0; i < 16; ++i)
            sixteen.append({quint16(65000 + i), 1, 250000000, 8});
        const QImage picture = fixtures::DistinctPixels(16, 16);
        const QString tags = QStringLiteral("Fichier trop lourd : ses étiquettes, hors pixels, "
                                            "tiendraient %1 Mo en mémoire (au plus 64 Mo en tout)");
        QTest::newRow("eight tags of 250 MiB")
            << formats::WriteTiffDirectoryFirst(picture, 16, eight) << tags.arg(2001);
        QTest::newRow("sixteen tags of 250 MB at one place")
            << formats::WriteTiffDirectoryFirst(picture, 16, sixteen) << tags.arg(3815);
        QTest::newRow("a colour profile of 250 MiB")
            << formats::WriteTiffDirectoryFirst(picture, 16, {{34675, 7, k250MiB, 8}})
            << tags.arg(251);
        // Sixty-three tags of 1 MiB, at one place in the file: within the bound.
        QList<formats::TiffEntry> many;
        for (quint16 i = 0; i < 63; ++i)
            many.append({quint16(65000 + i), 7, 1u << 20, 8});
        QByteArray within = formats::WriteTiffDirectoryFirst(picture, 16, many);
        within.append(QByteArray(1 << 20, 'x'));
        QTest::newRow("tags of 63 MiB in all") << within << QString();
    }
    void tiffTagsAreBounded() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString path = Write("etiquettes.tif", bytes);
        // Sparse up to 250 MiB past the directory, so that every tag's values lie in the file.
        if (!message.isEmpty())
            QVERIFY(QFile(path).resize((250 << 20) + 4096));
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            int code = 0;
            try {
                code = travail::LireImage(path).image.size() == QSize(16, 16) && message.isEmpty()
                           ? 0
                           : 2;
            } catch (const plateforme::ETagsTooLarge& e) {
                code = e.Message() == message ? 0 : 3;
            } catch (...) {
                code = 4;
            }
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            // Kilobytes: the tags within the bound are read, 63 MiB of them. AddressSanitizer's
            // redzones and quarantine of freed blocks are in the process's peak, not the reader's.
            const long bound = message.isEmpty() ? 80 * 1024 : 8 * 1024;
            const bool measured = !fixtures::kUnderAddressSanitizer;
            _exit(code != 0                                                 ? code
                  : !measured || after.ru_maxrss - before.ru_maxrss < bound ? 0
                                                                            : 1);
        }
        int status = 0;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A large TIFF picture in one deflated strip (108 MP, within the bounds) is read a row at a
    // time: the window holds the picture, the batch's reduction only the strip as stored and a
    // row, where libtiff's RGBA reader would need the strip decoded whole, past its buffer bound.
    void singleStripTiffIsRead() {
        const QSize size(12000, 9000);
        const QString path =
            Write("une-bande.tif", formats::WriteFlatTiff(size, qRgb(200, 120, 40)));
        travail::Lecture lecture;
        qint64 reserved = -1;
        lecture.reserver = [&](qint64 bytes) { reserved = bytes; };
        {
            const travail::ImageLue lue = travail::LireImage(path, lecture);
            QCOMPARE(lue.image.size(), size);
            QCOMPARE(lue.image.pixel(11999, 8999), qRgb(200, 120, 40));
            QVERIFY(!lue.incomplet);
        }
        QSize read;
        const std::optional<travail::Sauvegarde> reduced = travail::SauvegardeDuFichier(
            path, travail::SortiePour(500), &read, [&](qint64 bytes) { reserved = bytes; });
        QVERIFY(reduced);
        QCOMPARE(read, size);
        QCOMPARE(reduced->taille, QSize(500, 375));
        QVERIFY2(reserved < (16 << 20), qPrintable(QString::number(reserved)));
    }

    // Thin pictures: the one-pixel rule never makes a picture larger than the output, and a
    // picture too wide for a picture buffer is too large, not a lack of memory.
    void thinPicturesAreSavedSmallOrRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("saved");
        QTest::newRow("2 × 60000") << "bmp-2x60000.bmp" << QSize(1, 2);
        QTest::newRow("1 × 65501") << "bmp-1x65501.bmp" << QSize(1, 1);
        QTest::newRow("1 × 250 million, 1 bit") << "bmp-1x250000000-1-bit.bmp" << QSize(1, 1);
        QTest::newRow("250 million × 1") << "bmp-250000000x1.bmp" << QSize();
    }
    void thinPicturesAreSavedSmallOrRefused() {
        QFETCH(QString, name);
        QFETCH(QSize, saved);
        const QString path = Regression(qPrintable(name));
        if (!saved.isValid()) {
            try {
                travail::LireImage(path);
                QFAIL("read");
            } catch (const plateforme::EPictureTooLarge& e) {
                QVERIFY2(e.Message().startsWith(QStringLiteral("Image trop grande")),
                         qPrintable(e.Message()));
            }
            return;
        }
        const travail::ImageLue read = travail::LireImage(path);
        const QByteArray bytes = travail::SauvegardeDe(read.image, travail::SortiePour(500)).octets;
        QCOMPARE(fixtures::JpegSize(bytes), saved);
    }

    // A side the encoder cannot take is refused before any work, in words.
    void sidesPastTheEncoderAreRefused() {
        try {
            plateforme::EncodeJpeg(QImage(1, 65501, QImage::Format_RGB888), {50});
            QFAIL("encoded");
        } catch (const plateforme::ESideTooLong& e) {
            QCOMPARE(e.Message(), QStringLiteral("Image impossible à enregistrer en JPEG : 1 × "
                                                 "65501 pixels (au plus 65500 pixels de côté)"));
        }
    }

    // A save is the whole file under its name, and nothing else is left in the folder: also on
    // file systems without an exclusive rename, and without hard links.
    void publishedFileIsWhole_data() {
        QTest::addColumn<int>("renameError"); // 0: the system's own answer
        QTest::addColumn<int>("linkError");
        QTest::newRow("exclusive rename") << 0 << 0;
        QTest::newRow("hard link") << EINVAL << 0;
        QTest::newRow("neither, EINVAL and EPERM") << EINVAL << EPERM;
        QTest::newRow("neither, ENOSYS") << ENOSYS << ENOSYS;
        QTest::newRow("neither, EOPNOTSUPP") << EOPNOTSUPP << EOPNOTSUPP;
    }
    void publishedFileIsWhole() {
        QFETCH(int, renameError);
        QFETCH(int, linkError);
        plateforme::SetPublishRefusals(renameError, linkError);
        const auto restore = qScopeGuard([] { plateforme::SetPublishRefusals(0, 0); });
        const QString path = dir.filePath("photo.jpg");
        const QByteArray bytes = fixtures::MakeJpeg(40, 30, 3);
        QVERIFY(plateforme::WriteNewFile(path, bytes));
        QCOMPARE(fixtures::ReadFile(path), bytes);
        QCOMPARE(Entries(), QStringList{"photo.jpg"});
    }

    // A name taken by any kind of entry is left as it is, and no temporary file stays: taken
    // before the call, or meanwhile, once the temporary file is written and before it is given
    // the name (the exclusive rename is then the only guard).
    void takenNamesAreLeftAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("meanwhile");
        QTest::addColumn<bool>("linkless"); // neither exclusive rename nor hard link
        for (const bool linkless : {false, true})
            for (const bool meanwhile : {false, true})
                for (const char* kind : {"file", "folder", "dangling link"})
                    QTest::addRow("%s, %s%s", kind, meanwhile ? "taken meanwhile" : "taken before",
                                  linkless ? ", without links" : "")
                        << QString::fromLatin1(kind) << meanwhile << linkless;
    }
    void takenNamesAreLeftAlone() {
        QFETCH(QString, kind);
        QFETCH(bool, meanwhile);
        QFETCH(bool, linkless);
        if (linkless)
            plateforme::SetPublishRefusals(EINVAL, EPERM);
        const auto restore = qScopeGuard([] { plateforme::SetPublishRefusals(0, 0); });
        static QString gKind;
        gKind = kind;
        static int gTaken;
        gTaken = 0;
        const auto take = [](const QString& path) {
            ++gTaken;
            if (gKind == u"file")
                QVERIFY(fixtures::WriteFile(path, "premier"));
            else if (gKind == u"folder")
                QVERIFY(QDir().mkdir(path));
            else
                QVERIFY(QFile::link(path + ".nulle-part", path));
        };
        const QString path = dir.filePath("pris.jpg");
        if (meanwhile)
            plateforme::SetBeforePublishHook(take);
        else
            take(path);
        const auto unhook = qScopeGuard([] { plateforme::SetBeforePublishHook(nullptr); });
        QVERIFY(!plateforme::WriteNewFile(path, QByteArray(100, 'x')));
        QCOMPARE(gTaken, 1);
        QCOMPARE(Entries(), QStringList{"pris.jpg"});
        if (kind == u"file")
            QCOMPARE(fixtures::ReadFile(path), QByteArray("premier"));
        else if (kind == u"folder")
            QVERIFY(QFileInfo(path).isDir());
        else
            QVERIFY(QFileInfo(path).isSymLink());
    }

    // A write that fails half-way (a file-size limit, as a full disk would) is an error, not the
    // end of the program, and leaves neither the chosen name nor its temporary file. Run in a
    // child with the signal's default disposition and a limit of its own: the program must
    // ignore the signal itself, or the child is killed mid-file.
    void failedWriteLeavesNothing_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("size");
        QTest::newRow("100-byte limit, 5000 bytes") << 100 << 5000;
        QTest::newRow("2048-byte limit, 100000 bytes") << 2048 << 100000;
        QTest::newRow("no byte allowed") << 0 << 10;
    }
    void failedWriteLeavesNothing() {
        QFETCH(int, limit);
        QFETCH(int, size);
        const QString path = dir.filePath("limite.jpg");
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit small {
                rlim_t(limit), rlim_t(limit)
            };
            if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                _exit(3);
            try {
                plateforme::WriteNewFile(path, QByteArray(size, 'x'));
                _exit(1);
            } catch (const plateforme::EWriteError& e) {
                _exit(e.Message() == "Erreur d'écriture dans le fichier " + path ? 0 : 4);
            } catch (...) {
                _exit(2);
            }
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(!WIFSIGNALED(status) || WTERMSIG(status) != SIGXFSZ,
                 "killed by SIGXFSZ: the program no longer ignores it");
        QVERIFY2(WIFEXITED(status), "killed by a signal");
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(QDir(dir.path()).entryList({"limite.jpg.*.tmp"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(Entries(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestLimites)
#include "tst_limites.moc"
