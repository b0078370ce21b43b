/*
 * Checks the batch reduction at three levels: direct calls to lot and travail, the command-line
 * parser, and the built program run as a child process. Where a check has rows, a "_data" slot
 * fills a table and the slot of the same name runs once per row. Expected bytes come from the
 * window's save path, from the core function or from stored digests. The hooks that refuse threads
 * or notes, and the processor affinity, act on the whole process, so scope guards put them back
 * for the slots that follow. Files go into the common `dir`, or into a temporary folder of the
 * slot's own where earlier files would disturb names or counts.
 */
#include "bmpwriter.h"
#include "coeur/Dossiers.h"
#include "coeur/Ecriture.h"
#include "coeur/Lot.h"
#include "coeur/Noms.h"
#include "coeur/Travail.h"
#include "commande/Commande.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "photo.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/io/Threads.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using fixtures::Noise;

// Lets the parsed arguments travel in a test column: addColumn and QFETCH need a registered type.
// The macro has to stand outside any namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(commande::Arguments)

// Many pictures at once: exactly the save command's bytes, names that never replace anything,
// and the headless command line.
namespace {

// Two BMP headers of 954 MB each, 1 GiB in all: the second waits for the first's memory.
lot::Demande TwoFilesOfTheBudget(const QString& folder) {
    // KELMO_REGRESSIONS is a string literal given by the build, joined to the file name by the
    // compiler. The header announces 16000 × 15625 pixels of 4 bytes, 1,000,000,000 bytes, which
    // is 953.7 MiB: alone it fits in the 1 GiB budget set below, twice it does not.
    const QByteArray bytes = fixtures::ReadFile(
        QStringLiteral(KELMO_REGRESSIONS "/bmp-16000x15625-32-bits-sans-pixels.bmp"));
    lot::Demande demande;
    // Two separate files, each with a name of its own. One file given twice would not do: a run
    // leaves a second name of the same file aside, and nothing would then wait for memory.
    for (const char* name : {"a.bmp", "b.bmp"})
        demande.fichiers << fixtures::WriteIn(folder, name, bytes);
    demande.sortie = travail::SortiePour(300);
    // The two files fill the budget whatever the machine has.
    demande.budget = qint64(1) << 30;
    return demande;
}

} // namespace

// Qt Test finds the slots by name at run time: a "_data" slot has to be called exactly like its
// test, and a QFETCH has to repeat the column's name and type. A slip in either compiles, and
// shows only when the test runs.
class TestLot : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // `dir` lives as long as the test object, so what is written here is still there for the slots
    // that follow. A test that lists or counts the files of a folder therefore uses a
    // QTemporaryDir of its own.
    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }

    // The environment of a program run with no display of any kind.
    static QProcessEnvironment Headless() {
        // Starts from this process's own environment, so that the search path, the locale and the
        // rest stay as they are. QT_QPA_PLATFORM goes with the two display variables: left at
        // "offscreen", for example, it would give the program a platform to open a window on, and
        // hide that it asked for one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    // Every file under `folder`, by its path there, sorted.
    static QStringList FilesIn(const QString& folder) {
        // Hidden files are listed so that a temporary file left behind under a dotted name shows
        // up, and System adds the links that point to nothing. Links to folders are not entered: a
        // file written through ici/lien/.. is listed once, under ailleurs.
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        // The iterator promises no order. Once sorted, two lists compare equal exactly when they
        // hold the same files, which is how the tests show that a run added nothing.
        files.sort();
        return files;
    }

    // What the program printed and returned, run with no display in `folder`.
    struct Ran {
        // Stays at -1, with both texts empty, when the program did not start, did not end in time
        // or crashed. No test expects that code, so the comparison with the expected one fails.
        int code = -1;
        QString out;
        QString err;
    };
    // Runs the built program to its end and collects what it said. Since it works in `folder`,
    // relative paths in `arguments` are read from there, and the tests expect them back in the
    // report as they were given.
    static Ran Run(const QString& folder, const QStringList& arguments) {
        QProcess program;
        program.setWorkingDirectory(folder);
        program.setProcessEnvironment(Headless());
        program.start(QStringLiteral(KELMO_PROGRAMME), arguments);
        Ran ran;
        // A minute at most is allowed. Past it the function returns the untouched result, and the
        // QProcess, going out of scope, kills a program still running. A crash takes the same way
        // out, since its exit code would mean nothing.
        if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
            return ran;
        ran.code = program.exitCode();
        ran.out = QString::fromUtf8(program.readAllStandardOutput());
        ran.err = QString::fromUtf8(program.readAllStandardError());
        return ran;
    }

    // What the main window writes after loading `path` and saving at `width`, on a display of
    // `depth` bits per pixel.
    static QByteArray SavedByTheWindow(const QString& path, int width, int depth = 24) {
        travail::Lecture lecture;
        lecture.profondeur = depth;
        // Takes the window's route, in two steps: the picture is read into memory, then saved from
        // there, where ReduireFichier is given only a path. Equal bytes show that both routes
        // agree. A picture that cannot be read gives an empty array, which a caller has to tell
        // from a real result.
        const std::optional<travail::ImageLue> read = fixtures::Read(path, lecture);
        return read ? travail::SauvegardeDe(read->image, travail::SortiePour(width)).octets
                    : QByteArray();
    }

    // What a frame option asks for by itself: smooth, with the essentials, as beyond the main
    // window's widths.
    static travail::Sortie Cadre(travail::Regle regle, int largeur, int hauteur) {
        // The width 1600 is only a way to get the defaults of a size beyond 300, 400 and 500; the
        // rule and both sides are replaced just below. For Regle::Pourcent the callers put the
        // percentage in `largeur` and 0 in `hauteur`.
        travail::Sortie sortie = travail::SortiePour(1600, true);
        sortie.regle = regle;
        sortie.largeur = largeur;
        sortie.hauteur = hauteur;
        return sortie;
    }

private slots:
    void sameBytesAsTheSaveCommand_data() {
        // The columns have to be declared before the first row, and each row streams its values in
        // the same order: name, content, width asked, depth of the display.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("depth"); // of the display
        const QImage photo = Noise(640, 480);
        const QByteArray colour = fixtures::MakeJpegOf(photo);
        QTest::newRow("colour 4:2:0") << "c420.jpg" << colour << 500 << 24;
        QTest::newRow("colour 4:2:2")
            << "c422.jpg" << fixtures::MakeJpegOf(photo, 3, false, QSize(2, 1)) << 400 << 24;
        QTest::newRow("colour 4:4:4")
            << "c444.jpg" << fixtures::MakeJpegOf(photo, 3, false, QSize(1, 1)) << 300 << 24;
        QTest::newRow("progressive")
            << "prog.jpg" << fixtures::MakeJpegOf(photo, 3, true) << 500 << 24;
        QTest::newRow("grey") << "gris.jpg" << fixtures::MakeJpegOf(photo, 1) << 400 << 24;
        QTest::newRow("CMYK, Adobe") << "cmyk.jpg" << fixtures::MakeJpeg(620, 410, 4) << 500 << 24;
        QTest::newRow("CMYK, plain")
            << "cmyk2.jpg" << fixtures::MakeJpeg(620, 410, 4, 90, false) << 300 << 24;
        // FF DA opens the scan, the compressed pixels. Cutting at a third of what follows keeps
        // every table and header whole: with a scan at byte 600 of a 90,600-byte file, 600 +
        // 30,000 bytes stay. A cut before the marker would leave no pixel to decode, which is
        // another case.
        const qsizetype scan = colour.indexOf(QByteArray("\xFF\xDA", 2));
        QTest::newRow("cut short")
            << "coupe.jpg" << colour.left(scan + (colour.size() - scan) / 3) << 500 << 24;
        // The size asked for bounds the longer side (600 × 800 at 300 gives 225 × 300 further
        // down), so the short side of a very long picture almost vanishes: 1500 × 40 at 400 leaves
        // about 11 rows.
        QTest::newRow("tall") << "haute.jpg" << fixtures::MakeJpegOf(Noise(90, 1300)) << 500 << 24;
        QTest::newRow("wide") << "large.jpg" << fixtures::MakeJpegOf(Noise(1500, 40)) << 400 << 24;
        // Smaller than the width asked: at one of the window's three widths 350 × 200 is enlarged,
        // so pixels are made up between those of the source instead of being dropped.
        QTest::newRow("enlarged") << "petite.jpg" << fixtures::MakeJpegOf(Noise(350, 200)) << 500
                                  << 24;
        // Enlarged, every pixel is sampled.
        for (const QSize sampling : {QSize(2, 1), QSize(1, 1)})
            QTest::addRow("enlarged %dx%d", sampling.width(), sampling.height())
                << QStringLiteral("petite%1%2.jpg").arg(sampling.width()).arg(sampling.height())
                << fixtures::MakeJpegOf(Noise(350, 200), 3, false, sampling) << 500 << 24;
        // Not every small picture is enlarged: this one, at 300 wide, stays as it is although 500
        // is asked, close to the 350 of the rows above, which grow.
        QTest::newRow("300 wide keeps its width")
            << "trois.jpg" << fixtures::MakeJpegOf(Noise(300, 120)) << 500 << 24;
        QTest::newRow("one pixel") << "un.jpg" << fixtures::MakeJpegOf(Noise(1, 1)) << 500 << 24;
        // In proportion 1000 × 1 at 300 would be 0.3 pixel high. A JPEG needs at least one row, so
        // a height that is merely rounded, giving 0, would fail here.
        QTest::newRow("one row") << "ligne.jpg" << fixtures::MakeJpegOf(Noise(1000, 1)) << 300
                                 << 24;
        const QByteArray large = fixtures::MakeJpegOf(Noise(2400, 1800));
        QTest::newRow("large") << "grande.jpg" << large << 500 << 24;
        // Chroma two samples wide is replicated by libjpeg, three wide is filtered.
        QTest::newRow("4 wide, chroma replicated")
            << "etroite4.jpg" << fixtures::MakeJpegOf(Noise(4, 300)) << 300 << 24;
        // With chroma halved across, 4 pixels give 2 samples and 5 pixels give 3, so this row and
        // the one above stand on either side of the limit between the two ways of bringing chroma
        // back to full width.
        QTest::newRow("5 wide, chroma filtered")
            << "etroite5.jpg" << fixtures::MakeJpegOf(Noise(5, 300)) << 300 << 24;
        // Here chroma is halved across but not down: 3 pixels give 2 samples on each of the 300
        // rows, the narrow case without any vertical step.
        QTest::newRow("3 wide 4:2:2")
            << "etroite3.jpg" << fixtures::MakeJpegOf(Noise(3, 300), 3, false, QSize(2, 1)) << 300
            << 24;
        // The QSize holds the luma factors across and down: 2 × 1 is 4:2:2, 1 × 1 is 4:4:4, and 1
        // × 2, the opposite of the first, halves chroma down only.
        QTest::newRow("colour 4:4:0")
            << "c440.jpg" << fixtures::MakeJpegOf(photo, 3, false, QSize(1, 2)) << 500 << 24;
        // A progressive file gives the whole picture coarsely in its first scans and refines it in
        // the later ones. A third of its bytes can thus cover every block without the finer
        // coefficients, and libjpeg then smooths across the blocks; both routes must come out of
        // that with the same pixels.
        const QByteArray progressive = fixtures::MakeJpegOf(photo, 3, true);
        QTest::newRow("progressive, cut short (smoothed)")
            << "prog-coupe.jpg" << progressive.left(progressive.size() / 3) << 500 << 24;
        // The file is read a window at a time: markers (1.3 MB of them) and scan data run across
        // windows.
        QByteArray markers = large.left(2);
        // Twenty application segments go between the two bytes that open the file and the rest of
        // it. The length FF FF is 65,535 and counts its own two bytes, hence 0xFFFF - 2 bytes of
        // filling. With the marker each segment takes 65,537 bytes, 1,310,740 in all, and a letter
        // of its own.
        for (int i = 0; i < 20; ++i)
            markers += QByteArray("\xFF\xE9\xFF\xFF", 4) + QByteArray(0xFFFF - 2, char('a' + i));
        QTest::newRow("markers across windows")
            << "marques.jpg" << markers + large.mid(2) << 300 << 24;
        // The depth reaches both sides of the comparison: Lecture::profondeur on the window's
        // route, the last argument of ReduireFichier on the batch's. Given to one alone, it could
        // make the two differ for a reason that is not the batch.
        QTest::newRow("8-bit display, colour") << "huit.jpg" << colour << 500 << 8;
        QTest::newRow("8-bit display, CMYK")
            << "huit-cmyk.jpg" << fixtures::MakeJpeg(400, 330, 4) << 300 << 8;
        // The rows of a BMP are padded to 4 bytes, and 700 pixels make that matter at the low
        // depths: at 4 bits 350 bytes become 352, at 1 bit 87.5 bytes become 88. A reader that
        // forgets the padding would slant the picture.
        for (const int bpp : {1, 4, 8, 16, 24, 32})
            QTest::addRow("BMP %d bits", bpp)
                << QStringLiteral("b%1.bmp").arg(bpp)
                << bmpfixture::Write(
                       bmpfixture::Picture(40, bpp, bmpfixture::kRgb, {}, 700, 380, false))
                << 500 << 24;
        // The last argument turns the storage over: the rows above are stored bottom row first,
        // the usual order of a BMP, this one top row first. Forgetting the difference would give
        // the picture upside down.
        QTest::newRow("BMP tall, top-down")
            << "bhaut.bmp"
            << bmpfixture::Write(bmpfixture::Picture(40, 24, bmpfixture::kRgb, {}, 120, 900, true))
            << 400 << 24;
    }
    void sameBytesAsTheSaveCommand() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, width);
        QFETCH(int, depth);
        const QString path = Write(name, bytes);
        // The expectation is made before the batch touches the file, and checked not to be empty:
        // a file the window's route cannot read would leave nothing to compare with.
        const QByteArray expected = SavedByTheWindow(path, width, depth);
        QVERIFY(!expected.isEmpty());
        // The outputs go to a subfolder, apart from the originals and from what other slots write
        // in `dir`, so that the names there are free.
        QDir(dir.path()).mkpath("sorties");
        const lot::Resultat r =
            lot::ReduireFichier(path, travail::SortiePour(width), dir.filePath("sorties"), depth);
        QVERIFY2(r.reussi, qPrintable(r.raison));
        QCOMPARE(fixtures::ReadFile(r.sortie), expected);
        QCOMPARE(r.tailleSortie, fixtures::JpegSize(expected));
        QCOMPARE(fixtures::ReadFile(path), bytes); // the original is untouched
        // The folder is left empty for the next row, which then meets no earlier output under the
        // name it wants.
        QFile::remove(r.sortie);
    }

    // Any size, any quality and a weight bound reach the file: the batch writes the core
    // function's bytes for them, and a weight it can reach is kept.
    void qualityAndWeightReachTheFile_data() {
        // The weight is in Ko, and 0 stands for no bound. With a bound, the quality is the highest
        // the search may use, not the one the file ends with.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("smooth");
        QTest::newRow("1024 at 80") << 1024 << 80 << 0 << false;
        QTest::newRow("1280 at 95, smooth") << 1280 << 95 << 0 << true;
        QTest::newRow("800 within 60 Ko") << 800 << 90 << 60 << false;
        // 2048 is more than the 1600 of the source. Beyond the window's three widths nothing is
        // enlarged, so the output keeps 1600 × 1200 and the weight has to be reached by quality
        // alone.
        QTest::newRow("2048, never enlarged, within 150 Ko, smooth") << 2048 << 90 << 150 << true;
    }
    void qualityAndWeightReachTheFile() {
        QFETCH(int, width);
        QFETCH(int, quality);
        QFETCH(int, weight);
        QFETCH(bool, smooth);
        QTemporaryDir out;
        const QString path = Write("qualite.jpg", fixtures::MakeJpegOf(Noise(1600, 1200)));
        const travail::Sortie sortie = travail::SortiePour(width, smooth, quality, weight);
        QSize size;
        // This is the core function that goes from file to file. Its bytes are the reference for
        // the batch in every row, smooth or not.
        const std::optional<travail::Sauvegarde> expected =
            travail::SauvegardeDuFichier(path, sortie, &size);
        QVERIFY(expected);
        // Without smoothing, the route through a picture in memory is held to the same bytes as
        // the one from the file. The smooth rows make no such comparison.
        if (!smooth) {
            const std::optional<travail::ImageLue> read = fixtures::Read(path);
            QVERIFY(travail::SauvegardeDe(read->image, sortie).octets == expected->octets);
        }
        const lot::Resultat r = lot::ReduireFichier(path, sortie, out.path());
        QVERIFY2(r.reussi, qPrintable(r.raison));
        QVERIFY(fixtures::ReadFile(r.sortie) == expected->octets);
        // The size the batch reports is checked against the pure calculation: 1600 × 1200 at 1024
        // gives 1024 × 768, and at 2048 stays 1600 × 1200.
        QCOMPARE(r.tailleSortie, travail::TailleSauvee(QSize(1600, 1200), sortie));
        QCOMPARE(r.octets, QFileInfo(r.sortie).size());
        if (weight > 0) {
            QVERIFY(!r.tropLourde);
            // A Ko is 1000 octets here: a bound of 60 allows 60,000 octets, not 61,440. The
            // quality must also end strictly below the 90 asked, so the source has to stay too
            // heavy at 90 for its bound; a lighter test picture would fail the next check without
            // any fault of the search.
            QCOMPARE_LE(r.octets, qint64(weight) * 1000);
            QCOMPARE_LT(r.qualite, quality);
        } else {
            QCOMPARE(r.qualite, quality);
        }
    }

    // A weight is told as it is: whole Ko rounded down, and in octets where that would not
    // show it heavier than the bound.
    void weightsAreToldAsTheyAre_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QString>("told");
        // 13,106 / 1000 is 13 when rounded down, already more than the bound of 12, so Ko are
        // enough. The next row shows the direction of the rounding: 13,999 stays 13, where
        // rounding to the nearest would tell 14.
        QTest::newRow("13 106 octets are 13 Ko") << qint64(13106) << 12 << "pèse 13 Ko,";
        QTest::newRow("13 999 octets are 13 Ko") << qint64(13999) << 1 << "pèse 13 Ko,";
        // 200,400 octets round down to 200 Ko, the very bound: "pèse 200 Ko" for 200 asked would
        // make no sense to the reader, so the exact count in octets is told instead.
        QTest::newRow("less than a Ko over") << qint64(200400) << 200 << "pèse 200400 octets,";
    }
    void weightsAreToldAsTheyAre() {
        QFETCH(qint64, bytes);
        QFETCH(int, bound);
        QFETCH(QString, told);
        // The result is filled by hand and no file is written: the text depends only on these
        // fields and on the choices passed along, which makes any weight testable to the octet.
        lot::Resultat r;
        r.reussi = true;
        r.tropLourde = true;
        r.octets = bytes;
        r.qualite = 1;
        const QString text =
            lot::Remarques(r, travail::SortiePour(800, false, 50, bound)).join(u'\n');
        QVERIFY2(text.contains(told), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("les %1 Ko demandés").arg(bound)), qPrintable(text));
    }

    // The main window's three widths write today's bytes, to the byte: the digests are those of
    // the files the program wrote before the batch had other sizes, qualities or weights.
    void describedWidthsKeepTheirBytes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("smooth");
        QTest::addColumn<QByteArray>("sha256");
        // A digest covers the whole chain: the picture the fixture makes, the JPEG library that
        // encodes the source, and the reduction itself. When one changes, the cause may lie in any
        // of the three, so look there before replacing it.
        const QByteArray photo = fixtures::MakeJpeg(1600, 1200, 3);
        const QByteArray tall = fixtures::MakeJpegOf(Noise(700, 1300));
        const QByteArray small = fixtures::MakeJpegOf(Noise(350, 200));
        const QByteArray bmp = bmpfixture::Bmp24(Noise(640, 480));
        // The rows are held in a plain table so that each digest stands beside its case. They are
        // written in lower case because toHex() gives lower-case digits and the comparison is byte
        // for byte.
        const struct {
            const char* row;
            const char* name;
            QByteArray bytes;
            int width;
            bool smooth;
            const char* sha256;
        } rows[] = {
            {"photo 300", "photo.jpg", photo, 300, false,
             "a29aa8080b707d3debd02767ed4c565c973f5ee339329dabe150b747c6dcc014"},
            {"photo 400", "photo.jpg", photo, 400, false,
             "5e143440c957e93f86700dd8b09ee049ef877d8b7edcfd8eccc06d36edfa26a3"},
            {"photo 500", "photo.jpg", photo, 500, false,
             "53aee5d6766bbcc66e3eef56d5581452cf8acb8f00c9962691465427f508ebe2"},
            {"photo 500 smooth", "photo.jpg", photo, 500, true,
             "fe98222dad9617adef24002130b7b083d4842f541e008bb2a91a58b4be43ebb7"},
            {"tall 400", "haute.jpg", tall, 400, false,
             "78147fca94cd467d2b16cdfaeda18655c92cd5b26dd05c909f8b7d5896a6267d"},
            {"tall 300 smooth", "haute.jpg", tall, 300, true,
             "d99544ca6750b5c63df3cd3dc47b5b92878753225876bbd1b0cad7bec165673f"},
            {"small enlarged 500", "petite.jpg", small, 500, false,
             "40e6db78d8e464851a97d36ac20dba6a501e836d7eae824b292a7726ca4176ed"},
            {"small enlarged 500 smooth", "petite.jpg", small, 500, true,
             "46db01772666b53b80608b027f9aae07a08dfa5aedd59dcce160325d9c187877"},
            {"BMP 300", "plan.bmp", bmp, 300, false,
             "cc23385aa3ff89a64eb098336a60181f4ee1dfa83d01e25db4ca399c018df55f"},
        };
        for (const auto& row : rows)
            QTest::newRow(row.row)
                << row.name << row.bytes << row.width << row.smooth << QByteArray(row.sha256);
    }
    void describedWidthsKeepTheirBytes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, width);
        QFETCH(bool, smooth);
        QFETCH(QByteArray, sha256);
        // A folder for each row: "photo 500" and "photo 500 smooth" both want photo_500.jpg, and
        // in a shared folder the second would meet the first one's output.
        QTemporaryDir out;
        const QString path = fixtures::WriteIn(out.path(), name, bytes);
        const lot::Resultat r =
            lot::ReduireFichier(path, travail::SortiePour(width, smooth), out.path());
        QVERIFY2(r.reussi, qPrintable(r.raison));
        QCOMPARE(QCryptographicHash::hash(fixtures::ReadFile(r.sortie), QCryptographicHash::Sha256)
                     .toHex(),
                 sha256);
    }

    void takenNamesAreSkippedNeverReplaced() {
        const QString photo = Write("photo.jpg", fixtures::MakeJpeg(640, 480, 3));
        Write("photo_500.jpg", "pris");
        // The second name is taken by a folder, not a file: whatever holds a name, the batch has
        // to pass on to the next number, here 3.
        QDir(dir.path()).mkpath("photo_500-2.jpg");
        // NomSortie only composes the name of a given rank: for rank 1 it answers photo_500.jpg
        // even though that name is taken. An empty folder means beside the original. Finding the
        // first free rank is left to ReduireFichier.
        QCOMPARE(lot::NomSortie(photo, travail::SortiePour(500), QString(), 1),
                 dir.filePath("photo_500.jpg"));
        const lot::Resultat r = lot::ReduireFichier(photo, travail::SortiePour(500), QString());
        QVERIFY(r.reussi);
        QCOMPARE(r.sortie, dir.filePath("photo_500-3.jpg"));
        // The four bytes "pris" must still be there. The check on the output's name alone would
        // not show a file that was emptied or overwritten on the way.
        QCOMPARE(fixtures::ReadFile(dir.filePath("photo_500.jpg")), QByteArray("pris"));
        QVERIFY(QFileInfo(dir.filePath("photo_500-2.jpg")).isDir());
        QCOMPARE(r.taille, QSize(640, 480));
        QCOMPARE(r.tailleSortie, QSize(500, 375));
    }

    // A name near the file system's limit: the stem is shortened, whole characters, so that the
    // reduced file's name (and its temporary file's) fits; the end "_300.jpg", "_300-2.jpg" stays.
    void longNamesAreShortened_data() {
        QTest::addColumn<QString>("stem");
        // 246 bytes and ".jpg" make 250, a name the file system takes. With "_300.jpg" it would be
        // 254, still under the usual 255, but nothing would be left for the temporary file's
        // longer name.
        QTest::newRow("246 ASCII bytes") << QString(246, u'a');
        // As many bytes as in the row above in half as many characters, since U+00E9 takes two
        // bytes in UTF-8. A limit counted in characters would let this name through uncut.
        QTest::newRow("123 two-byte characters") << QString(123, QChar(0xE9));
        QString emoji;
        // Each of these is one character, two UTF-16 units and four UTF-8 bytes: 61 of them make
        // 122 units and 244 bytes. The stem can thus be cut wrongly in two ways, inside the bytes
        // of a character or between its two units.
        for (int i = 0; i < 61; ++i)
            emoji += QString::fromUcs4(U"\U0001F600");
        QTest::newRow("61 four-byte characters") << emoji;
    }
    void longNamesAreShortened() {
        QFETCH(QString, stem);
        QTemporaryDir out;
        const QString photo =
            fixtures::WriteIn(out.path(), stem + ".jpg", fixtures::MakeJpeg(64, 48, 3));
        QVERIFY(QFileInfo::exists(photo));
        // Left to its defaults, ReduireFichier makes a new file on every call, so the second pass
        // takes the number 2. The longer ending leaves two bytes less for the stem, which has to
        // be cut again for it.
        for (const QString end : {"_300.jpg", "_300-2.jpg"}) {
            const lot::Resultat r = lot::ReduireFichier(photo, travail::SortiePour(300), QString());
            QVERIFY2(r.reussi, qPrintable(r.raison));
            const QString name = QFileInfo(r.sortie).fileName();
            QVERIFY2(name.endsWith(end), qPrintable(name));
            // What is left of the stem must be the beginning of the original one: it is shortened
            // at its end, with nothing replaced or added.
            QVERIFY(stem.startsWith(name.chopped(end.size())));
            // A high surrogate at the end would be half a character. With "_300-2.jpg" 244 - 10 =
            // 234 bytes are left, 58 and a half of the four-byte characters: only 58 may stay.
            QVERIFY(!name.back().isHighSurrogate() &&
                    !name.chopped(end.size()).back().isHighSurrogate());
            // 255 bytes is the usual limit of one name. The 11 kept back are the ending of a
            // temporary file, such as ".Ab12Cd.tmp": a dot, six characters and ".tmp". The size is
            // counted on the encoded name because the limit is in bytes.
            QCOMPARE_LE(QFile::encodeName(name).size(), 255 - 11);
            QVERIFY(QFileInfo::exists(r.sortie));
        }
    }

    // Every name the batch makes is known again as what it holds, whatever its stem: a stem that
    // looks like a name of ours, has dots, dashes or accents, or is a single character.
    void namesMadeAreKnown_data() {
        QTest::addColumn<QString>("stem");
        // The stems are chosen to mislead a reader that takes the first match: "a_500" at 300
        // gives "a_500_300.jpg", where only the last underscore starts the size, and
        // "vacances_2023-3" already has the form of a size and a number.
        for (const char* stem : {"photo", "IMG_1024", "a_500", "x-2", "vacances_2023-3", "_", "p",
                                 "photo.tar", "été à Nîmes", "1_2_3", "a-b_c"})
            QTest::newRow(stem) << QString::fromUtf8(stem);
    }
    void namesMadeAreKnown() {
        QFETCH(QString, stem);
        // Each stem is tried in every output format, with four sizes and four ranks, 16 names a
        // format. Both ends of the allowed sizes are among them, so the bounds the reader accepts
        // must include them.
        for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
            for (const int size : {travail::kTailleMinimale, 300, 1024, travail::kTailleMaximale})
                for (const int rank : {1, 2, 10, 9999}) {
                    travail::Sortie sortie = travail::SortiePour(size);
                    sortie.format = ecrivain.format;
                    // The original's ".heic" is dropped and the writer's own extension takes its
                    // place, whatever the source was.
                    const lot::Nom made = lot::NomDe(stem + ".heic", sortie, rank);
                    QCOMPARE(made.tige, stem);
                    QCOMPARE(made.extension, ecrivain.extension);
                    const QString name = lot::Ecrire(made);
                    // Reading has to undo writing exactly: stem, size, rank and extension all come
                    // back equal. Rank 1 is written with no number, so a name without one must be
                    // read as rank 1.
                    QCOMPARE(lot::Lire(name), std::optional(made));
                }
    }

    // A name that Ecrire would not make is no output, however close.
    void otherNamesAreNotOutputs_data() {
        QTest::addColumn<QString>("name");
        // Each name misses the form by one detail: sizes just outside 16 to 8192, a zero in front,
        // a rank of 0, 1 or "02", an extension that is not written that way, an empty stem. A
        // plain conversion to a number would accept "0500" and "+500", so comparing values is not
        // enough.
        for (const char* name :
             {"photo.jpg", "photo_15.jpg", "photo_8193.jpg", "photo_0500.jpg", "photo_500-1.jpg",
              "photo_500-0.jpg", "photo_500-02.jpg", "photo_500-.jpg", "photo_500.jpeg",
              "photo_500.JPG", "photo_500.gif", "photo_500.PNG", "photo_500.webp.jpg_original",
              "_500.jpg", "photo500.jpg", "photo_+500.jpg", "photo_500-2-3.jpg", "photo_5 00.jpg",
              "photo_500.jpg.tmp"})
            QTest::newRow(name) << QString::fromUtf8(name);
    }
    void otherNamesAreNotOutputs() {
        QFETCH(QString, name);
        QCOMPARE(lot::Lire(name), std::nullopt);
    }

    // Which names a run wrote: "<stem>_<size>.jpg" (or "-<n>") with a picture "<stem>.<ext>"
    // beside it.
    void earlierOutputsAreKnown_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("beside");
        QTest::addColumn<bool>("output");
        QTest::newRow("beside its original") << "photo_500.jpg" << QStringList{"photo.jpg"} << true;
        // The extension of the original is compared without regard to case, as cameras often write
        // it in capitals, while the output's own extension has to be in lower case.
        QTest::newRow("numbered, original in capitals")
            << "photo_1024-2.jpg" << QStringList{"photo.JPG"} << true;
        QTest::newRow("any format's original") << "a_b_2048.jpg" << QStringList{"a_b.heic"} << true;
        QTest::newRow("no original beside") << "photo_500.jpg" << QStringList{"autre.jpg"} << false;
        QTest::newRow("original of no picture format")
            << "photo_500.jpg" << QStringList{"photo.txt"} << false;
        QTest::newRow("a size no run takes") << "photo_15.jpg" << QStringList{"photo.jpg"} << false;
        QTest::newRow("not .jpg") << "photo_500.jpeg" << QStringList{"photo.jpg"} << false;
        // Only the last extension is taken off: the stem of "photo.tar.jpg" is "photo.tar", so
        // that file is not the original of "photo_500.jpg".
        QTest::newRow("two extensions beside")
            << "photo_500.jpg" << QStringList{"photo.tar.jpg"} << false;
    }
    void earlierOutputsAreKnown() {
        QFETCH(QString, name);
        QFETCH(QStringList, beside);
        QFETCH(bool, output);
        // The name itself is put among its neighbours, as in the listing of a real folder. Its own
        // stem, "photo_500", must not count as the original that makes it an output.
        QCOMPARE(lot::EstUneReduction(name, lot::TigesDImages(beside + QStringList{name})), output);
    }

    // Photos of one name and size from many folders into one: each is this run's own, none is
    // taken for an earlier run's output of another, whichever ends first.
    void sameNamesInOneRunAreAllReduced() {
        QTemporaryDir work;
        lot::Demande demande;
        // The same bytes go into all twelve folders, so the content cannot tell one photo from
        // another: an output matched by its bytes alone could be claimed by several of them.
        const QByteArray photo = fixtures::MakeJpeg(640, 480, 3);
        for (int i = 0; i < 12; ++i) {
            QDir(work.path()).mkpath(QString("d%1").arg(i));
            demande.fichiers << fixtures::WriteIn(work.filePath(QString("d%1").arg(i)), "p.jpg",
                                                  photo);
        }
        QDir(work.path()).mkpath("out");
        demande.sortie = travail::SortiePour(300);
        demande.dossier = work.filePath("out");
        const std::atomic<bool> never{false};
        for (const char* summary :
             {"12 images réduites", "Aucune image réduite, 12 déjà réduites"}) {
            // Each pass starts a new count. The first must reduce all twelve, the second must find
            // each photo's own output among the twelve numbered names; a total of twelve files
            // afterwards shows that neither pass lost or doubled one.
            lot::Bilan bilan;
            for (const lot::Resultat& r : lot::Executer(demande, never))
                bilan.Compter(r);
            QCOMPARE(bilan.Resume(), QString::fromUtf8(summary));
        }
        QCOMPARE(QDir(work.filePath("out")).entryList(QDir::Files).size(), 12);
    }

    // A folder's pictures: by extension, or by content for a name without one (or ending in a
    // bare dot); never a hidden
    // file, another extension's file, or a run's output; subfolders only when recursive.
    void picturesOfAFolder_data() {
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QStringList>("found");
        // The order counts as well: the list is compared as it comes, capitals before small
        // letters and the folder's own files before those of its subfolders.
        QTest::newRow("directly inside")
            << false
            << QStringList{"B.JPG", "a.png", "c.jpg", "c_500.jpg", "photo.", "sans-extension"};
        QTest::newRow("recursive")
            << true << QStringList{"B.JPG",  "a.png",          "c.jpg",      "c_500.jpg",
                                   "photo.", "sans-extension", "sous/d.jpg", "sous/z/e.bmp"};
    }
    void picturesOfAFolder() {
        QFETCH(bool, recursive);
        QFETCH(QStringList, found);
        QTemporaryDir album;
        const QByteArray photo = fixtures::MakeJpeg(64, 48, 3);
        // Every one of these holds a real JPEG, so that only the name can exclude it: "notes.txt"
        // is a readable picture and is still passed over. "c.jpg.Ab12Cd.tmp" has the form of a
        // temporary file of the batch.
        for (const char* name :
             {"c.jpg", "B.JPG", "sans-extension", "photo.", "c_500.jpg", "sous/d.jpg",
              ".cachee.jpg", "c.jpg_original", "c.jpg.Ab12Cd.tmp", "notes.txt", ".cache/f.jpg"}) {
            // For a name without a slash the path is ".", which exists already; for the others
            // this makes the subfolder the file needs.
            QDir(album.path()).mkpath(QFileInfo(name).path());
            fixtures::WriteIn(album.path(), name, photo);
        }
        // Not a picture, but its extension says so: it is listed without a look inside, and would
        // be refused only when read. The two files below have no extension to go by, so their
        // content is looked at and excludes them.
        fixtures::WriteIn(album.path(), "a.png", "pas vraiment une image");
        fixtures::WriteIn(album.path(), "texte", "ni extension ni image");
        fixtures::WriteIn(album.path(), "texte.", "ni extension ni image");
        QDir(album.path()).mkpath("sous/z");
        fixtures::WriteIn(album.path(), "sous/z/e.bmp", bmpfixture::Bmp24(Noise(8, 8)));
        // What a run made of c.jpg is passed over; the user's own c_500.jpg is a photo.
        QVERIFY(lot::ReduireFichier(album.filePath("c.jpg"), travail::SortiePour(300), "").reussi);
        // A link to a folder above is not walked into (it would never end).
        QVERIFY(QFile::link(album.path(), album.filePath("sous/boucle")));
        // Developper turns what was named into the list of files to reduce, and puts aside in
        // `refus` what it could not use. Here nothing may be refused, not even because of the
        // link.
        const lot::Contenu contenu = lot::Developper({album.path()}, recursive);
        QStringList names;
        for (const QString& file : contenu.fichiers)
            names << QDir(album.path()).relativeFilePath(file);
        QCOMPARE(names, found);
        QVERIFY(contenu.refus.isEmpty());
        // A file named is taken as it is; a folder that cannot be read is refused.
        const lot::Contenu named =
            lot::Developper({album.filePath("c_300.jpg"), album.filePath("absent")}, recursive);
        // Both come back unchanged, although c_300.jpg is a run's output and "absent" does not
        // exist: what is named is not filtered at this stage. A missing file gets its reason
        // later, when the batch tries to open it.
        QCOMPARE(named.fichiers,
                 QStringList({album.filePath("c_300.jpg"), album.filePath("absent")}));
    }

    // Runs after runs on one folder: no second copy, no output taken for an original, a name
    // taken by anything else numbered as ever, --toujours making new copies.
    void secondRunsMakeNoSecondCopies() {
        QTemporaryDir work;
        const QDir album(work.filePath("album"));
        QVERIFY(album.mkpath("sous"));
        QVERIFY(album.mkpath("x"));
        QVERIFY(album.mkpath("y"));
        QVERIFY(QDir(work.path()).mkpath("out"));
        // Each file has a part below: a.jpg will be dated later, b.jpg finds its name taken,
        // sous/c.jpg appears only with --recursif, and x/p.jpg and y/p.jpg meet in one output
        // folder.
        fixtures::WriteIn(album.path(), "a.jpg", fixtures::MakeJpeg(800, 600, 3));
        fixtures::WriteIn(album.path(), "b.jpg", fixtures::MakeJpeg(600, 800, 3));
        // The user's own photo, whatever its name says.
        fixtures::WriteIn(album.path(), "b_300.jpg", fixtures::MakeJpeg(300, 400, 3));
        fixtures::WriteIn(album.path(), "sous/c.jpg", fixtures::MakeJpeg(640, 480, 3));
        fixtures::WriteIn(album.path(), "x/p.jpg", fixtures::MakeJpeg(400, 300, 3));
        fixtures::WriteIn(album.path(), "y/p.jpg", fixtures::MakeJpeg(300, 400, 3));
        // At 300, 800 × 600 gives 300 × 225 and 600 × 800 gives 225 × 300. The user's b_300.jpg
        // holds the first name b.jpg wants, hence the number 2 and the reason told, and is itself
        // reduced as an original, under b_300_300.jpg.
        const QStringList first{"album/a.jpg → album/a_300.jpg (300 × 225)",
                                "album/b.jpg → album/b_300-2.jpg (225 × 300, autre image du "
                                "même nom)",
                                "album/b_300.jpg → album/b_300_300.jpg (225 × 300)"};
        Ran ran = Run(work.path(), {"-l", "300", "album"});
        QCOMPARE(ran.code, 0);
        // The whole report is compared, not only its beginning. The empty last item gives the
        // final line break once the lines are joined.
        QCOMPARE(ran.out, (first + QStringList{"3 images réduites", ""}).join(u'\n'));
        // Again: nothing new, the outputs not taken for originals.
        const QStringList files = FilesIn(work.path());
        ran = Run(work.path(), {"-l", "300", "album"});
        QCOMPARE(ran.code, 0);
        QCOMPARE(ran.out, QStringList({"album/a.jpg → album/a_300.jpg (déjà réduite)",
                                       "album/b.jpg → album/b_300-2.jpg (déjà réduite)",
                                       "album/b_300.jpg → album/b_300_300.jpg (déjà réduite)",
                                       "Aucune image réduite, 3 déjà réduites", ""})
                              .join(u'\n'));
        QCOMPARE(FilesIn(work.path()), files);
        // Another size is another output; the subfolder comes when asked for.
        ran = Run(work.path(), {"--largeur", "500", "--recursif", "album"});
        QCOMPARE(ran.code, 0);
        // Six originals: a, b and b_300 directly inside, then sous/c, x/p and y/p. The outputs of
        // the runs at 300 would raise the count if they were taken for photos.
        QCOMPARE(ran.out.split(u'\n').filter(" → ").size(), 6);
        QVERIFY(ran.out.contains("album/sous/c.jpg → album/sous/c_500.jpg (500 × 375)"));
        QVERIFY(ran.out.contains("album/b_300.jpg → album/b_300_500.jpg"));
        // These are the names that reducing an earlier output would have given: a_300.jpg at 500
        // would be a_300_500.jpg, and likewise for the outputs numbered 2 or made from b_300.jpg.
        QVERIFY(!ran.out.contains("a_300_500") && !ran.out.contains("b_300-2_500") &&
                !ran.out.contains("b_300_300_500"));
        // An original changed since is reduced again; --toujours reduces all again.
        QFile original(album.filePath("a.jpg"));
        // The file has to be open for its date to be set. One minute ahead is surely another date
        // than the one recorded at the first run, however fast the test goes and however coarse
        // the file system's clock.
        QVERIFY(original.open(QIODevice::ReadWrite));
        QVERIFY(original.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                     QFileDevice::FileModificationTime));
        original.close();
        // The outdated a_300.jpg stays where it is and the new reduction takes the next number,
        // since nothing is replaced even when its original has changed.
        ran = Run(work.path(), {"-l", "300", "album"});
        QVERIFY2(ran.out.startsWith(
                     "album/a.jpg → album/a_300-2.jpg (300 × 225, original modifié depuis)\n"),
                 qPrintable(ran.out));
        // b_300.jpg is the user's and b_300-2.jpg the first reduction, so a forced copy is the
        // third. Without --toujours the same command would say "déjà réduite".
        ran = Run(work.path(), {"-l", "300", "--toujours", "album/b.jpg"});
        QCOMPARE(ran.out, "album/b.jpg → album/b_300-3.jpg (225 × 300)\n1 image réduite\n");
        // Two originals of one name into one folder both keep their reduction, run after run.
        for (const char* summary : {"2 images réduites", "Aucune image réduite, 2 déjà réduites"}) {
            ran = Run(work.path(), {"-l", "300", "-d", "out", "album/x", "album/y"});
            QCOMPARE(ran.code, 0);
            QCOMPARE(ran.out.split(u'\n', Qt::SkipEmptyParts).last(), summary);
        }
        // In the listing "p_300-2.jpg" comes before "p_300.jpg" because "-" sorts before ".".
        QCOMPARE(QDir(work.filePath("out")).entryList(QDir::Files),
                 QStringList({"p_300-2.jpg", "p_300.jpg"}));
        // The numbered file must be the one made from y/p.jpg, 300 × 400 and so 225 × 300 once
        // reduced: it was given second, and takes the second number.
        QCOMPARE(fixtures::JpegSize(fixtures::ReadFile(work.filePath("out/p_300-2.jpg"))),
                 QSize(225, 300));
    }

    // An earlier output is this photo's, left "déjà réduite", only when its record says this
    // very original, as it is, these choices, and the file is whole; else the photo is written
    // under the next name and the result says why. Where the file system keeps no notes, the
    // output's bytes are compared with those the run makes.
    void earlierOutputKnownByWhatItIs_data() {
        // Each row changes one thing between two reductions. The two text columns hold the reason
        // expected with the record and without it, and an empty one means the earlier output is
        // accepted.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("withNotes"); // empty: "déjà réduite"
        QTest::addColumn<QString>("withoutNotes");
        QTest::newRow("nothing") << "nothing"
                                 << ""
                                 << "";
        QTest::newRow("another photo of that name") << "other"
                                                    << "autre image du même nom"
                                                    << "autre image du même nom";
        // With a record the choices can be compared, and the reason names them. Without one only
        // the bytes are left: they differ, and nothing tells a change of quality from another
        // photo.
        QTest::newRow("quality changed") << "quality"
                                         << "réglages changés"
                                         << "autre image du même nom";
        QTest::newRow("weight bound added") << "weight"
                                            << "réglages changés"
                                            << "autre image du même nom";
        QTest::newRow("smooth") << "smooth"
                                << "réglages changés"
                                << "autre image du même nom";
        // The cut is noticed in both modes, so this reason does not depend on a record being
        // there.
        QTest::newRow("output cut short") << "cut"
                                          << "réduction précédente incomplète"
                                          << "réduction précédente incomplète";
        // Only the date changes, not the content. The record holds another date, so the photo is
        // reduced again; without a record the new bytes equal those on disk and the output is
        // accepted.
        QTest::newRow("original dated later") << "dated"
                                              << "original modifié depuis"
                                              << ""; // the very same bytes
        QTest::newRow("the user's own file under that name") << "user"
                                                             << "autre image du même nom"
                                                             << "autre image du même nom";
    }
    void earlierOutputKnownByWhatItIs() {
        QFETCH(QString, change);
        QFETCH(QString, withNotes);
        QFETCH(QString, withoutNotes);
        for (const bool notes : {true, false}) {
            // Makes the writing of notes fail with the error of a file system that does not
            // support them; 0 lifts it. Both modes can thus be tested on whatever disk holds the
            // temporary folder.
            plateforme::SetNoteRefusal(notes ? 0 : EOPNOTSUPP);
            // A failing QVERIFY or QCOMPARE returns from the slot at once. Without the guard the
            // refusal would then stay in force for all the tests that follow.
            const auto restore = qScopeGuard([] { plateforme::SetNoteRefusal(0); });
            QTemporaryDir work;
            // Both photos are called photo.jpg, each in its folder, and are reduced into the
            // folder above, so both ask for photo_800.jpg.
            QVERIFY(QDir(work.path()).mkpath("a") && QDir(work.path()).mkpath("b"));
            const QString a = fixtures::WriteIn(work.filePath("a"), "photo.jpg",
                                                fixtures::MakeJpegOf(Noise(900, 600)));
            // Mirrored, the second photo has the same name and size as the first and only its
            // pixels differ: neither the name nor the dimensions can tell the two apart.
            const QString b = fixtures::WriteIn(work.filePath("b"), "photo.jpg",
                                                fixtures::MakeJpegOf(Noise(900, 600).mirrored()));
            const travail::Sortie first = travail::SortiePour(800, false, 80);
            const lot::Resultat made = lot::ReduireFichier(a, first, work.path());
            QVERIFY2(made.reussi, qPrintable(made.raison));
            // Proves that the hook works as the row believes: a record is found exactly when notes
            // are allowed. Otherwise both passes could silently test the same mode.
            QCOMPARE(lot::FicheDuFichier(made.sortie).fiche.has_value(), notes);
            travail::Sortie again = first;
            QString source = a;
            if (change == "other")
                source = b;
            else if (change == "quality")
                again.qualite = 95;
            else if (change == "weight")
                again.poidsKo = 20;
            else if (change == "smooth")
                again.lisse = true;
            // Only the first 700 bytes stay, under the same name. What the run recorded about the
            // original and the choices still fits, so the file's own state has to give it away.
            if (change == "cut")
                QVERIFY(QFile::resize(made.sortie, 700));
            // As in secondRunsMakeNoSecondCopies the date moves a minute ahead. The file is opened
            // for reading and writing but nothing is written, so its bytes stay the same.
            if (change == "dated") {
                QFile original(a);
                QVERIFY(original.open(QIODevice::ReadWrite));
                QVERIFY(original.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                             QFileDevice::FileModificationTime));
            }
            // The run's output is removed first, so no record of it can remain. The replacement is
            // 800 × 533, just what 900 × 600 gives at 800, so its size does not betray it.
            if (change == "user") {
                QVERIFY(QFile::remove(made.sortie));
                fixtures::WriteIn(work.path(), "photo_800.jpg",
                                  fixtures::MakeJpegOf(Noise(800, 533)));
            }
            // The last argument, false, asks for an earlier output to be recognised; the first
            // call above left it out and always writes. 24 is the depth of the display, needed
            // only to reach that argument.
            const lot::Resultat r = lot::ReduireFichier(source, again, work.path(), 24, false);
            const QString motif = notes ? withNotes : withoutNotes;
            // `raison` is for refusals and stays empty in both outcomes; why a new name was taken
            // is told in `motif`. The two flags checked below exclude each other: a photo is
            // either already reduced or reduced now.
            QVERIFY2(r.raison.isEmpty(), qPrintable(r.raison));
            QCOMPARE(r.dejaReduite, motif.isEmpty());
            QCOMPARE(r.reussi, !motif.isEmpty());
            QCOMPARE(r.motif, motif);
            QCOMPARE(QFileInfo(r.sortie).fileName(),
                     motif.isEmpty() ? "photo_800.jpg" : "photo_800-2.jpg");
            // What it wrote is known as its own by the next run.
            const lot::Resultat next = lot::ReduireFichier(source, again, work.path(), 24, false);
            // The numbered copy must carry what it takes to be recognised too. Otherwise each run
            // would stop at the same unusable first name and add a copy, -3, -4 and so on.
            QVERIFY(next.dejaReduite);
            QCOMPARE(next.sortie, r.sortie);
        }
    }

    // Names that once made the batch leave out a photo, or take an output for one: run twice,
    // each photo is reduced once, the second run writes nothing, and every name has its line.
    void namesThatBrokeTheBatch_data() {
        // `kind` chooses the files to lay out, and `first` and `second` are the summaries that end
        // the report of each run.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("again"); // more arguments on the second run
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QStringList at500{"-l", "500", "in"};
        // vacances_2023.jpg beside vacances.jpg has just the form of an output 2023 pixels wide,
        // and is a photo all the same.
        QTest::newRow("a year after the name")
            << "year" << QStringList{"-l", "800", "in"} << QStringList() << "2 images réduites"
            << "Aucune image réduite, 2 déjà réduites";
        // At 1024, IMG.jpg wants the name IMG_1024.jpg, which belongs to another photo: that one
        // must be neither overwritten nor taken for the reduction, and must be reduced itself.
        QTest::newRow("IMG_1024 beside IMG")
            << "img" << QStringList{"-l", "1024", "in"} << QStringList() << "2 images réduites"
            << "Aucune image réduite, 2 déjà réduites";
        QTest::newRow("a newline in the name")
            << "newline" << at500 << QStringList() << "1 image réduite"
            << "Aucune image réduite, 1 déjà réduite";
        QTest::newRow("a 240-byte name") << "long" << at500 << QStringList() << "1 image réduite"
                                         << "Aucune image réduite, 1 déjà réduite";
        // A test for existence follows the link and answers that nothing is there, yet the name is
        // taken. The batch has to see the link itself, or it could write through it to the place
        // it points to.
        QTest::newRow("a dangling link under the output's name")
            << "dangling" << at500 << QStringList() << "1 image réduite"
            << "Aucune image réduite, 1 déjà réduite";
        // An output is always older than an original dated next year. A rule that only asked which
        // is newer would reduce this photo again on every run.
        QTest::newRow("an original dated in the future")
            << "future" << at500 << QStringList() << "1 image réduite"
            << "Aucune image réduite, 1 déjà réduite";
        QTest::newRow("no extension") << "bare" << at500 << QStringList() << "1 image réduite"
                                      << "Aucune image réduite, 1 déjà réduite";
        // With --recursif the second run walks into in/out and meets the output of the first one,
        // which has no original beside it in that folder.
        QTest::newRow("the output folder inside the input")
            << "inside" << QStringList{"-l", "500", "-d", "in/out", "--recursif", "in"}
            << QStringList() << "1 image réduite"
            << "Aucune image réduite, 1 déjà réduite";
        // The shell expands the pattern again, so the second run is given the output by name. A
        // named file is not filtered when the list is made; it is left aside later, with a line
        // saying what it is.
        QTest::newRow("a shell glob, run twice")
            << "glob" << QStringList{"-l", "500", "in/photo.jpg"} << QStringList{"in/photo_500.jpg"}
            << "1 image réduite"
            << "Aucune image réduite, 1 déjà réduite, 1 laissée";
        // Two names of one file would give two equal reductions. The second is left aside, and
        // counted on both runs.
        QTest::newRow("a hard link")
            << "link" << at500 << QStringList() << "1 image réduite, 1 laissée"
            << "Aucune image réduite, 1 déjà réduite, 1 laissée";
    }
    void namesThatBrokeTheBatch() {
        QFETCH(QString, kind);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, again);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QTemporaryDir work;
        const QString in = work.filePath("in");
        QVERIFY(QDir(work.path()).mkpath("in/out"));
        const QByteArray photo = fixtures::MakeJpeg(800, 600, 3);
        const QByteArray other = fixtures::MakeJpeg(600, 800, 3);
        if (kind == "year") {
            fixtures::WriteIn(in, "vacances.jpg", photo);
            fixtures::WriteIn(in, "vacances_2023.jpg", other);
        } else if (kind == "img") {
            fixtures::WriteIn(in, "IMG.jpg", photo);
            fixtures::WriteIn(in, "IMG_1024.jpg", other);
        } else if (kind == "newline") {
            fixtures::WriteIn(in, "a\nb.jpg", photo);
        } else if (kind == "long") {
            // 236 letters and ".jpg" make the 240 bytes of the row's name; the output's ending and
            // the temporary file's have to fit after them.
            fixtures::WriteIn(in, QString(236, u'x') + ".jpg", photo);
        } else if (kind == "dangling") {
            fixtures::WriteIn(in, "p.jpg", photo);
            QVERIFY(QFile::link(work.filePath("nulle-part"), work.filePath("in/p_500.jpg")));
        } else if (kind == "future") {
            QFile original(fixtures::WriteIn(in, "f.jpg", photo));
            QVERIFY(original.open(QIODevice::ReadWrite));
            QVERIFY(original.setFileTime(QDateTime::currentDateTime().addYears(1),
                                         QFileDevice::FileModificationTime));
        } else if (kind == "bare") {
            fixtures::WriteIn(in, "photo", photo);
        } else if (kind == "link") {
            fixtures::WriteIn(in, "a.jpg", photo);
            // A hard link, not a symbolic one: neither name is the real one, and the path does not
            // show that they are the same file. The names go through encodeName because the system
            // call takes bytes.
            QCOMPARE(::link(QFile::encodeName(work.filePath("in/a.jpg")).constData(),
                            QFile::encodeName(work.filePath("in/b.jpg")).constData()),
                     0);
        } else {
            fixtures::WriteIn(in, "photo.jpg", photo);
        }
        const Ran once = Run(work.path(), arguments);
        QCOMPARE(once.code, 0);
        QVERIFY2(once.out.endsWith(first + "\n"), qPrintable(once.out));
        // Taken between the two runs. The same list after the second proves that it wrote nothing,
        // not even a temporary file, in every row of the table.
        const QStringList files = FilesIn(work.path());
        const Ran twice = Run(work.path(), arguments + again);
        QCOMPARE(twice.code, 0);
        QVERIFY2(twice.out.endsWith(second + "\n"), qPrintable(twice.out));
        QCOMPARE(FilesIn(work.path()), files);
        // A line for every name given or found, and the summary.
        for (const Ran& ran : {once, twice}) {
            const QStringList lines = ran.out.split(u'\n', Qt::SkipEmptyParts);
            // Adds up the numbers of the summary: "Aucune image réduite, 1 déjà réduite, 1
            // laissée" gives 2, as toInt() answers 0 for a word. The sum must equal the arrows
            // plus the lines that end in ", laissée", so that no file is counted without being
            // told.
            int counted = 0;
            for (const QString& number : lines.last().split(u' '))
                counted += number.toInt();
            // By their marks, since a name may hold a line break.
            QCOMPARE(ran.out.count(u'→') + ran.out.count(", laissée\n"), counted);
        }
        if (kind == "link")
            QVERIFY(twice.out.contains("in/b.jpg : même fichier que in/a.jpg, laissée\n"));
        if (kind == "glob")
            QVERIFY(twice.out.contains("in/photo_500.jpg : réduction de in/photo.jpg, laissée\n"));
    }

    // Walked down into an output folder, the subfolders keep their tree there: two photos of
    // one name in two days are two files in two folders, run after run.
    void outputFolderKeepsTheTree() {
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkpath("album/jour1") && QDir(work.path()).mkpath("album/jour2"));
        fixtures::WriteIn(work.filePath("album"), "vue.jpg", fixtures::MakeJpeg(1600, 1200, 3));
        fixtures::WriteIn(work.filePath("album/jour1"), "img.jpg",
                          fixtures::MakeJpeg(1600, 1200, 3));
        fixtures::WriteIn(work.filePath("album/jour2"), "img.jpg",
                          fixtures::MakeJpeg(1200, 1600, 3));
        // "sortie" does not exist yet: the first run makes it and says so, and the second, finding
        // it, must not say it again.
        const QStringList arguments{"-l", "1024", "--recursif", "-d", "sortie", "album"};
        Ran ran = Run(work.path(), arguments);
        QCOMPARE(ran.code, 0);
        // The photos directly inside come before those of the subfolders. Both img.jpg keep the
        // plain name without a number, since each lands in a folder of its own; the turned one,
        // 1200 × 1600, gives 768 × 1024.
        QCOMPARE(
            ran.out,
            QStringList({"Dossier sortie créé", "album/vue.jpg → sortie/vue_1024.jpg (1024 × 768)",
                         "album/jour1/img.jpg → sortie/jour1/img_1024.jpg (1024 × 768)",
                         "album/jour2/img.jpg → sortie/jour2/img_1024.jpg (768 × 1024)",
                         "3 images réduites", ""})
                .join(u'\n'));
        const QStringList files = FilesIn(work.filePath("sortie"));
        QCOMPARE(files, QStringList({"jour1/img_1024.jpg", "jour2/img_1024.jpg", "vue_1024.jpg"}));
        ran = Run(work.path(), arguments);
        QCOMPARE(ran.code, 0);
        QVERIFY2(ran.out.endsWith("\nAucune image réduite, 3 déjà réduites\n"),
                 qPrintable(ran.out));
        QVERIFY(!ran.out.contains("créé"));
        QCOMPARE(FilesIn(work.filePath("sortie")), files);
    }

    void refusedFilesDoNotStopTheOthers() {
        QTemporaryDir out;
        lot::Demande demande;
        // Good and refused files alternate: a photo, a text named .jpg, a path where nothing
        // exists, then a BMP. The last one shows that two refusals in a row did not end the run.
        demande.fichiers = {Write("a.jpg", fixtures::MakeJpeg(800, 600, 3)),
                            Write("faux.jpg", "pas une image"), dir.filePath("absent.jpg"),
                            Write("b.bmp", bmpfixture::Bmp24(Noise(320, 240)))};
        demande.sortie = travail::SortiePour(300);
        demande.dossier = out.path();
        // The two callbacks fill these lists with no lock, which relies on Executer never calling
        // them at the same time. The decoding callback makes no such promise, and
        // decodingWaitsForMemory takes a mutex in it.
        QList<int> started, ended;
        // Kept in a flag and checked after the run: a QVERIFY inside the callback would return
        // from the lambda only, and the slot would go on.
        bool endedBeforeStarting = false;
        const std::atomic<bool> never{false};
        // After the stop flag come the callback for a file's end, then the one for its start. The
        // order is easy to swap by mistake, as the second takes an index too.
        const QList<lot::Resultat> results = lot::Executer(
            demande, never,
            [&](int i, const lot::Resultat&) {
                endedBeforeStarting = endedBeforeStarting || !started.contains(i);
                ended << i;
            },
            [&](int i) { started << i; });
        QVERIFY(!endedBeforeStarting);
        // Files end in any order, so the lists are sorted before being compared. Equality with 0
        // to 3 also shows that each file was told once, the refused ones included.
        std::sort(ended.begin(), ended.end());
        std::sort(started.begin(), started.end());
        QCOMPARE(ended, QList<int>({0, 1, 2, 3}));
        QCOMPARE(started, ended);
        // However the files ended, results[i] belongs to fichiers[i]; the checks below read them
        // by position.
        QCOMPARE(results.size(), 4);
        QVERIFY(results[0].reussi);
        QCOMPARE(results[0].sortie, QDir(out.path()).filePath("a_300.jpg"));
        QVERIFY(!results[1].reussi);
        QCOMPARE(results[1].raison, QStringLiteral("ce n'est pas une image lisible"));
        QVERIFY(!results[2].reussi);
        QVERIFY(results[2].raison.startsWith(QStringLiteral("Impossible d'ouvrir le fichier")));
        QVERIFY(results[3].reussi);
        QCOMPARE(results[3].tailleSortie, QSize(300, 225));
        // Two files for two successes: the refused ones leave neither an empty output nor a
        // visible temporary file.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 2);
    }

    // One bound for a picture alone on every route: what the window refuses alone the batch
    // refuses for the same reason; what it accepts alone the batch reduces, waiting for the
    // other files if it must, never refused because of them.
    void boundsOfAPictureAlone_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("reduced");
        // 16000 × 15625 is 250,000,000 pixels, announced by a small file: the refusal has to come
        // from the header, before memory is taken for the picture.
        QTest::newRow("progressive JPEG claiming 250 MP")
            << "jpeg-sof2-16000x15625-annoncees-petit-fichier.jpg" << 1 << false;
        QTest::newRow("BMP header claiming 954 MB, twice")
            << "bmp-16000x15625-32-bits-sans-pixels.bmp" << 2 << true;
    }
    void boundsOfAPictureAlone() {
        QFETCH(QString, name);
        QFETCH(int, copies);
        QFETCH(bool, reduced);
        QTemporaryDir out;
        const QByteArray bytes = fixtures::ReadFile(QStringLiteral(KELMO_REGRESSIONS "/") + name);
        // A regression file that could not be read would come back empty, and a refusal row could
        // then fail for a misleading reason.
        QVERIFY(!bytes.isEmpty());
        lot::Demande demande;
        for (int i = 0; i < copies; ++i)
            demande.fichiers << fixtures::WriteIn(out.path(), QString("%1-%2").arg(i).arg(name),
                                                  bytes);
        // The budget is left at its default, so it is the machine's. Together the two copies may
        // ask for more than that, and both must still be reduced.
        demande.sortie = travail::SortiePour(300);
        // Stays empty for a picture the window accepts. One comparison at the end thus serves both
        // kinds of row: the same reason as the window's, or none at all.
        QString windowReason;
        if (!reduced) {
            // LireImage reports a refusal by throwing. If it accepts the picture instead, the
            // reason stays empty and the check after the block fails.
            try {
                travail::LireImage(demande.fichiers[0]);
            } catch (const plateforme::Exception& e) {
                windowReason = e.Message();
            }
            QVERIFY(windowReason.startsWith(QStringLiteral("Image trop grande")));
        }
        const std::atomic<bool> never{false};
        for (const lot::Resultat& r : lot::Executer(demande, never)) {
            QVERIFY2(r.reussi == reduced, qPrintable(r.raison));
            QCOMPARE(r.raison, windowReason);
        }
    }

    // Threads the system refuses: the batch runs on those it has, down to the calling thread,
    // and every file is done all the same, whether its threads are joined or left to end on
    // their own (the headless batch's).
    void threadsRefused_data() {
        QTest::addColumn<int>("failingFrom");
        QTest::addColumn<bool>("abandon");
        // The number says from which thread on the system refuses: with 1 none can be started and
        // the calling thread does everything, with 2 one starts and the next is refused.
        QTest::newRow("no thread at all") << 1 << false;
        QTest::newRow("from the second") << 2 << false;
        QTest::newRow("from the third") << 3 << false;
        QTest::newRow("left alone, no thread at all") << 1 << true;
        QTest::newRow("left alone, from the second") << 2 << true;
    }
    void threadsRefused() {
        QFETCH(int, failingFrom);
        QFETCH(bool, abandon);
        QTemporaryDir out;
        lot::Demande demande;
        const QByteArray photo = fixtures::MakeJpeg(64, 48, 3);
        for (int i = 0; i < 6; ++i)
            demande.fichiers << Write(QString("fil%1.jpg").arg(i), photo);
        demande.sortie = travail::SortiePour(300);
        demande.dossier = out.path();
        // Chooses between the two endings: threads the batch joins, or threads it may leave to end
        // on their own after it has returned.
        demande.abandonnerLesLectures = abandon;
        plateforme::SetFailingThreadsFrom(failingFrom);
        const auto restore = qScopeGuard([] { plateforme::SetFailingThreadsFrom(0); });
        const std::atomic<bool> never{false};
        // Declared outside the block so that the checks can read it. An exception from a refused
        // thread must not leave Executer; if one does, its text becomes the message of the failed
        // row.
        QList<lot::Resultat> results;
        try {
            results = lot::Executer(demande, never);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        // Threads left alone may still be ending when Executer returns. They have to be gone
        // before the output folder is removed and the next row sets its own refusal.
        QVERIFY(plateforme::WaitForDetachedThreads(std::chrono::seconds(30)));
        QCOMPARE(results.size(), 6);
        for (const lot::Resultat& r : results)
            QVERIFY2(r.reussi, qPrintable(r.raison));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 6);
    }

    // A thread left to end on its own is counted from its start until it has ended, what it
    // holds gone with it, so that the program can let it end before it does; one the system
    // refuses is never counted.
    void detachedThreadsAreCounted() {
        std::atomic<bool> release{false};
        std::atomic<bool> released{false};
        // A shared_ptr built with a deleter calls it even for a null pointer, so `held` is a plain
        // way of being told when the captures of the thread's function are destroyed.
        plateforme::StartDetached(
            [&release, held = std::shared_ptr<void>(nullptr, [&released](void*) {
                           // The wait widens the gap between the end of the function and the end
                           // of what it holds. A count lowered too early would let the second wait
                           // return while `released` is still false.
                           std::this_thread::sleep_for(std::chrono::milliseconds(50));
                           released = true;
                       })] {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        // The thread reads `release` by reference, from this slot's stack. If a check fails and
        // returns early, the guard still lets the thread end and waits for it, and it runs before
        // the flags are destroyed as it was declared after them.
        const auto end = qScopeGuard([&] {
            release = true;
            plateforme::WaitForDetachedThreads(std::chrono::seconds(30));
        });
        // The thread is still turning in its loop, so the wait has to use up its 100 ms and answer
        // false. True here would mean the thread was not counted from its start.
        QVERIFY(!plateforme::WaitForDetachedThreads(std::chrono::milliseconds(100)));
        release = true;
        QVERIFY(plateforme::WaitForDetachedThreads(std::chrono::seconds(30)));
        QVERIFY(released);

        plateforme::SetFailingThreadsFrom(1);
        const auto restore = qScopeGuard([] { plateforme::SetFailingThreadsFrom(0); });
        bool ran = false;
        QVERIFY_THROWS_EXCEPTION(std::system_error,
                                 plateforme::StartDetached([&ran] { ran = true; }));
        // With no time to wait, the answer is the count as it stands: true only if the refused
        // thread was not counted, or was taken off again.
        QVERIFY(plateforme::WaitForDetachedThreads(std::chrono::milliseconds(0)));
        QVERIFY(!ran);
    }

    // Two photos of one name into one folder are numbered in the order given, whichever is
    // reduced first (a large photo takes far longer than a small one, and the batch takes the
    // largest first). On one core the large one given second is not taken before the small one
    // it would wait for, which nothing would then take.
    void numberedInTheOrderGiven_data() {
        QTest::addColumn<bool>("largeFirst");
        QTest::addColumn<bool>("oneCore");
        QTest::newRow("large one first") << true << false;
        QTest::newRow("small one first") << false << false;
        QTest::newRow("small one first, one core") << false << true;
    }
    void numberedInTheOrderGiven() {
        QFETCH(bool, largeFirst);
        QFETCH(bool, oneCore);
        cpu_set_t cores;
        // The processors this thread may use are read first, so that the guard can give them back
        // to the later tests. A thread started from this one inherits its set, so the batch's
        // threads will share the single processor too.
        QCOMPARE(sched_getaffinity(0, sizeof cores, &cores), 0);
        const auto restore = qScopeGuard([&] { sched_setaffinity(0, sizeof cores, &cores); });
        if (oneCore) {
            cpu_set_t one;
            CPU_ZERO(&one);
            // Looks for the first processor actually allowed. Number 0 may be outside the set, in
            // a container for example, and asking for it alone would fail.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &cores)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            }
            QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
            // Confirms that the platform's count follows the affinity. If it gave the machine's
            // total, the row would not test a single-thread batch.
            QCOMPARE(plateforme::Cores(), 1);
        }
        QTemporaryDir work;
        QDir(work.path()).mkpath("grande");
        QDir(work.path()).mkpath("petite");
        QDir(work.path()).mkpath("sortie");
        // 12,000,000 pixels against 1200 for the other: the small photo is ready long before the
        // large one, so giving out numbers as files end would follow speed, not the order given.
        const QString large = fixtures::WriteIn(work.path() + "/grande", "photo.jpg",
                                                fixtures::MakeJpeg(4000, 3000, 3));
        const QString small =
            fixtures::WriteIn(work.path() + "/petite", "photo.jpg", fixtures::MakeJpeg(40, 30, 3));
        lot::Demande demande;
        demande.fichiers = largeFirst ? QStringList{large, small} : QStringList{small, large};
        demande.sortie = travail::SortiePour(300);
        demande.dossier = work.path() + "/sortie";
        const std::atomic<bool> never{false};
        const QList<lot::Resultat> results = lot::Executer(demande, never);
        QCOMPARE(results.size(), 2);
        // The file given first has the plain name in every row, whichever of the two it is. On one
        // core a batch that took the large photo first, and made it wait for the small one's name,
        // would never get here.
        QCOMPARE(QFileInfo(results[0].sortie).fileName(), QStringLiteral("photo_300.jpg"));
        QCOMPARE(QFileInfo(results[1].sortie).fileName(), QStringLiteral("photo_300-2.jpg"));
        QCOMPARE(results[0].source, demande.fichiers[0]);
    }

    // A file waiting for the memory of the files under way is not yet decoding: it is told as
    // decoding only once the other's memory is back (two BMP headers of 954 MB each, 1 GiB in
    // all), the other's picture no longer held.
    void decodingWaitsForMemory() {
        QTemporaryDir out;
        const lot::Demande demande = TwoFilesOfTheBudget(out.path());
        std::mutex mutex;
        QList<qint64> heldAtDecoding;
        const std::atomic<bool> never{false};
        // The fifth argument is called as a file starts decoding, on the thread that decodes it,
        // hence the lock. The empty pairs of braces leave out the callbacks for the end and the
        // start.
        const QList<lot::Resultat> results = lot::Executer(demande, never, {}, {}, [&](int) {
            const std::lock_guard lock(mutex);
            heldAtDecoding << plateforme::PictureBytesHeld();
        });
        QVERIFY(results[0].reussi && results[1].reussi);
        QCOMPARE(heldAtDecoding.size(), 2);
        // 100 MiB is far below the 954 MiB one picture takes. A second file let in while the first
        // still held its pixels would read about that much here.
        for (const qint64 held : heldAtDecoding)
            QCOMPARE_LT(held, qint64(100) << 20);
    }

    // Stopped while a file waits for that memory: once it is granted, the file is left
    // undecoded, neither done nor refused, and the one under way is finished.
    void stoppedWhileWaitingForMemory() {
        QTemporaryDir out;
        const lot::Demande demande = TwoFilesOfTheBudget(out.path());
        std::atomic<int> decodings{0};
        std::atomic<bool> stop{false};
        // The first file to decode raises the flag, while the other cannot have its memory yet.
        // The callback counts decodings, so a second call would show that the waiting file went on
        // after the stop.
        const QList<lot::Resultat> results = lot::Executer(demande, stop, {}, {}, [&](int) {
            ++decodings;
            stop = true;
        });
        QCOMPARE(decodings.load(), 1);
        // Exactly one is done, but which one is not fixed: the two are equal in size and either
        // may get the memory first. The other must be cancelled, which Annule() tells from
        // refused.
        QCOMPARE(int(results[0].reussi) + int(results[1].reussi), 1);
        QVERIFY(results[0].reussi || results[0].Annule());
        QVERIFY(results[1].reussi || results[1].Annule());
    }

    // The batch's budget is the machine's: half of what it has available as the batch starts,
    // within a floor and a ceiling.
    void budgetFollowsTheMachine_data() {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("budget");
        constexpr qint64 MiB = qint64(1) << 20, GiB = qint64(1) << 30;
        // -1 stands for a system that does not say what it has, and is treated like having
        // nothing: the floor applies.
        QTest::newRow("not said") << qint64(-1) << lot::kBudgetPlancher;
        QTest::newRow("nothing available") << qint64(0) << lot::kBudgetPlancher;
        QTest::newRow("a tiny machine, 600 MiB") << 600 * MiB << lot::kBudgetPlancher;
        // Half of 1 GiB is 512 MiB and half of 3 GiB is 1536 MiB, the rows where the rule of one
        // half shows by itself. 600 MiB would give 300, under the floor, and 1 TiB would give 512
        // GiB, well past the ceiling.
        QTest::newRow("just at the floor, 1 GiB") << GiB << 512 * MiB;
        QTest::newRow("a laptop, 3 GiB") << 3 * GiB << 1536 * MiB;
        QTest::newRow("just at the ceiling, 8 GiB") << 8 * GiB << lot::kBudgetPlafond;
        QTest::newRow("a huge machine, 1 TiB") << 1024 * GiB << lot::kBudgetPlafond;
    }
    void budgetFollowsTheMachine() {
        QFETCH(qint64, available);
        QFETCH(qint64, budget);
        QCOMPARE(lot::BudgetPour(available), budget);
        // This machine says what it has.
        QCOMPARE_GT(plateforme::MemoryAvailable(), qint64(0));
    }

    // An address-space limit (ulimit -v) is memory the batch does not have, whatever the machine
    // has: 9 of 15 large photos were refused "Mémoire insuffisante" under 3 GiB.
    void budgetFollowsTheAddressSpaceLimit() {
        // The limit is set in a child process because it cannot be lifted again: the hard limit is
        // lowered with the soft one, and the other tests would have to live with it.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                _exit(3);
            // The first number of statm is the size of the address space in pages, so it is
            // multiplied by the size of a page. The limit applies to this total, not to the memory
            // really in use.
            const qint64 used = statm.read(256).split(' ').first().toLongLong() * getpagesize();
            const qint64 left = qint64(1) << 30;
            // What is mapped already plus 1 GiB: a bare 1 GiB could be less than the process has
            // now, and leave nothing at all.
            const rlimit limit{rlim_t(used + left), rlim_t(used + left)};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(4);
            // Asked after the limit is in force, so the answer must be above zero and at most the
            // 1 GiB left, even on a machine with far more free.
            const qint64 available = plateforme::MemoryAvailable();
            // _exit and not a QVERIFY: the child is a copy of the test program and must not go on
            // with the remaining tests or write the report a second time. 1 means a wrong answer,
            // 3 and 4 a step before it that failed.
            _exit(available > 0 && available <= left ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // What the process holds, as the system counts it (/usr/bin/time's maximum resident size),
    // stays within the batch's budget and a margin, on every core: the C library would otherwise
    // keep in each thread's heap the blocks its files freed (progressive photos of 4 MP, each
    // holding its coefficients, 11 MB, whole), and a file's share counts its encoder (WebP's
    // holds twice the 8192 × 8192 picture it encodes). Under an address-space limit (ulimit -v)
    // every file is reduced: the heaps, 64 MiB of address space each, would otherwise take a
    // gigabyte on 15 cores.
    void processStaysWithinTheBudget_data() {
        QTest::addColumn<qint64>("budget");       // 0: the machine's
        QTest::addColumn<qint64>("addressSpace"); // beyond what the process maps at the start
        QTest::addColumn<QByteArray>("photo");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("format");
        // 2400 × 1600 pixels with chroma halved both ways are 1.5 samples a pixel, and a libjpeg
        // coefficient takes 2 bytes: 3,840,000 × 1.5 × 2 is 11,520,000 bytes, the 11 MB a file
        // holds until its last scan.
        const QByteArray progressive =
            fixtures::MakeJpegOf(fixtures::MakePhoto(2400, 1600), 3, true, QSize(2, 2));
        // The format travels as an int, which a column takes without registering the enumeration,
        // and is turned back into one in the test.
        const int jpeg = int(travail::FormatSortie::Jpeg);
        QTest::newRow("a budget of three at a time")
            << (qint64(48) << 20) << qint64(0) << progressive << 45 << 1024 << jpeg;
        QTest::newRow("1 GiB of address space")
            << qint64(0) << (qint64(1) << 30) << progressive << 45 << 1024 << jpeg;
        QTest::newRow("WebP at 8192")
            << (qint64(800) << 20) << qint64(0)
            << fixtures::MakeFlatJpeg(9000, 9000, {128, 128, 128}, 90, false) << 3 << 8192
            << int(travail::FormatSortie::Webp);
    }
    void processStaysWithinTheBudget() {
        QFETCH(qint64, budget);
        QFETCH(qint64, addressSpace);
        QFETCH(QByteArray, photo);
        QFETCH(int, count);
        QFETCH(int, size);
        QFETCH(int, format);
        // The sanitizer's shadow memory is address space too, and what it holds is not the
        // program's: the large row would only be slow there.
        if (fixtures::kUnderAddressSanitizer && (addressSpace > 0 || size > 4096))
            QSKIP("measured without AddressSanitizer");
        QTemporaryDir out;
        lot::Demande demande;
        for (int i = 0; i < count; ++i)
            demande.fichiers << fixtures::WriteIn(out.path(), QStringLiteral("p%1.jpg").arg(i),
                                                  photo);
        demande.sortie = travail::SortiePour(size);
        demande.sortie.format = travail::FormatSortie(format);
        demande.dossier = out.filePath(QStringLiteral("sorties"));
        demande.budget = budget;
        const QString small = fixtures::WriteIn(out.path(), QStringLiteral("petite.jpg"),
                                                fixtures::MakeJpegOf(Noise(64, 48)));
        const std::atomic<bool> never{false};
        // Gives the number of files reduced, so that the caller can compare it with the number
        // given. A run that refused files would use less memory and pass the bound for the wrong
        // reason.
        const auto run = [&](const lot::Demande& d) {
            qint64 reduced = 0;
            for (const lot::Resultat& r : lot::Executer(d, never))
                reduced += r.reussi ? 1 : 0;
            return reduced;
        };
        // The same choices on one small picture, run before the measured part: what the libraries
        // and the encoder set up once at first use is then already held, and does not count as the
        // batch's rise.
        lot::Demande warm = demande;
        warm.fichiers = {small};
        // Bounds the address space at what is mapped now plus the row's allowance, or does nothing
        // when that is 0. Failures are thrown, as a QVERIFY in here would return from this lambda
        // only.
        const auto limit = [addressSpace] {
            if (addressSpace == 0)
                return;
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                throw std::runtime_error("statm");
            const rlim_t bound = rlim_t(
                statm.read(256).split(' ').first().toLongLong() * getpagesize() + addressSpace);
            const rlimit l{bound, bound};
            if (setrlimit(RLIMIT_AS, &l) != 0)
                throw std::runtime_error("setrlimit");
        };
        // Starts as the row's budget; 0 means it is still to be worked out, after the limit is set
        // and in the very place where the batch will run.
        qint64 budgetThere = budget;
        const fixtures::Rise rise = fixtures::ResidentRiseOf(
            [&] {
                limit();
                run(warm);
            },
            [&] {
                // The same calculation as the batch makes when no budget is given. It has to
                // follow limit(), because the memory available counts the address-space limit.
                if (budgetThere == 0)
                    budgetThere = lot::BudgetPour(plateforme::MemoryAvailable());
                // The budget is handed back as the value of the measure, and -1 if any file
                // failed. The check on a value above zero catches that before memory is compared.
                return run(demande) == demande.fichiers.size() ? budgetThere : -1;
            });
        QVERIFY2(rise.value > 0, "not every file reduced");
        if (fixtures::kUnderAddressSanitizer)
            return;
        QVERIFY2(rise.bytes >= 0, "not measured");
        // The rise may reach the budget plus the fixed margin kMargeLot and no more. On failure
        // the measured rise is told in MiB, hence the shift by 20 bits.
        QVERIFY2(rise.bytes <= rise.value + lot::kMargeLot,
                 qPrintable(QStringLiteral("%1 MiB").arg(rise.bytes >> 20)));
    }

    void cancelledBeforeStartingDoesNothing() {
        QTemporaryDir out;
        lot::Demande demande{
            {Write("c.jpg", fixtures::MakeJpeg(64, 48, 3))}, travail::SortiePour(500), out.path()};
        // The flag is up before Executer starts, so no file may be begun at all. The result still
        // has one entry for the file given.
        const std::atomic<bool> cancelled{true};
        const QList<lot::Resultat> results = lot::Executer(demande, cancelled);
        QCOMPARE(results.size(), 1);
        QVERIFY(!results[0].reussi);
        // An empty reason is what separates a cancelled file from a refused one: neither
        // succeeded, but only a refusal has something to explain.
        QVERIFY(results[0].raison.isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
    }

    // Each option of the table, read into its own field and no other (a value is never taken
    // for another option's, a flag never sets another), in its long, "=" and short forms. An
    // option with no case here fails.
    void everyOptionTakesItsOwnField_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<commande::Arguments>("expected");
        // Each case changes what "--largeur 500 photo.jpg" gives, after which it is read (an
        // option of the batch stands for --largeur).
        commande::Arguments batch;
        // What "--largeur 500 photo.jpg" must give by itself, the base for the cases below. Each
        // case starts from a copy, so a field no case mentions is still compared, and an option
        // that touched it would fail.
        batch.mode = commande::Arguments::Mode::SansFenetre;
        batch.fichiers = QStringList{"photo.jpg"};
        batch.sortie = travail::SortiePour(500);
        batch.reglagesDonnes = true;
        // One way of writing an option, and the change it must make to the base. An option with
        // several forms has one case for each.
        struct Case {
            QStringList arguments;
            std::function<void(commande::Arguments&)> change;
        };
        const QString folder = dir.path();
        using Mode = commande::Arguments::Mode;
        // An option that answers alone: nothing else is read.
        const auto alone = [](Mode mode) {
            // Everything is reset before the mode is set: files, size and folder on the same line
            // must leave no trace in the result.
            return [mode](commande::Arguments& e) {
                e = {};
                e.mode = mode;
            };
        };
        const std::map<QString, std::vector<Case>> cases{
            {"--largeur",
             {{{"--largeur", "777"}, [](auto& e) { e.sortie = travail::SortiePour(777, true); }},
              {{"--largeur=300"}, [](auto& e) { e.sortie = travail::SortiePour(300); }},
              {{"-l", "2048"}, [](auto& e) { e.sortie = travail::SortiePour(2048, true); }}}},
            // Each frame is a rule of its own, smooth and with the essentials by default.
            {"--boite",
             {{{"--boite", "1600x1200"},
               [](auto& e) { e.sortie = Cadre(travail::Regle::Boite, 1600, 1200); }},
              {{"--boite=300×400"},
               [](auto& e) { e.sortie = Cadre(travail::Regle::Boite, 300, 400); }}}},
            {"--pourcent",
             {{{"--pourcent", "50"},
               [](auto& e) { e.sortie = Cadre(travail::Regle::Pourcent, 50, 0); }},
              {{"--pourcent=100"},
               [](auto& e) { e.sortie = Cadre(travail::Regle::Pourcent, 100, 0); }}}},
            {"--remplir",
             {{{"--remplir", "1080x1350"},
               [](auto& e) { e.sortie = Cadre(travail::Regle::Remplir, 1080, 1350); }}}},
            {"--nom",
             {{{"--nom", "{largeur}x{hauteur}-{nom}"},
               [](auto& e) { e.sortie.modele = "{largeur}x{hauteur}-{nom}"; }},
              {{"--nom={nom}"}, [](auto& e) { e.sortie.modele = "{nom}"; }}}},
            {"--qualite",
             {{{"--qualite", "80"}, [](auto& e) { e.sortie.qualite = 80; }},
              {{"-q", "1"}, [](auto& e) { e.sortie.qualite = 1; }}}},
            {"--poids",
             {{{"--poids=200"},
               [](auto& e) {
                   // A weight without a quality lets the search start from a ceiling of its own,
                   // kQualitePlafondPoids. The quality is therefore expected to change, although
                   // only --poids was given.
                   e.sortie.poidsKo = 200;
                   e.sortie.qualite = travail::kQualitePlafondPoids;
               }},
              {{"--poids", "200", "-q", "80"},
               [](auto& e) {
                   // With -q on the line the quality given is the ceiling and the special one is
                   // not used.
                   e.sortie.poidsKo = 200;
                   e.sortie.qualite = 80;
               }}}},
            {"--format",
             {{{"--format", "webp"},
               [](auto& e) { e.sortie.format = travail::FormatSortie::Webp; }},
              {{"-f", "png"}, [](auto& e) { e.sortie.format = travail::FormatSortie::Png; }},
              {{"--format=avif"}, [](auto& e) { e.sortie.format = travail::FormatSortie::Avif; }},
              {{"-f", "jpeg"}, [](auto& e) { e.sortie.format = travail::FormatSortie::Jpeg; }},
              {{"--format", "origine"},
               [](auto& e) { e.sortie.format = travail::FormatSortie::Origine; }}}},
            {"--lisse", {{{"--lisse"}, [](auto& e) { e.sortie.lisse = true; }}}},
            // At 500 as at the window's other widths the reduction takes one pixel in N anyway
            // (smoothByDefault).
            {"--sans-lissage", {{{"--sans-lissage"}, [](auto&) {}}}},
            {"--metadonnees",
             {{{"--metadonnees", "toutes"},
               [](auto& e) { e.sortie.metadonnees = travail::Metadonnees::Toutes; }},
              {{"--metadonnees=essentielles"},
               [](auto& e) { e.sortie.metadonnees = travail::Metadonnees::Essentielles; }}}},
            {"--date-fichier",
             {{{"--date-fichier"}, [](auto& e) { e.sortie.dateOriginale = true; }}}},
            {"--dossier",
             {{{"--dossier", folder}, [folder](auto& e) { e.dossier = folder; }},
              {{"-d", folder}, [folder](auto& e) { e.dossier = folder; }}}},
            {"--recursif", {{{"--recursif"}, [](auto& e) { e.recursif = true; }}}},
            {"--toujours", {{{"--toujours"}, [](auto& e) { e.toujours = true; }}}},
            // The batch window, with the choices given: started at once, or not.
            {"--fenetre",
             {{{"--fenetre"},
               [](auto& e) {
                   e.mode = Mode::FenetreLot;
                   e.lancer = true;
               }}}},
            {"--lot", {{{"--lot"}, [](auto& e) { e.mode = Mode::FenetreLot; }}}},
            {"--help", {{{"--help"}, alone(Mode::Aide)}, {{"-h"}, alone(Mode::Aide)}}},
            {"--version", {{{"--version"}, alone(Mode::Version)}}},
        };
        // The loop goes over the program's own table, not over the cases, so an option added there
        // without a case is noticed.
        for (const commande::Option& option : commande::Options()) {
            const QString name = QString::fromUtf16(option.nom);
            const auto found = cases.find(name);
            if (found == cases.end()) {
                // The row gets an empty list of arguments, which the test refuses with "no case
                // for this option". Skipping the option here would hide it.
                QTest::addRow("%s", qPrintable(name)) << QStringList() << batch;
                continue;
            }
            for (const Case& one : found->second) {
                commande::Arguments expected = batch;
                one.change(expected);
                // First, so that --help and --version are seen before the rest.
                QStringList arguments = one.arguments;
                // An option marked `sansFenetre` already stands for a size; the others need one to
                // be accepted. Adding -l to --largeur itself would be refused as an option given
                // twice.
                if (!option.sansFenetre)
                    arguments << "-l"
                              << "500";
                QTest::addRow("%s", qPrintable(one.arguments.join(u' ')))
                    << arguments + QStringList{"photo.jpg"} << expected;
            }
        }
    }
    void everyOptionTakesItsOwnField() {
        QFETCH(QStringList, arguments);
        QFETCH(commande::Arguments, expected);
        QVERIFY2(!arguments.isEmpty(), "no case for this option");
        const commande::Arguments parsed = commande::Analyser(arguments);
        // The error and the mode are compared first because QCOMPARE prints both values. The
        // comparison of the whole structure, which covers all the rest, can only say that
        // something differs.
        QCOMPARE(parsed.erreur, expected.erreur);
        QCOMPARE(parsed.mode, expected.mode);
        QVERIFY(parsed == expected);
    }

    // Beyond the main window's widths the reduction is smooth unless --sans-lissage says
    // otherwise; at those widths it keeps the window's rule, unless --lisse.
    void smoothByDefault_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("smooth");
        for (const int size : {300, 400, 500})
            QTest::addRow("%d", size) << QStringList{"-l", QString::number(size)} << false;
        // 299 and 501 stand right beside the window's widths, and the other sizes reach both
        // bounds: the window's rule holds for the three exact values, not for the range from 300
        // to 500.
        for (const int size : {travail::kTailleMinimale, 299, 501, 1600, travail::kTailleMaximale})
            QTest::addRow("%d", size) << QStringList{"-l", QString::number(size)} << true;
        QTest::newRow("--sans-lissage") << QStringList{"-l", "1600", "--sans-lissage"} << false;
        QTest::newRow("--lisse") << QStringList{"--lisse", "-l", "500"} << true;
        // A frame is never the main window's rule, whatever its numbers.
        QTest::newRow("--boite 300x400") << QStringList{"--boite", "300x400"} << true;
        QTest::newRow("--remplir 500x500") << QStringList{"--remplir", "500x500"} << true;
        QTest::newRow("--pourcent 50") << QStringList{"--pourcent", "50"} << true;
        QTest::newRow("--boite, --sans-lissage")
            << QStringList{"--boite", "300x400", "--sans-lissage"} << false;
    }
    void smoothByDefault() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, smooth);
        const commande::Arguments parsed = commande::Analyser(arguments << "photo.jpg");
        QCOMPARE(parsed.erreur, QString());
        QCOMPARE(parsed.sortie.lisse, smooth);
    }

    // The usage shows every option of the table: its names and its value's, then each line of
    // its help in the column of help lines.
    void usageListsEveryOption_data() {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QStringList>("help");
        for (const commande::Option& option : commande::Options()) {
            // Builds the left part of a help entry as the usage prints it: the short name and a
            // comma if there is one, the long name, then the name of its value.
            QString names = QString::fromUtf16(option.nom);
            if (option.court)
                names = QString::fromUtf16(option.court) + ", " + names;
            if (option.valeur)
                names += u' ' + QString::fromUtf16(option.valeur);
            QTest::addRow("%s", qPrintable(names)) << names << option.aide().split('\n');
        }
    }
    void usageListsEveryOption() {
        QFETCH(QString, names);
        QFETCH(QStringList, help);
        // The help starts beside the names, or below them when they are too long.
        QStringList lines;
        // The help is plain text that may hold dots, brackets or parentheses; escaped, they are
        // matched as they are and not as parts of the pattern.
        for (const QString& line : help)
            lines << QRegularExpression::escape(line);
        // An entry starts on a new line after two spaces. Its first help line follows on the same
        // line after at least one space, or on the next one after 19, and each further line starts
        // after 19 as well.
        const QRegularExpression shown("\n  " + QRegularExpression::escape(names) +
                                       "(?: +|\n {19})" + lines.join("\n {19}") + '\n');
        QVERIFY2(commande::Usage().contains(shown), qPrintable(commande::Usage()));
    }

    // The program itself, with no display at all, in a folder of its own: what it prints and
    // the files it makes there.
    void headlessCommandLine_data() {
        // 0 means that every file was done, 1 that a file or the output folder failed, 2 that the
        // command line is wrong or no window can open. `out` and `err` are the beginnings of the
        // two streams, and an empty one means that nothing at all may be printed there; `made` is
        // the complete list of new files.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("made");
        QTest::newRow("every file done") << QStringList{"--largeur", "500", "tete.jpg"} << 0
                                         << "tete.jpg → tete_500.jpg (500 × 375)\n"
                                         << "" << QStringList{"tete_500.jpg"};
        // The report goes to standard output and the refusal to standard error, so the order given
        // cannot be read across the two. One refused file is enough for the code 1, though the
        // other was reduced.
        QTest::newRow("one refused, in the given order")
            << QStringList{"--largeur=300", "faux.jpg", "tete.jpg"} << 1
            << "tete.jpg → tete_300.jpg (300 × 225)\n"
            << "faux.jpg : ce n'est pas une image lisible.\n"
            << QStringList{"tete_300.jpg"};
        for (const QString name : {"vide.jpg", "vide.bmp"})
            QTest::addRow("empty %s", qPrintable(name))
                << QStringList{"--largeur", "500", name} << 1 << "Aucune image réduite, 1 refusée\n"
                << name + " : fichier vide.\n"
                << QStringList();
        // A photo cut short is reduced as far as it goes: it counts as done, with the code 0, and
        // is told twice, in the summary and on standard error.
        QTest::newRow("cut short, told")
            << QStringList{"--largeur", "500", "coupe.jpg", "tete.jpg"} << 0
            << "coupe.jpg → coupe_500.jpg (500 × 375)\ntete.jpg → tete_500.jpg (500 × 375)\n"
               "2 images réduites dont 1 incomplète\n"
            << "coupe.jpg : fichier incomplet, la fin de l'image manque.\n"
            << QStringList{"coupe_500.jpg", "tete_500.jpg"};
        // The same cut has two outcomes: the WebP gives a picture that is kept with a remark,
        // while the HEIC has nothing to show and is refused, which makes the code 1.
        QTest::newRow("cut short in other formats, told")
            << QStringList{"--largeur", "500", "coupe.webp", "coupe.heic"} << 1
            << "coupe.webp → coupe_500.jpg (64 × 48)\n"
            << "coupe.webp : fichier incomplet, la fin de l'image manque.\ncoupe.heic : l'image "
               "HEIC est incomplète, le fichier s'arrête avant "
               "ses premiers pixels.\n"
            << QStringList{"coupe_500.jpg"};
        QTest::newRow("an animation's first frame, told")
            << QStringList{"--largeur", "500", "--format", "png", "anime.webp"} << 0
            << "anime.webp → anime_500.png (64 × 48)\n"
            << "anime.webp : image animée : première image seulement.\n"
            << QStringList{"anime_500.png"};
        QTest::newRow("into a folder")
            << QStringList{"--largeur", "400", "--dossier", "sortie", "tete.jpg"} << 0
            << "tete.jpg → sortie/tete_400.jpg (400 × 300)\n"
            << "" << QStringList{"sortie/tete_400.jpg"};
        QTest::newRow("smooth") << QStringList{"--largeur", "500", "--lisse", "tete.jpg"} << 0
                                << "tete.jpg → tete_500.jpg (500 × 375)\n"
                                << "" << QStringList{"tete_500.jpg"};
        QTest::newRow("smooth and not")
            << QStringList{"-l", "800", "--sans-lissage", "--lisse", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : --lisse ne va pas avec --sans-lissage.\n"
            << QStringList();
        // The expected text stops before the end of the line, since only the beginning of the
        // stream is compared.
        QTest::newRow("smooth without a width")
            << QStringList{"--lisse", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : --lisse ne va qu'avec --largeur, --boite, --pourcent, --remplir, "
               "--fenetre ou --lot."
            << QStringList();
        // "-style fusion" is Qt's and is not called unknown: the run goes on to the window, and
        // stops for want of a display.
        QTest::newRow("no display, Qt's options aside")
            << QStringList{"-style", "fusion", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : aucun écran pour ouvrir une fenêtre" << QStringList();
        QTest::newRow("width past the bounds")
            << QStringList{"--largeur", "9000", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : largeur 9000 : choisir de 16 à 8192 pixels.\n"
               "kelmo_resizer --help pour l'aide.\n"
            << QStringList();
        QTest::newRow("width below the bounds")
            << QStringList{"-l", "15", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : largeur 15 : choisir de 16 à 8192 pixels.\n"
            << QStringList();
        QTest::newRow("short forms")
            << QStringList{"-l", "1024", "-q", "80", "-d", "sortie", "tete.jpg"} << 0
            << "tete.jpg → sortie/tete_1024.jpg (1024 × 768)\n"
            << "" << QStringList{"sortie/tete_1024.jpg"};
        // The name tells the size asked, 2048, while the picture stays at the 1600 × 1200 of its
        // source.
        QTest::newRow("a size beyond the three never enlarges")
            << QStringList{"--largeur=2048", "tete.jpg"} << 0
            << "tete.jpg → tete_2048.jpg (1600 × 1200)\n"
            << "" << QStringList{"tete_2048.jpg"};
        // 1200 × 777 / 1600 is 582.75, so the height is rounded to the nearest, 583, and not down.
        QTest::newRow("a free size") << QStringList{"--largeur", "777", "tete.jpg"} << 0
                                     << "tete.jpg → tete_777.jpg (777 × 583)\n"
                                     << "" << QStringList{"tete_777.jpg"};
        // The quality is told only when a weight is asked for. Here 1000 Ko leave room enough, so
        // the search stays at its ceiling.
        QTest::newRow("weight within reach, the quality told")
            << QStringList{"--largeur", "500", "--poids", "1000", "tete.jpg"} << 0
            << "tete.jpg → tete_500.jpg (500 × 375, qualité 92)\n"
            << "" << QStringList{"tete_500.jpg"};
        // One Ko cannot be reached, so the lightest file, at quality 1, is written all the same.
        // The code stays 0: it is a remark and not a refusal.
        QTest::newRow("weight out of reach, told")
            << QStringList{"--largeur", "500", "--poids", "1", "tete.jpg"} << 0
            << "tete.jpg → tete_500.jpg (500 × 375, qualité 1)\n1 image réduite dont 1 trop "
               "lourde\n"
            << "tete.jpg : même à la qualité 1, l'image pèse " << QStringList{"tete_500.jpg"};
        QTest::newRow("another format")
            << QStringList{"--largeur", "500", "--format", "webp", "tete.jpg"} << 0
            << "tete.jpg → tete_500.webp (500 × 375)\n"
            << "" << QStringList{"tete_500.webp"};
        QTest::newRow("the original's format")
            << QStringList{"-l", "500", "-f", "origine", "tete.jpg"} << 0
            << "tete.jpg → tete_500.jpg (500 × 375)\n"
            << "" << QStringList{"tete_500.jpg"};
        QTest::newRow("weight bound in another lossy format")
            << QStringList{"--largeur", "500", "--poids", "1000", "-f", "avif", "tete.jpg"} << 0
            << "tete.jpg → tete_500.avif (500 × 375, qualité 92)\n"
            << "" << QStringList{"tete_500.avif"};
        QTest::newRow("an unknown format")
            << QStringList{"--largeur", "500", "--format", "gif", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : format gif : choisir jpeg, png, webp, avif ou origine.\n"
            << QStringList();
        // Before or after the format.
        for (const auto& [option, lossless] :
             {std::pair{"--qualite", QStringList{"-q", "80", "-f", "png"}},
              std::pair{"--poids", QStringList{"--format=png", "--poids", "200"}}})
            QTest::addRow("%s of a lossless format", option)
                << QStringList{"--largeur", "500"} + lossless + QStringList{"tete.jpg"} << 2 << ""
                << QStringLiteral("kelmo_resizer : %1 ne va pas avec --format png : le PNG est "
                                  "sans perte et n'a pas de qualité, ni à choisir ni à baisser "
                                  "pour tenir un poids.\n")
                       .arg(option)
                << QStringList();
        QTest::newRow("quality past the bounds")
            << QStringList{"--largeur", "500", "-q", "101", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : qualité 101 : choisir de 1 à 100.\n"
            << QStringList();
        QTest::newRow("weight of nothing")
            << QStringList{"--largeur", "500", "--poids=0", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : poids 0 : choisir de 1 à 100000 Ko.\n"
            << QStringList();
        QTest::newRow("quality without a width")
            << QStringList{"-q", "80", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : --qualite ne va qu'avec --largeur, --boite, --pourcent, --remplir, "
               "--fenetre ou --lot.\n"
            << QStringList();
        QTest::newRow("no file") << QStringList{"--largeur", "500"} << 2 << ""
                                 << "kelmo_resizer : aucun fichier à réduire.\n"
                                 << QStringList();
        // Unknown, with a value or without, long or short, and a value given to a flag.
        for (const QString unknown : {"--vite", "--vite=3", "-x", "--lisse=1"})
            QTest::addRow("unknown option %s", qPrintable(unknown))
                << QStringList{"--largeur", "500", unknown, "tete.jpg"} << 2 << ""
                << "kelmo_resizer : option inconnue : " + unknown +
                       ".\nkelmo_resizer --help pour l'aide.\n"
                << QStringList();
        QTest::newRow("missing folder, made")
            << QStringList{"--largeur", "500", "--dossier", "neuf/sous", "tete.jpg"} << 0
            << "Dossier neuf/sous créé\ntete.jpg → neuf/sous/tete_500.jpg (500 × 375)\n1 image "
               "réduite\n"
            << "" << QStringList{"neuf/sous/tete_500.jpg"};
        // faux.jpg is a file, so no folder can be made under it. The command line itself was
        // right, hence the code 1, where a --dossier that names a file gives 2.
        QTest::newRow("missing folder that cannot be made")
            << QStringList{"--largeur", "500", "--dossier", "faux.jpg/sous", "tete.jpg"} << 1 << ""
            << "kelmo_resizer : impossible de créer le dossier faux.jpg/sous.\n"
            << QStringList();
        QTest::newRow("folder named empty")
            << QStringList{"--largeur", "500", "--dossier=", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : il manque la valeur de --dossier.\n"
            << QStringList();
        QTest::newRow("folder that is a file")
            << QStringList{"--largeur", "500", "--dossier", "faux.jpg", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : faux.jpg n'est pas un dossier.\n"
            << QStringList();
        QTest::newRow("width given twice")
            << QStringList{"--largeur", "500", "--largeur=300", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : option donnée deux fois : --largeur.\n"
            << QStringList();
        QTest::newRow("folder given twice")
            << QStringList{"--largeur", "500", "--dossier", "sortie", "--dossier", ".", "tete.jpg"}
            << 2 << ""
            << "kelmo_resizer : option donnée deux fois : --dossier.\n"
            << QStringList();
        QTest::newRow("smooth given twice")
            << QStringList{"--lisse", "--largeur", "500", "--lisse", "tete.jpg"} << 2 << ""
            << "kelmo_resizer : option donnée deux fois : --lisse.\n"
            << QStringList();
        // "./tete.jpg" is another way to write the first name and gets a line saying so, whereas
        // the exact repetition of "tete.jpg" is dropped without a word: one file left aside, not
        // two.
        QTest::newRow("one file under three names")
            << QStringList{"--largeur", "500", "tete.jpg", "./tete.jpg", "tete.jpg"} << 0
            << "tete.jpg → tete_500.jpg (500 × 375)\n./tete.jpg : même fichier que tete.jpg, "
               "laissée\n1 image réduite, 1 laissée\n"
            << "" << QStringList{"tete_500.jpg"};
        QTest::newRow("-- ends the options") << QStringList{"--largeur", "500", "--", "--tiret.jpg"}
                                             << 0 << "--tiret.jpg → --tiret_500.jpg (500 × 375)\n"
                                             << "" << QStringList{"--tiret_500.jpg"};
        // A window without any display: told, never a crash; a mistake in the command line
        // first.
        for (const QStringList& window : {QStringList{}, QStringList{"tete.jpg", "faux.jpg"}})
            QTest::addRow("window without a display: %s", qPrintable(window.join(u' ')))
                << window << 2 << ""
                << "kelmo_resizer : aucun écran pour ouvrir une fenêtre" << QStringList();
        // -l800 and -largeur look like options that exist, but a value is not glued to a short
        // name and a long name takes two dashes. The mistake has to be told rather than the
        // missing display.
        for (const QString mistake : {"-l800", "-largeur", "-v"})
            QTest::addRow("a mistake without a display: %s", qPrintable(mistake))
                << QStringList{mistake, "500", "tete.jpg"} << 2 << ""
                << QStringLiteral("kelmo_resizer : option inconnue : %1.\n").arg(mistake)
                << QStringList();
        // ici/lien is a link to ailleurs/dedans: ici/lien/.. is ailleurs, as the system says.
        QTest::newRow("a file through a link and ..")
            << QStringList{"--largeur", "500", "ici/lien/../photo.jpg"} << 0
            << "ici/lien/../photo.jpg → ici/lien/../photo_500.jpg (500 × 375)\n"
            << "" << QStringList{"ailleurs/photo_500.jpg"};
        // Simplifying "ici/lien/.." as text would give "ici" and put the file there. The report
        // keeps the path as it was given.
        QTest::newRow("a folder through a link and ..")
            << QStringList{"--largeur", "500", "--dossier", "ici/lien/..", "tete.jpg"} << 0
            << "tete.jpg → ici/lien/../tete_500.jpg (500 × 375)\n"
            << "" << QStringList{"ailleurs/tete_500.jpg"};
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage : kelmo_resizer"
                              << "" << QStringList();
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Kelmo Resizer 1.0 beta2\n"
                                 << "" << QStringList();
    }
    void headlessCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, made);
        QTemporaryDir work;
        QDir(work.path()).mkpath("sortie");
        const QByteArray photo = fixtures::MakeJpeg(1600, 1200, 3);
        fixtures::WriteFile(QDir(work.path()).filePath("tete.jpg"), photo);
        fixtures::WriteFile(QDir(work.path()).filePath("--tiret.jpg"), photo);
        fixtures::WriteFile(QDir(work.path()).filePath("faux.jpg"), "pas une image");
        fixtures::WriteFile(QDir(work.path()).filePath("vide.jpg"), "");
        // Half of the file: enough for its headers and a good part of its pixels, so this photo
        // can be reduced with a remark.
        fixtures::WriteFile(QDir(work.path()).filePath("coupe.jpg"), photo.left(photo.size() / 2));
        fixtures::WriteFile(QDir(work.path()).filePath("vide.bmp"), "");
        const QImage noise = Noise(64, 48).convertToFormat(QImage::Format_RGBA8888);
        const QByteArray webp = formats::WriteWebp(noise, false);
        fixtures::WriteFile(QDir(work.path()).filePath("coupe.webp"), webp.left(webp.size() / 2));
        fixtures::WriteFile(QDir(work.path()).filePath("anime.webp"),
                            formats::WriteWebpAnimation(
                                noise.size(), {{QPoint(0, 0), noise}, {QPoint(0, 0), noise}}));
        const QByteArray heic = formats::WriteHeif(noise, false, false);
        fixtures::WriteFile(QDir(work.path()).filePath("coupe.heic"), heic.left(heic.size() / 2));
        QDir(work.path()).mkpath("ailleurs/dedans");
        QDir(work.path()).mkpath("ici");
        fixtures::WriteFile(QDir(work.path()).filePath("ailleurs/photo.jpg"), photo);
        // The target of a link is read from the folder that holds it: from ici,
        // "../ailleurs/dedans" leads to the folder made above.
        QVERIFY(QFile::link("../ailleurs/dedans", QDir(work.path()).filePath("ici/lien")));
        // Taken once everything is laid out. What is found later and not here is what the program
        // made.
        const QStringList before = FilesIn(work.path());
        QProcess program;
        program.setWorkingDirectory(work.path());
        // No display of any kind: the batch must not need one.
        program.setProcessEnvironment(Headless());
        program.start(QStringLiteral(KELMO_PROGRAMME), arguments);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitCode(), code);
        // An expected text must begin the stream, which leaves room for the summary after it; an
        // empty one forbids any output, so a stray warning fails the row.
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.startsWith(err), qPrintable(stdErr));
        // A wrong command line is told in one line and where the help is, never the usage.
        if (code == 2 && stdErr.startsWith("kelmo_resizer : ") && !stdErr.contains("écran"))
            QCOMPARE(stdErr.count(u'\n'), 2);
        QStringList after = FilesIn(work.path());
        for (const QString& file : before)
            after.removeOne(file);
        // Compared whole, so an extra copy or a temporary file left behind fails like a missing
        // output.
        QCOMPARE(after, made);
    }

    // A display named but out of reach (a stale DISPLAY in a terminal multiplexer, a refusing X
    // server): told in French like no display at all, never Qt's abort.
    void windowWithADisplayOutOfReach_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("X") << "DISPLAY"
                           << ":8765";
        QTest::newRow("Wayland") << "WAYLAND_DISPLAY"
                                 << "kelmo-nulle-part-8765";
    }
    void windowWithADisplayOutOfReach() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        // Starts from no display at all and adds only the one of the row. With both kinds set,
        // another platform could answer in its place.
        QProcessEnvironment environment = Headless();
        environment.insert(variable, value);
        QProcess program;
        program.setProcessEnvironment(environment);
        // The same -v with no display named is refused as an unknown option in
        // headlessCommandLine. Here a display is named, and its failure to answer is what must be
        // told.
        program.start(QStringLiteral(KELMO_PROGRAMME), {QStringLiteral("-v")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString stdErr = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(stdErr.contains(QStringLiteral("kelmo_resizer : impossible d'ouvrir une fenêtre, "
                                                "l'écran (%1=%2) ne répond pas. Pour réduire des "
                                                "images sans fenêtre : kelmo_resizer --largeur")
                                     .arg(variable, value)),
                 qPrintable(stdErr));
    }

    // A report that cannot be written (a reader gone, a full disk): every file is still done,
    // and the exit code says the report is incomplete.
    void reportThatCannotBeWritten_data() {
        QTest::addColumn<bool>("pipe"); // else /dev/full
        QTest::newRow("closed pipe") << true;
        QTest::newRow("full disk") << false;
    }
    void reportThatCannotBeWritten() {
        QFETCH(bool, pipe);
        QTemporaryDir work;
        QStringList arguments{"--largeur", "300"};
        const QByteArray photo = fixtures::MakeJpeg(400, 300, 3);
        for (int i = 0; i < 8; ++i)
            arguments << fixtures::WriteIn(work.path(), QString("p%1.jpg").arg(i), photo);
        // The write end is kept and the read end closed at once: any write to the pipe then fails
        // with EPIPE, or kills the writer if SIGPIPE does. O_CLOEXEC keeps both ends out of the
        // program except through the copy made below.
        int tube[2];
        QCOMPARE(::pipe2(tube, O_CLOEXEC), 0);
        ::close(tube[0]); // nobody will ever read
        QProcess program;
        program.setProcessEnvironment(Headless());
        // Runs in the child between fork and exec, where little is allowed: it must keep to plain
        // system calls, with no allocation and no Qt. The descriptor that dup2 makes does not
        // carry O_CLOEXEC, so standard output stays open in the program.
        program.setChildProcessModifier([pipe, tube] {
            std::signal(SIGPIPE, SIG_DFL); // as a shell leaves it
            const int fd = pipe ? tube[1] : ::open("/dev/full", O_WRONLY);
            ::dup2(fd, STDOUT_FILENO);
        });
        program.start(QStringLiteral(KELMO_PROGRAMME), arguments);
        const bool finished = program.waitForFinished(60000);
        ::close(tube[1]);
        // Checked only after the pipe is closed, as a failure returns from the slot.
        QVERIFY(finished);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // 3 is a code of its own: the files are all there, as the loop below checks, and only the
        // report is missing a part.
        QCOMPARE(program.exitCode(), 3);
        QVERIFY(QString::fromUtf8(program.readAllStandardError())
                    .contains("le compte rendu n'a pas pu être écrit en entier."));
        for (int i = 0; i < 8; ++i)
            QVERIFY(QFileInfo::exists(QDir(work.path()).filePath(QString("p%1_300.jpg").arg(i))));
    }

    // Ctrl+C or SIGTERM: no file started after it, the files under way finished whole, no
    // temporary file left, the summary printed and the shell's code for the signal.
    void interruptedBatch_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("code");
        // A shell gives 128 plus the number of the signal: 2 for SIGINT makes 130, 15 for SIGTERM
        // makes 143. The program has to return the code itself, since it ends normally and is not
        // killed.
        QTest::newRow("SIGINT") << SIGINT << 130;
        QTest::newRow("SIGTERM") << SIGTERM << 143;
    }
    void interruptedBatch() {
        QFETCH(int, signal);
        QFETCH(int, code);
        QTemporaryDir work;
        const QByteArray photo = fixtures::MakeJpeg(1024, 768, 3);
        const QString first = fixtures::WriteIn(work.path(), "p000.jpg", photo);
        // All the photos hold the same bytes, so a single reduction made here serves to check
        // every file the interrupted run leaves.
        const QByteArray reduced = SavedByTheWindow(first, 300);
        QStringList arguments{"--largeur", "300"};
        // Enough files for some to be waiting still when the signal comes. On a very fast machine
        // with many cores this is the number to raise, as the test needs an unfinished run.
        const int count = 150;
        for (int i = 0; i < count; ++i)
            arguments << fixtures::WriteIn(work.path(),
                                           QString("p%1.jpg").arg(i, 3, 10, QChar('0')), photo);
        QProcess program;
        program.setProcessEnvironment(Headless());
        program.start(QStringLiteral(KELMO_PROGRAMME), arguments);
        program.setReadChannel(QProcess::StandardOutput);
        // The first bytes of the report show that the program handles its files and has one behind
        // it. A signal sent sooner could arrive before the batch has anything to finish.
        QVERIFY(program.waitForReadyRead(60000));
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), code);
        const QStringList lines =
            QString::fromUtf8(program.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QStringList made = FilesIn(work.path()).filter("_300");
        QCOMPARE(FilesIn(work.path()).filter(".tmp"), QStringList());
        // At least one done and not all: outside those bounds the signal came too early or too
        // late, and the rest would prove nothing.
        QVERIFY(!made.isEmpty());
        QVERIFY(made.size() < count);
        for (const QString& file : made)
            QCOMPARE(fixtures::ReadFile(QDir(work.path()).filePath(file)), reduced);
        // A line for each file made, plus the summary. The cancelled files have no line and are
        // only counted: 10 made out of 150 give ", 140 annulées".
        QCOMPARE(lines.size(), made.size() + 1);
        // Only the files being written are finished: one may be all there is.
        QCOMPARE(lines.last(), (made.size() == 1 ? QString("1 image réduite")
                                                 : QString("%1 images réduites").arg(made.size())) +
                                   QString(", %1 annulées").arg(count - made.size()));
    }

    // A signal while a file is slow to read (a 1 × 250 000 000 one-bit bitmap, 1 GB of which the
    // disk holds nothing, seconds to read) ends the run at once: the file read is left, the one
    // done before is whole, no temporary file stays, the summary and the signal's code are out.
    void interruptedWhileReading_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("code");
        QTest::newRow("SIGTERM") << SIGTERM << 143;
        QTest::newRow("SIGINT") << SIGINT << 130;
    }
    void interruptedWhileReading() {
        QFETCH(int, signal);
        QFETCH(int, code);
        QTemporaryDir work;
        const QString small =
            fixtures::WriteIn(work.path(), "a.jpg", fixtures::MakeJpeg(800, 600, 3));
        const QString slow = fixtures::WriteIn(
            work.path(), "lente.bmp",
            fixtures::ReadFile(QStringLiteral(KELMO_REGRESSIONS "/bmp-1x250000000-1-bit.bmp")));
        // 62 bytes go before the pixels: 14 of file header, 40 of picture header and 8 for two
        // colours. Each row holds one bit but takes 4 bytes, hence 1,000,000,000 bytes. The file
        // is extended without being written, so it costs the disk almost nothing.
        QVERIFY(QFile::resize(slow, 62 + qint64(4) * 250'000'000));
        const QStringList arguments{"-l", "300", "--toujours", small, slow};
        // Left alone, the run reads the whole file.
        QElapsedTimer whole;
        // The full run is timed first, on the same machine and files. The limit below is a share
        // of it and not a fixed number of seconds, which would depend on the machine.
        whole.start();
        QCOMPARE(Run(work.path(), arguments).code, 0);
        const qint64 wholeMs = whole.elapsed();
        QVERIFY(QFileInfo::exists(work.filePath("lente_300.jpg")));
        // Both outputs go, so that the interrupted run starts from the same folder and finds the
        // plain names free.
        QVERIFY(QFile::remove(work.filePath("lente_300.jpg")));
        QVERIFY(QFile::remove(work.filePath("a_300.jpg")));

        QProcess program;
        program.setProcessEnvironment(Headless());
        program.start(QStringLiteral(KELMO_PROGRAMME), arguments);
        program.setReadChannel(QProcess::StandardOutput);
        // The small file is done; the large one is being read.
        QVERIFY(program.waitForReadyRead(60000));
        QElapsedTimer stopped;
        stopped.start();
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(60000));
        const qint64 stoppedMs = stopped.elapsed();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), code);
        // Less than a quarter of the whole run: a program that finished reading before it stopped
        // would take about as long as the first time.
        QVERIFY2(stoppedMs * 4 < wholeMs,
                 qPrintable(QString("%1 ms after the signal, %2 ms for the whole run")
                                .arg(stoppedMs)
                                .arg(wholeMs)));
        // The whole report, with the paths as they were given: the small photo's line, then one
        // done and one cancelled. The file left in the middle of its reading has no line.
        QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()),
                 small + " → " + work.filePath("a_300.jpg") +
                     " (300 × 225)\n1 image réduite, 1 annulée\n");
        QCOMPARE(fixtures::ReadFile(work.filePath("a_300.jpg")), SavedByTheWindow(small, 300));
        // Neither lente_300.jpg nor a temporary file may be there; the originals stay.
        QCOMPARE(FilesIn(work.path()), QStringList({"a.jpg", "a_300.jpg", "lente.bmp"}));
    }

    // The window killed politely leaves nothing behind: its settings folder of the run (in the
    // temporary folder) goes, as when it is closed.
    void windowKilledLeavesNothing_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void windowKilledLeavesNothing() {
        QFETCH(int, signal);
        QTemporaryDir temporary;
        QProcess program;
        QProcessEnvironment environment = Headless();
        // Qt's offscreen platform gives the program a window without a display, so the test runs
        // on a machine that has none.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // Sends the settings folder of the run into a folder of this test, where it cannot be
        // confused with that of another copy of the program.
        environment.insert("TMPDIR", temporary.path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KELMO_PROGRAMME), QStringList());
        QVERIFY(program.waitForStarted());
        // The folder is made as the window starts.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDir(temporary.path()).entryList({"kelmo-resizer-*"}, QDir::Dirs).isEmpty(), 60000);
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // The program must end by itself with the shell's code, 129 for SIGHUP, and not be killed
        // by the signal, as it could not then remove its folder.
        QCOMPARE(program.exitCode(), 128 + signal);
        QCOMPARE(QDir(temporary.path()).entryList({"kelmo-resizer-*"}, QDir::AllEntries),
                 QStringList());
    }

    // Names the file system holds, whatever their bytes (Latin-1 here, not UTF-8): read, and the
    // reduced file's stem written with the same bytes, as given through a shell.
    void namesOfAnyBytes_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("written");
        // E9 alone is the é of Latin-1 and is no valid UTF-8. In these literals a hexadecimal
        // escape takes every hexadecimal digit that follows it; here a dot or an underscore ends
        // it.
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.jpg") << QByteArray("caf\xe9_500.jpg");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.jpg")
                               << QByteArray("caf\xc3\xa9_500.jpg");
        QTest::newRow("a cut UTF-8 sequence")
            << QByteArray("a\xe2\x82.jpg") << QByteArray("a\xe2\x82_500.jpg");
    }
    void namesOfAnyBytes() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, written);
        QTemporaryDir work;
        // The paths are built as bytes from here on. Once through a QString, the invalid bytes
        // would be replaced and the name would no longer be that of the file.
        const QByteArray folder = QFile::encodeName(work.path()) + '/';
        const QByteArray photo = fixtures::MakeJpeg(800, 600, 3);
        // Qt cannot name them to remove them.
        const auto remove = qScopeGuard([&] {
            ::unlink((folder + name).constData());
            ::unlink((folder + written).constData());
        });
        // O_EXCL makes the call fail if the name exists, so the file is surely the one this row
        // made.
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, photo.constData(), size_t(photo.size())), ssize_t(photo.size()));
        ::close(fd);
        // The name travels to the shell inside a file with a plain name of its own. "$(cat nom)"
        // gives it back byte for byte, except for line breaks at the end, which none of these
        // names has.
        QVERIFY(fixtures::WriteFile(work.filePath("nom"), name));
        QProcess program;
        program.setWorkingDirectory(work.path());
        program.setProcessEnvironment(Headless());
        // The name's bytes go through the shell as they are; QProcess would convert them.
        program.start("/bin/sh", {"-c", "exec \"$0\" --largeur 500 \"$(cat nom)\"",
                                  QStringLiteral(KELMO_PROGRAMME)});
        QVERIFY(program.waitForFinished(60000));
        const QByteArray out = program.readAllStandardOutput();
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
        // The name must be printed with its own bytes, not converted for the terminal. E2 86 92 is
        // the arrow and C3 97 the multiplication sign in UTF-8, as in the other reports.
        QVERIFY2(out.startsWith(name + " \xE2\x86\x92 " + written + " (500 \xC3\x97 375)\n"),
                 out.constData());
        struct stat info {};
        // Looked up with the system call for the same reason as above: a QFileInfo would search
        // for a converted name.
        QCOMPARE(::stat((folder + written).constData(), &info), 0);
        QVERIFY(info.st_size > 0);
    }
};

// Runs the slots with a QCoreApplication, so the test program itself needs no display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestLot)
#include "tst_lot.moc"
