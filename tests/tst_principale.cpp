/*
 * Drives the application's main window through its widgets, menus, keys, drops and command-line
 * entry, then checks what a user would see: geometry, the picture held, the boxes raised and the
 * files written. A slot ending in _data builds a table, and the slot of the same name runs once
 * per row, reading its columns by name with QFETCH. The tests share frmprincipal and frmWait and
 * read the recorded boxes from the list shown, so many begin by loading a known picture; the ones
 * that need a window with nothing loaded build their own Tfrmprincipal. Saved files are often
 * compared byte for byte with what the travail functions give for the same picture, which ties the
 * window to the batch.
 */
#include "Produit.h"
#include "bmpwriter.h"
#include "coeur/Travail.h"
#include "fenetres.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "gui/FenetreLot.h"
#include "gui/Unit1.h"
#include "gui/Unit3.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Dialogs.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/Graphics.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <jerror.h>

using widgets::TPictureDialog;

namespace {

// How a single file reaches the main window.
enum class Route { Dialog, Drop, CommandLine };

// Records the windows' state at the first resize of a widget.
struct DuringResize : QObject {
    // Latches on the first resize, so a later one, for instance when the windows have been
    // restored, cannot overwrite the two states recorded below.
    bool seen = false;
    bool waitShown = false;
    bool mainDisabled = false;
    // Watching lasts as long as this object: Qt drops an event filter that has been destroyed, so
    // a local variable stops observing at the end of its test.
    explicit DuringResize(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize && !seen) {
            seen = true;
            waitShown = frmWait->isVisible() && frmWait->isEnabled();
            mainDisabled = !frmprincipal->isEnabled();
        }
        // False lets the event go on to the widget, which must still be resized while it is
        // watched.
        return false;
    }
};

// Where the 300 option shows a picture small enough to keep its size: centred in the box.
QRect Centred(QSize picture) {
    // The box starts at (9, 9) and measures 500 × 375; half the space left over goes before the
    // picture, rounded down. A 64 × 40 picture gives x = 9 + 436 / 2 = 227 and y = 9 + 335 / 2 =
    // 176.
    return QRect(9 + (500 - picture.width()) / 2, 9 + (375 - picture.height()) / 2, picture.width(),
                 picture.height());
}

} // namespace

// addColumn<Route> and QFETCH need the type declared to Qt's meta-type system. The macro
// specialises a global template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Route)

// The main window: its layout and menus, opening a file by each route, the width options, the
// save, the turns with the wait window, the keyboard.
class TestPrincipale : public FenetresTest {
    Q_OBJECT

private slots:
    // geometry() is measured from a widget's parent, so moving a widget under another parent
    // changes the numbers expected here even if it looks the same on screen.
    void mainWindowLayout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("gbImage") << "gbImage" << QRect(8, 0, 521, 390) << "";
        QTest::newRow("ctrl_img") << "ctrl_img" << QRect(9, 9, 500, 375) << "";
        QTest::newRow("pbchargeImg")
            << "pbchargeImg" << QRect(8, 392, 105, 25) << "Charger une image";
        QTest::newRow("pbsauveImg") << "pbsauveImg" << QRect(432, 392, 97, 25) << "Sauver l'image";
        QTest::newRow("gb_qualite")
            << "gb_qualite" << QRect(208, 392, 105, 97) << "Largeur en pixels";
        QTest::newRow("cb_qualite1") << "cb_qualite1" << QRect(16, 24, 73, 17) << "300 pixels";
        QTest::newRow("cb_qualite2") << "cb_qualite2" << QRect(16, 48, 73, 17) << "400 pixels";
        QTest::newRow("cb_qualite3") << "cb_qualite3" << QRect(16, 72, 73, 17) << "500 pixels";
        QTest::newRow("pbquit") << "pbquit" << QRect(432, 464, 97, 25) << "Quitter";
        QTest::newRow("gb_options") << "gb_options" << QRect(320, 392, 105, 97) << "Rotation";
        QTest::newRow("pb_rotate_m_90") << "pb_rotate_m_90" << QRect(16, 32, 33, 33) << "";
        QTest::newRow("pb_rotate90") << "pb_rotate90" << QRect(56, 32, 33, 33) << "";
        // The text comes from the same constant that linkLabelOpensTheSite compares with, so
        // changing the address needs no edit in this table.
        QTest::newRow("kelmo") << "kelmo" << QRect(8, 472, 142, 13)
                               << QString::fromLatin1(kelmo::kSite);
    }

    void mainWindowLayout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QWidget* w = frmprincipal->findChild<QWidget*>(name);
        // QVERIFY leaves the test function when it fails, so a renamed widget ends the row here
        // and is not dereferenced below.
        QVERIFY(w);
        if (qobject_cast<QLabel*>(w)) {
            // Labels widen to their text when the font in use is wider than the layout's.
            QCOMPARE(w->pos(), geometry.topLeft());
            QCOMPARE(w->height(), geometry.height());
            // Two lower bounds: the layout's width, and the width the text needs in the current
            // font, below which the label would be cut.
            QVERIFY(w->width() >= geometry.width());
            QVERIFY(w->width() >= w->sizeHint().width());
        } else {
            QCOMPARE(w->geometry(), geometry);
        }
        // Stays empty for a widget that is none of the three kinds below, which is what the rows
        // with an empty text expect. A turn button also gives an empty text, as it shows an icon.
        QString actual;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            actual = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            actual = g->title();
        else if (auto* l = qobject_cast<QLabel*>(w))
            actual = l->text();
        QCOMPARE(actual, text);
    }

    void mainWindowFrame() {
        QCOMPARE(frmprincipal->pos(), QPoint(221, 76));
        // The central widget leaves out the menu bar and the frame. The layout's lowest and
        // rightmost edges, 464 + 25 = 489 and 432 + 97 = 529, fit inside 495 and 537.
        QCOMPARE(frmprincipal->centralWidget()->size(), QSize(537, 495));
        // Equal minimum and maximum sizes are what makes the window impossible to resize; the
        // missing maximise button below goes with that.
        QCOMPARE(frmprincipal->minimumSize(), frmprincipal->maximumSize());
        QVERIFY(!(frmprincipal->windowFlags() & Qt::WindowMaximizeButtonHint));
        // The start of the title alone is compared, which leaves the rest of it free to vary.
        QVERIFY(frmprincipal->windowTitle().startsWith("Kelmo Resizer 1.0 beta2"));
        // 300 is the width in force at start. The positions expected in openedFile, which chooses
        // no width itself, rest on it.
        QVERIFY(Child<QRadioButton>("cb_qualite1")->isChecked());
        QVERIFY(!Child<QAction>("mm_a_aide")->isEnabled());
        QVERIFY(!Child<QAbstractButton>("pb_rotate90")->icon().isNull());
    }

    void menus() {
        // Object names in the order the menu shows them. Separators are actions too and carry
        // names, so they are listed like the commands.
        const QList<QPair<const char*, QStringList>> menus{
            {"mm_fichier", {"mm_f_open", "mm_f_save", "mm_f_lot", "mm_f_blanc", "mm_f_quit"}},
            {"mm_option",
             {"mm_o_largeur1", "mm_o_largeur2", "mm_o_largeur3", "mm_o_blanc", "mm_o_gauche",
              "mm_o_droite", "mm_o_blanc2", "mm_o_lisse"}},
            {"mm_about", {"mm_a_aide", "mm_a_about"}}};
        QStringList titles;
        for (const auto& [menu, items] : menus) {
            QMenu* m = Child<QMenu>(menu);
            titles << m->title();
            QStringList names;
            // actions() returns the entries in display order, so the comparison after the loop
            // catches a moved, missing or added entry as well as a renamed one.
            for (QAction* a : m->actions())
                names << a->objectName();
            QCOMPARE(names, items);
        }
        // The titles were gathered in the order of the table above, each menu being found by name;
        // this checks their wording and mnemonics.
        QCOMPARE(titles, QStringList({"&Fichier", "&Option", "&Aide"}));
        const QList<QPair<const char*, const char*>> texts{
            {"mm_f_open", "&Ouvrir..."},
            {"mm_f_save", "&Enregistrer sous..."},
            {"mm_f_lot", "Réduire &plusieurs images..."},
            {"mm_f_quit", "&Quitter"},
            {"mm_o_largeur1", "300 Pixels"},
            {"mm_o_largeur2", "400 Pixels"},
            {"mm_o_largeur3", "500 Pixels"},
            {"mm_o_gauche", "Rotation horaire"},
            {"mm_o_droite", "Rotation anti-horaire"},
            {"mm_o_lisse", "Réduction &lissée"},
            {"mm_a_aide", "Aide"},
            {"mm_a_about", "&A propos"}};
        // The texts are plain char literals with accents, hence fromUtf8. The & marking the
        // mnemonic letter is part of what is compared.
        for (const auto& [name, text] : texts)
            QCOMPARE(Child<QAction>(name)->text(), QString::fromUtf8(text));
        QVERIFY(Child<QAction>("mm_f_blanc")->isSeparator());
        QVERIFY(Child<QAction>("mm_o_blanc")->isSeparator());
        QVERIFY(Child<QAction>("mm_o_blanc2")->isSeparator());
        // Off at start, and not remembered between runs.
        QVERIFY(Child<QAction>("mm_o_lisse")->isCheckable());
        QVERIFY(!Child<QAction>("mm_o_lisse")->isChecked());
    }

    // The pairs follow the direction of the turn and not the item's name: mm_o_gauche carries the
    // text "Rotation horaire" and goes with pb_rotate90.
    void menuItemPicturesMatchTheirTurn_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("button");
        QTest::newRow("clockwise") << "mm_o_gauche"
                                   << "pb_rotate90";
        QTest::newRow("anticlockwise") << "mm_o_droite"
                                       << "pb_rotate_m_90";
    }

    void menuItemPicturesMatchTheirTurn() {
        QFETCH(QString, item);
        QFETCH(QString, button);
        // QIcon offers no comparison of content, so both icons are rendered at 16 pixels and
        // compared as images. This local name hides the inherited list of boxes within the test.
        const QImage shown = Child<QAction>(qPrintable(item))->icon().pixmap(16).toImage();
        // Without this check, two missing icons would compare equal and the test would pass.
        QVERIFY(!shown.isNull());
        QCOMPARE(shown, Child<QAbstractButton>(qPrintable(button))->icon().pixmap(16).toImage());
    }

    // One table of files, run through each way a single file reaches the main window: the open
    // dialog, a drop on the window, and the file given on the command line.
    void openedFile_data() {
        // The columns are filled by position with <<, so their order must match the rows built in
        // the loop at the end and the separate relative-path row.
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("name"); // empty: a file that does not exist
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("displayDepth");
        QTest::addColumn<QSize>("picture"); // invalid: the display is unchanged; empty: emptied
        QTest::addColumn<QRect>("fit");
        QTest::addColumn<int>("colours");     // 0: not indexed; else indexed, at most that many
        QTest::addColumn<QString>("message"); // the error box, "%1" standing for the path
        const QByteArray bmp = bmpfixture::Bmp24(fixtures::DistinctPixels(30, 20));
        const QByteArray jpeg = fixtures::MakeJpeg(64, 40, 3);
        // FF DA is the JPEG marker that opens the compressed data. The "cut inside its data" row
        // keeps the file up to halfway between this point and the end, so its headers stay whole.
        const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
        const QImage rgba = fixtures::DistinctPixels(48, 36, QImage::Format_RGBA8888);
        formats::Png png;
        png.width = rgba.width();
        png.height = rgba.height();
        // The source has four bytes a pixel and the first three are copied, leaving out alpha. The
        // rows end up with 48 × 36 × 3 = 5184 bytes and no padding.
        for (int y = 0; y < rgba.height(); ++y)
            for (int x = 0; x < rgba.width(); ++x)
                png.rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)) + 4 * x, 3);
        const QByteArray pngFile = formats::WritePng(png);
        // The IHDR chunk's width, zero: a PNG whose header cannot be read.
        QByteArray brokenPng = pngFile;
        // A PNG opens with an 8-byte signature, then the chunk's 4-byte length and 4-byte type, so
        // the width begins at byte 16. Replacing four bytes by four keeps later offsets unchanged;
        // the chunk's checksum is left as it was.
        brokenPng.replace(16, 4, QByteArray(4, '\0'));
        // From outside, each refusal says which case it is.
        const QString notAPicture =
            QStringLiteral("Impossible d'afficher %1 : ce fichier n'est pas une image.");
        const QString empty = QStringLiteral("Impossible d'afficher %1 : fichier vide.");
        // An aggregate filled by position, with defaults from message onwards. A row that needs a
        // late field must spell out those before it, which is why the silent cases write "", 0,
        // 24, QRect() before the text of outside.
        struct Case {
            const char* tag;
            QString name;
            QByteArray bytes;
            QSize picture;
            QString message = QString();
            // An upper bound and not an exact count: an indexed picture with fewer colours passes
            // too.
            int colours = 0;
            int displayDepth = 24;
            // Null stands for a picture that keeps its size, placed by Centred. The 1600 × 1200
            // row gives its own: reduced to 300 × 225, at x = 9 + 200 / 2 = 109 and y = 9 + 150 /
            // 2 = 84.
            QRect fit = QRect();
            // The box when the file comes from outside: by default, the dialog's naming the file.
            QString outside = QString();
        };
        // Two empty-looking sizes mean different things here. QSize() is (-1, -1), invalid: the
        // picture before must stay. QSize(0, 0) is valid but empty: the display must have lost its
        // picture.
        const QList<Case> cases{
            {"colour JPEG", "a.jpg", jpeg, QSize(64, 40)},
            {"grey JPEG: 236 levels", "g.jpeg", fixtures::MakeJpeg(50, 30, 1), QSize(50, 30), "",
             236},
            {"colour JPEG on an 8-bit display: 236 colours", "huit.jpg",
             fixtures::MakeJpeg(40, 30, 3), QSize(40, 30), "", 236, 8},
            {"CMYK JPEG", "c.jpg", fixtures::MakeJpeg(20, 10, 4), QSize(20, 10)},
            {"JPEG cut inside its data", "t.jpg", jpeg.left(scan + (jpeg.size() - scan) / 2),
             QSize(64, 40)},
            {"JPEG with another extension", "a.dat", jpeg, QSize(64, 40)},
            {"JPEG without extension", "sans", jpeg, QSize(64, 40)},
            {"dot in the folder only", "d.bmp.dir/x", jpeg, QSize(64, 40)},
            {"bitmap", "b.bmp", bmp, QSize(30, 20)},
            {"bitmap, upper-case extension", "photo.BMP", bmp, QSize(30, 20)},
            {"large bitmap, fitted", "grand.bmp",
             bmpfixture::Bmp24(fixtures::DistinctPixels(1600, 1200)), QSize(1600, 1200), "", 0, 24,
             QRect(109, 84, 300, 225)},
            // The content names the format, whatever the name.
            {"bitmap named .jpg", "bmp.jpg", bmp, QSize(30, 20)},
            {"JPEG named .bmp", "j.bmp", jpeg, QSize(64, 40)},
            {"JPEG named .png", "j.png", jpeg, QSize(64, 40)},
            {"JPEG named .heic", "j.heic", jpeg, QSize(64, 40)},
            {"PNG named .jpg", "p.jpg", pngFile, QSize(48, 36)},
            {"WebP named .jpg", "w.jpg", formats::WriteWebp(rgba, true), QSize(48, 36)},
            {"HEIC named .jpg", "h.jpg", formats::WriteHeif(rgba, false, false), QSize(48, 36)},
            {"not a picture: silent", "faux.jpg", "pas une image", QSize(), "", 0, 24, QRect(),
             notAPicture},
            {"a note starting with BM: silent", "notes.txt", "BMW X3 : notes", QSize(), "", 0, 24,
             QRect(), notAPicture},
            {"a note starting with FF D8: silent", "notes.jpg", "\xFF\xD8 notes de route", QSize(),
             "", 0, 24, QRect(), notAPicture},
            {"PNG cut in its header: silent", "coupee.png", pngFile.left(20), QSize(), "", 0, 24,
             QRect(),
             QStringLiteral("Impossible d'afficher %1 : l'image PNG est incomplète, le fichier "
                            "s'arrête avant la fin de son en-tête.")},
            {"PNG whose header is broken: silent", "cassee.dat", brokenPng, QSize(), "", 0, 24,
             QRect(),
             QStringLiteral("Impossible d'afficher %1 : c'est une image PNG, mais son en-tête ne "
                            "peut pas être lu (Image PNG incorrecte)")},
            {"empty .bmp empties the picture", "e.bmp", QByteArray(), QSize(0, 0), "", 0, 24,
             QRect(), empty},
            {"empty .jpg: error box", "e.jpg", QByteArray(), QSize(),
             QStringLiteral("Erreur JPEG #%1.").arg(JERR_INPUT_EMPTY), 0, 24, QRect(), empty},
            {"bitmap cut in its header: error box", "h.bmp", bmp.left(10), QSize(),
             "Erreur de lecture du flux."},
            {"JPEG claiming 60000 × 60000: error box naming it", "big.jpg",
             fixtures::WithClaimedSize(jpeg, 60000, 60000), QSize(),
             "Impossible d'afficher %1 : image trop grande : 60000 × 60000 pixels (au plus 250 "
             "millions de pixels)"},
            {"missing file: error box naming it", "", QByteArray(), QSize(),
             "Impossible d'ouvrir le fichier %1."},
        };
        // Crosses the routes with the cases, so a case added to the list is tried through the
        // dialog, the drop and the command line without further work.
        for (const auto& [route, routeName] :
             {std::pair{Route::Dialog, "open dialog"}, std::pair{Route::Drop, "drop"},
              std::pair{Route::CommandLine, "command line"}})
            for (const Case& c : cases) {
                // What the open dialog passes over in silence is named in a box when the file
                // comes from outside, where the user saw no dialog; there every box names it.
                QString outside = c.outside;
                // A text that already holds %1 serves for the three routes as it is. Another gets
                // the prefix and a lower-case first letter: "Erreur de lecture du flux." becomes
                // "Impossible d'afficher %1 : erreur de lecture du flux."
                if (outside.isEmpty() && !c.message.isEmpty())
                    outside = c.message.contains("%1")
                                  ? c.message
                                  : QStringLiteral("Impossible d'afficher %1 : ") +
                                        c.message.front().toLower() + c.message.mid(1);
                // Through the dialog the case's own message counts, even when empty: the rows
                // called silent expect no box there and the outside text elsewhere.
                const QString message = route == Route::Dialog ? c.message : outside;
                // An empty file from outside is refused: the picture before stays.
                const bool refusedEmpty =
                    route != Route::Dialog && !c.name.isEmpty() && c.bytes.isEmpty();
                // An empty .bmp therefore expects (0, 0) through the dialog and an invalid size by
                // the other routes. The missing-file row has no bytes either, but its name is
                // empty, which keeps it out of refusedEmpty. The fit of a row with no picture is
                // computed all the same and not read by the test.
                QTest::addRow("%s: %s", routeName, c.tag)
                    << route << c.name << c.bytes << c.displayDepth
                    << (refusedEmpty ? QSize() : c.picture)
                    << (c.fit.isNull() ? Centred(c.picture) : c.fit) << c.colours << message;
            }
        // Only a command line gives a path relative to the current folder.
        QTest::newRow("command line: relative path")
            << Route::CommandLine << "relatif.jpg" << jpeg << 24 << QSize(64, 40)
            << Centred(QSize(64, 40)) << 0 << "";
    }
    void openedFile() {
        QFETCH(Route, route);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, displayDepth);
        QFETCH(QSize, picture);
        QFETCH(QRect, fit);
        QFETCH(int, colours);
        QFETCH(QString, message);
        // Puts a known picture in place first. No row's picture is 160 × 120, so finding that size
        // at the end proves that the display was left alone.
        ShowPicture(160, 120);
        const QRect before = Image()->geometry();
        // Set again for each row, so the 8 bits of one row do not carry over to the next, which
        // asks for 24.
        widgets::SetDisplayDepth(displayDepth);
        // With an empty name nothing is written, and the path stays on a file this test does not
        // create.
        QString path = Path("absente.jpg");
        if (!name.isEmpty()) {
            // Creates the folder for a name such as d.bmp.dir/x before the file is written; for a
            // plain name the folder exists already and mkpath changes nothing.
            QDir(dir.path()).mkpath(QFileInfo(Path(name)).path());
            path = Write(name, bytes);
        }
        // Done once the path is final. The test guards arg(), which logs a warning when the text
        // has no place marker left.
        if (message.contains("%1"))
            message = message.arg(path);

        switch (route) {
        case Route::Dialog:
            Load(path);
            break;
        case Route::Drop: {
            // The window must take the drop in every row, even for a missing file or a text note:
            // a local file's content is judged afterwards, and a refusal shows as a box and not as
            // a rejected drag.
            const Dropped dropped = Drop({QUrl::fromLocalFile(path)});
            QVERIFY(dropped.entered);
            QVERIFY(dropped.accepted);
            break;
        }
        case Route::CommandLine:
            // The current folder is changed so that the bare name leads to the file. The batch
            // call further down is given the same relative path, so it depends on this folder too.
            if (name.startsWith("relatif")) {
                QVERIFY(QDir::setCurrent(dir.path()));
                path = name;
            }
            frmprincipal->OuvrirFichiers({path});
            // Lets any events posted by the call run, so the checks below see the final state.
            QCoreApplication::processEvents();
            break;
        }

        // A single file must go to the main window by whichever route; the batch window is not to
        // be created for it.
        QVERIFY(!frmprincipal->findChild<TfrmLot*>());
        QVERIFY(shown.size() <= 1);
        // No box is read as an empty text, so this one comparison catches both a box that was not
        // expected and one that is missing.
        QCOMPARE(shown.isEmpty() ? QString() : shown.first().message.text, message);
        if (!shown.isEmpty()) {
            QCOMPARE(shown.first().message.kind, widgets::MessageKind::Error);
            QCOMPARE(shown.first().message.caption, QStringLiteral("Kelmo_Resizer"));
        }
        const QImage& now = Image()->Picture();
        // The order of the tests matters: an invalid QSize also answers true to isEmpty(), so
        // asking isEmpty() first would confuse "unchanged" with "emptied".
        if (!picture.isValid()) {
            QCOMPARE(now.size(), QSize(160, 120));
            QCOMPARE(Image()->geometry(), before);
        } else if (picture.isEmpty()) {
            // Emptying drops the picture but leaves the control where it was, at the geometry it
            // had for the 160 × 120 one.
            QVERIFY(now.isNull());
            QCOMPARE(Image()->geometry(), before);
        } else {
            QCOMPARE(now.size(), picture);
            // Fitted under the 300 option: small pictures keep their size, centred.
            QCOMPARE(Image()->geometry(), fit);
            // Compares two truth values: the picture must be indexed when the row gives a colour
            // count, and must not be when the row gives 0.
            QCOMPARE(now.format() == QImage::Format_Indexed8, colours > 0);
            if (colours > 0)
                QVERIFY(now.colorCount() <= colours);
            // Saved as the picture it is: what the batch makes of the same file.
            QSize size;
            // The batch reads the file itself, with the row's display depth, so that the 8-bit row
            // is decoded under the same conditions. Its bytes must equal those made from the
            // picture the window holds.
            const std::optional<travail::Sauvegarde> batch = travail::SauvegardeDuFichier(
                path, travail::SortiePour(300), &size, {}, displayDepth);
            QVERIFY(batch);
            QVERIFY(travail::SauvegardeDe(now, travail::SortiePour(300)).octets == batch->octets);
        }
    }

    // A drop that holds no local file first is refused: the picture stays.
    void dropWithoutALocalFileFirst_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        // A real file, placed second in the first row: it must not rescue a drop whose first
        // address is on the web.
        const QUrl jpeg = QUrl::fromLocalFile(Write("depot.jpg", fixtures::MakeJpeg(90, 60, 3)));
        QTest::newRow("a web address, then a file: the first only")
            << QList<QUrl>{QUrl("http://example.org/a.jpg"), jpeg};
        QTest::newRow("web address") << QList<QUrl>{QUrl("http://example.org/a.jpg")};
        QTest::newRow("no address") << QList<QUrl>{};
    }
    void dropWithoutALocalFileFirst() {
        QFETCH(QList<QUrl>, urls);
        ShowPicture(160, 120);
        // The refusal comes when the drag enters the window, before anything is dropped.
        QVERIFY(!Drop(urls).entered);
        QVERIFY(shown.isEmpty());
        QCOMPARE(Image()->Picture().size(), QSize(160, 120));
        QVERIFY(!frmprincipal->findChild<TfrmLot*>());
    }

    void loadedBitmapKeepsTheFilePixels() {
        // An odd width on purpose: 13 pixels of 3 bytes make 39, and bitmap rows are padded to a
        // multiple of 4, here 40. A reader that forgot the padding would shift the rows after the
        // first. Unequal sides also reveal swapped axes.
        const QImage source = fixtures::DistinctPixels(13, 7);
        Load(Write("pixels.bmp", bmpfixture::Bmp24(source)));
        const QImage& shownPicture = Image()->Picture();
        QCOMPARE(shownPicture.size(), QSize(13, 7));
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                QCOMPARE(shownPicture.pixel(x, y), source.pixel(x, y));
    }

    void cancelFitsAgain() {
        ShowPicture(1600, 1200);
        // An absurd width, so that a fit leaves a visible trace. If cancelling did nothing, the
        // control would still be 3 wide.
        Image()->SetWidth(3);
        // An empty answer stands for a dialog the user cancels. It has to be set before the click,
        // which is what opens the dialog.
        TPictureDialog::SetNextAnswer(std::nullopt);
        Click("pbchargeImg");
        QCOMPARE(Image()->geometry(), QRect(109, 84, 300, 225));
        QCOMPARE(Image()->Picture().size(), QSize(1600, 1200));
    }

    void widthOption_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QRect>("fit");
        // The source is 1600 × 1200, in the same 4:3 proportion as the box. At 500 it fills the
        // box; at 400 it becomes 400 × 300, at x = 9 + 100 / 2 = 59 and y = 9 + 75 / 2 = 46,
        // rounded down.
        QTest::newRow("radio 500") << "cb_qualite3" << 2 << QRect(9, 9, 500, 375);
        QTest::newRow("menu 500") << "mm_o_largeur3" << 2 << QRect(9, 9, 500, 375);
        QTest::newRow("radio 400") << "cb_qualite2" << 1 << QRect(59, 46, 400, 300);
        QTest::newRow("menu 400") << "mm_o_largeur2" << 1 << QRect(59, 46, 400, 300);
        // Choosing the item already in force still fits the picture again, unlike a click on the
        // radio button already checked, tested in clickingTheCheckedRadioButtonDoesNothing.
        QTest::newRow("menu 300, already in force")
            << "mm_o_largeur1" << 0 << QRect(109, 84, 300, 225);
    }

    void widthOption() {
        QFETCH(QString, how);
        QFETCH(int, choice);
        QFETCH(QRect, fit);
        ShowPicture(1600, 1200);
        Image()->SetWidth(3); // any later fit shows
        if (how.startsWith("mm_"))
            Child<QAction>(qPrintable(how))->trigger();
        else
            Click(qPrintable(how));
        // Radio buttons and menu items are two views of one choice. Whichever was used, both sets
        // must show it, with the other two entries unmarked.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(
                Child<QRadioButton>(qPrintable(QString("cb_qualite%1").arg(i + 1)))->isChecked(),
                i == choice);
            QCOMPARE(Child<QAction>(qPrintable(QString("mm_o_largeur%1").arg(i + 1)))->isChecked(),
                     i == choice);
        }
        QCOMPARE(Image()->geometry(), fit);
    }

    void clickingTheCheckedRadioButtonDoesNothing() {
        ShowPicture(1600, 1200);
        Image()->SetWidth(3);
        Click("cb_qualite1");
        // The 3 set by hand survives, which shows that no fit was run. A click on a checked radio
        // button leaves its state as it is.
        QCOMPARE(Image()->width(), 3);
    }

    void widthOptionWithNothingShownOnlyMovesTheMarks() {
        // A window of its own, since the shared one may still hold a picture from an earlier test.
        Tfrmprincipal fresh;
        auto* image = fresh.findChild<widgets::TImage*>("ctrl_img");
        fresh.findChild<QAction*>("mm_o_largeur3")->trigger();
        QVERIFY(fresh.findChild<QRadioButton*>("cb_qualite3")->isChecked());
        QVERIFY(fresh.findChild<QAction*>("mm_o_largeur3")->isChecked());
        // With no picture there is nothing to fit, so the control keeps the whole box.
        QCOMPARE(image->geometry(), QRect(9, 9, 500, 375));
    }

    void save_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QSize>("saved");
        QTest::newRow("1600 × 1200 at 400")
            << QSize(1600, 1200) << "cb_qualite2" << QSize(400, 300);
        // The option is 500, yet the picture is not enlarged: at 300 wide it takes its own width
        // as the target.
        QTest::newRow("300 wide keeps its width")
            << QSize(300, 200) << "cb_qualite3" << QSize(300, 200);
        // 200 wide, so the target is 200, and that bounds the height as well: 400 comes down to
        // 200 and the width follows to 100.
        QTest::newRow("narrow and tall") << QSize(200, 400) << "cb_qualite3" << QSize(100, 200);
        // Wider than 300, so the option applies even though it enlarges: 200 × 500 / 350 = 285.7,
        // rounded to 286.
        QTest::newRow("enlarged") << QSize(350, 200) << "cb_qualite3" << QSize(500, 286);
        // The target (its own width, 1) bounds the height too.
        QTest::newRow("one column") << QSize(1, 1000) << "cb_qualite1" << QSize(1, 1);
        // 1 × 300 / 1000 would be 0.3 of a row; a side does not go below 1.
        QTest::newRow("one row") << QSize(1000, 1) << "cb_qualite1" << QSize(300, 1);
    }

    void save() {
        QFETCH(QSize, source);
        QFETCH(QString, option);
        QFETCH(QSize, saved);
        Load(Write("source.bmp",
                   bmpfixture::Bmp24(fixtures::DistinctPixels(source.width(), source.height()))));
        Click(qPrintable(option));
        // The row's tag goes into the name, so that one row's output does not make the next stop
        // at the warning for a name already taken.
        const QString target = Path(QString("sortie-%1.jpg").arg(QTest::currentDataTag()));
        Save(target);
        QVERIFY(shown.isEmpty());
        const QByteArray file = fixtures::ReadFile(target);
        QCOMPARE(fixtures::JpegSize(file), saved);
        QCOMPARE(Image()->Picture().size(), source); // the shown picture is not changed
    }

    void savedFileIsBaselineColourJfif() {
        // A grey source is the telling case: it is held as an indexed picture, yet the saved file
        // must have three components.
        Load(Write("gris.jpg", fixtures::MakeJpeg(60, 40, 1)));
        QCOMPARE(Image()->Picture().format(), QImage::Format_Indexed8);
        const QString target = Path("gris-sortie.jpg");
        Save(target);
        const QByteArray file = fixtures::ReadFile(target);
        // Start marker, APP0 marker, a segment length of 16, "JFIF" with its zero byte, then
        // version 1.01. The length 13 is given because the bytes contain zeros, where a plain C
        // string would stop.
        QVERIFY(file.startsWith(QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13)));
        // FF C0 opens the frame header of a baseline JPEG; a progressive file would have FF C2
        // instead.
        const qsizetype sof = file.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        // After the marker come the length (2 bytes), the precision (1), the height (2) and the
        // width (2). With the marker's own 2 bytes, that puts the component count at offset 9.
        QCOMPARE(int(file[sof + 9]), 3); // three components
        QVERIFY(file.endsWith(QByteArray("\xFF\xD9", 2)));
    }

    void savedBytesComeFromTheJob() {
        Load(Write("octets.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(640, 480))));
        Click("cb_qualite2");
        const QString target = Path("octets.jpg");
        Save(target);
        // The window must write the job's bytes unaltered: a setting applied on one side alone
        // shows up here.
        QCOMPARE(fixtures::ReadFile(target),
                 travail::SauvegardeDe(Image()->Picture(), travail::SortiePour(400)).octets);
    }

    // Réduction lissée: the saved file is what the batch writes for the file shown; once the
    // picture is turned, what is shown is reduced.
    void smoothSave() {
        const QString photo = Write("lisse.jpg", fixtures::MakeJpegOf(fixtures::Noise(1600, 1000)));
        Load(photo);
        Click("cb_qualite3");
        QAction* lisse = Child<QAction>("mm_o_lisse");
        lisse->trigger();
        // The window is shared with the tests that follow, and a failing check returns at once.
        // The guard switches the option off on those paths too.
        const auto off = qScopeGuard([&] { lisse->setChecked(false); });
        QVERIFY(lisse->isChecked());
        // Kept for the last comparison, which is again at 500; the save at 300 builds its own.
        const travail::Sortie sortie = travail::SortiePour(500, true);
        Save(Path("lisse-500.jpg"));
        QSize size;
        // The expected bytes come from the file and not from the picture on display: for an
        // unturned picture the smooth reduction starts from the source.
        QVERIFY(fixtures::ReadFile(Path("lisse-500.jpg")) ==
                travail::SauvegardeDuFichier(photo, sortie, &size)->octets);
        // Another width, chosen once the choice is on.
        Click("cb_qualite1");
        Save(Path("lisse-300.jpg"));
        QVERIFY(fixtures::ReadFile(Path("lisse-300.jpg")) ==
                travail::SauvegardeDuFichier(photo, travail::SortiePour(300, true), &size)->octets);
        // Back to 500 before the turn, to match sortie. From the turn on, the file no longer has
        // the picture's orientation, so the expected bytes are made from what the window holds.
        Click("cb_qualite3");
        Click("pb_rotate90");
        Save(Path("lisse-tournee.jpg"));
        QVERIFY(fixtures::ReadFile(Path("lisse-tournee.jpg")) ==
                travail::SauvegardeDe(Image()->Picture(), sortie).octets);
        // Turned, the picture is 1000 × 1600. Bounding the height to 500 gives a width of 312.5,
        // taken as 312, and the height is then worked out from that width: 312 × 1.6 = 499.2, so
        // 499 and not 500.
        QCOMPARE(fixtures::JpegSize(fixtures::ReadFile(Path("lisse-tournee.jpg"))),
                 QSize(312, 499));
    }

    void saveWithNothingShownWarnsAndOpensNoDialog() {
        Tfrmprincipal fresh;
        fresh.findChild<QPushButton*>("pbsauveImg")->click();
        // The warning is the one box recorded, even though it comes from another window than the
        // shared one.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.kind, widgets::MessageKind::Warning);
        QCOMPARE(shown[0].message.caption, QStringLiteral("Avertissement"));
        QCOMPARE(shown[0].message.text, QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
    }

    void nameTakenWarnsAndTouchesNothing_data() {
        QTest::addColumn<QString>("name");
        // Three ways for a name to be taken. The link is the subtle one: its target does not
        // exist, so a test that follows links would call the name free.
        QTest::newRow("file") << "pris.jpg";
        QTest::newRow("folder") << "dossier.jpg";
        QTest::newRow("dangling link") << "lien.jpg";
    }

    void nameTakenWarnsAndTouchesNothing() {
        QFETCH(QString, name);
        const QByteArray before("ne pas toucher");
        Write("pris.jpg", before);
        QDir(dir.path()).mkpath("dossier.jpg");
        // The link points to a file that is not there. Writing through it would create nulle-part,
        // which the check near the end looks for.
        QFile::link(Path("nulle-part"), Path("lien.jpg"));
        ShowPicture(64, 40);
        Save(Path(name));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.kind, widgets::MessageKind::Warning);
        QCOMPARE(shown[0].message.text, QStringLiteral("L'image existe déjà!"));
        QCOMPARE(fixtures::ReadFile(Path("pris.jpg")), before);
        QVERIFY(QFileInfo(Path("dossier.jpg")).isDir());
        QVERIFY(!QFileInfo::exists(Path("nulle-part")));
        // The current folder moves to the one chosen even though the save was refused. The
        // canonical path is used because the current path comes back with its links resolved.
        QCOMPARE(QDir::currentPath(), QDir(dir.path()).canonicalPath());
    }

    void wildcardsInTheNameAreLiteral() {
        // "a?.jpg" read as a pattern would match this file, and the save would then be refused as
        // a name already taken.
        Write("ab.jpg", "autre");
        ShowPicture(64, 40);
        Save(Path("a?.jpg"));
        QVERIFY(shown.isEmpty());
        QCOMPARE(fixtures::ReadFile(Path("ab.jpg")), QByteArray("autre"));
        QVERIFY(fixtures::ReadFile(Path("a?.jpg")).startsWith("\xFF\xD8"));
    }

    // A file named through a link and "..", as a shell gives it: the one the system names
    // (beside the link's target), not the one the text would name once cleaned.
    void commandLineFileThroughALinkAndDotDot() {
        QDir(dir.path()).mkpath("loin/dedans");
        QDir(dir.path()).mkpath("proche");
        // The link's text is relative to the folder that holds it, proche, so it leads to
        // loin/dedans.
        QVERIFY(QFile::link("../loin/dedans", Path("proche/lien")));
        // Two files of the same name told apart by size. Followed by the system, proche/lien/.. is
        // loin, giving 30 × 20; shortened as text it would be proche, giving 50 × 10.
        Write("loin/seule.jpg", fixtures::MakeJpeg(30, 20, 3));
        Write("proche/seule.jpg", fixtures::MakeJpeg(50, 10, 3));
        ShowPicture(64, 40);
        frmprincipal->OuvrirFichiers({Path("proche/lien/../seule.jpg")});
        QCoreApplication::processEvents();
        QVERIFY(shown.isEmpty());
        QCOMPARE(Image()->Picture().size(), QSize(30, 20));
    }

    void nameWithoutExtensionGetsJpg_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no dot") << "sans-extension"
                                << "sans-extension.jpg";
        // The dot typed is reused: the result is point.jpg and not point..jpg.
        QTest::newRow("a dot and nothing after") << "point."
                                                 << "point.jpg";
    }
    void nameWithoutExtensionGetsJpg() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        ShowPicture(64, 40);
        Save(Path(typed));
        QVERIFY(shown.isEmpty());
        QVERIFY(QFileInfo::exists(Path(written)));
        // Lists whatever starts with the base name, for instance "point*", to show that no second
        // file was left under the name as typed.
        QCOMPARE(QDir(dir.path()).entryList({QFileInfo(written).completeBaseName() + "*"}),
                 QStringList{written});
    }

    void currentDirectoryFollowsTheSavedFile() {
        QDir(dir.path()).mkpath("ici");
        ShowPicture(64, 40);
        Save(Path("ici/image.jpg"));
        QCOMPARE(QDir::currentPath(), QDir(Path("ici")).canonicalPath());
    }

    void uncreatableFileIsReportedAndLeavesNothing() {
        ShowPicture(64, 40);
        // The folder "absent" does not exist, and saving is not expected to create it.
        const QString path = Path("absent/image.jpg");
        Save(path);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.kind, widgets::MessageKind::Error);
        QCOMPARE(shown[0].message.text, "Impossible de créer le fichier " + path + ".");
        // Read-only places refuse even the super-user.
        shown.clear();
        // The list was cleared just before, so this box is again the first and the count is again
        // 1.
        Save(QStringLiteral("/proc/kelmo-image.jpg"));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.text,
                 QStringLiteral("Impossible de créer le fichier /proc/kelmo-image.jpg."));
    }

    void turnThroughTheWindow_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("clockwise");
        QTest::newRow("clockwise button") << "pb_rotate90" << true;
        QTest::newRow("clockwise menu item") << "mm_o_gauche" << true;
        QTest::newRow("anticlockwise button") << "pb_rotate_m_90" << false;
        QTest::newRow("anticlockwise menu item") << "mm_o_droite" << false;
    }

    void turnThroughTheWindow() {
        QFETCH(QString, how);
        QFETCH(bool, clockwise);
        // DistinctPixels gives the turn something to show: with unequal sides and differing
        // pixels, a wrong direction or a mirrored result fails the comparisons below.
        const QImage source = fixtures::DistinctPixels(1600, 1200);
        Load(Write("tourne.bmp", bmpfixture::Bmp24(source)));
        // The turned picture resizes the control inside the turn: what the windows are then is
        // what the user sees while the picture turns.
        DuringResize during(Image());
        if (how.startsWith("mm_"))
            Child<QAction>(qPrintable(how))->trigger();
        else
            Click(qPrintable(how));
        // Proves that the filter ran. If the turn did not resize the control, the next two checks
        // would be reading values that were not recorded.
        QVERIFY(during.seen);
        QVERIFY(during.waitShown);
        QVERIFY(during.mainDisabled);
        QVERIFY(!frmWait->isVisible());
        QVERIFY(frmprincipal->isEnabled());
        const QImage& turned = Image()->Picture();
        QCOMPARE(turned.size(), QSize(1200, 1600));
        // 1200 × 1600 under the 300 option is held by its height: 225 × 300, at x = 9 + 275 / 2 =
        // 146 and y = 9 + 75 / 2 = 46, rounded down.
        QCOMPARE(Image()->geometry(), QRect(146, 46, 225, 300));
        // Three corners and one inner point. Clockwise, the turned (0, 0) comes from (0, 1199),
        // the source's bottom left; anticlockwise it comes from (1599, 0), its top right.
        for (const QPoint p : {QPoint(0, 0), QPoint(1199, 0), QPoint(0, 1599), QPoint(517, 923)}) {
            const QPoint from =
                clockwise ? QPoint(p.y(), 1199 - p.x()) : QPoint(1599 - p.y(), p.x());
            QCOMPARE(turned.pixel(p), source.pixel(from));
        }
        QVERIFY(shown.isEmpty());
    }

    void failedTurnRestoresTheWindowsBeforeTheErrorBox() {
        // Must come before the limit is lowered, as the limit is one pixel short of this picture's
        // 2560.
        ShowPicture(64, 40);
        // A bound below the turned picture's size makes the turn fail once the wait window is up.
        plateforme::SetPixelLimit(64 * 40 - 1);
        // The limit outlives this test, so it is put back on every way out, including a failed
        // check.
        const auto restore = qScopeGuard([] { plateforme::SetPixelLimit(plateforme::kMaxPixels); });
        Click("pb_rotate90");
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].message.text.startsWith(QStringLiteral("Image trop grande : 40 × 64")));
        // These two fields hold the state of the windows at the moment the box was raised. They
        // show that the wait window was gone and the main one usable before the user had to
        // answer, which the two checks after them cannot tell.
        QVERIFY(!shown[0].waitVisible);
        QVERIFY(shown[0].mainEnabled);
        QVERIFY(!frmWait->isVisible());
        QVERIFY(frmprincipal->isEnabled());
    }

    void turningNothingGivesAnEmptyControl() {
        Tfrmprincipal fresh;
        fresh.TourneImage(90);
        // A turn with no picture shrinks the control to nothing, whereas changing the width with
        // no picture leaves it at 500 × 375.
        QCOMPARE(fresh.findChild<widgets::TImage*>("ctrl_img")->size(), QSize(0, 0));
        QVERIFY(shown.isEmpty());
    }

    void waitWindow() {
        QCOMPARE(frmWait->windowTitle(), QStringLiteral("Expert Opération"));
        QCOMPARE(frmWait->pos(), QPoint(363, 278));
        QCOMPARE(frmWait->size(), QSize(175, 29));
        auto* label = frmWait->findChild<QLabel*>("Label1");
        QCOMPARE(label->text(), QStringLiteral("Traitement en cours..."));
        QCOMPARE(label->pos(), QPoint(8, 8));
        // A lower bound and not an equality, since the label widens when the font in use needs
        // more room, as in mainWindowLayout.
        QVERIFY(label->width() >= 103);
        QVERIFY(label->width() >= label->sizeHint().width()); // the whole text shows
        QVERIFY(!(frmWait->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void shortcuts_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("open") << "mm_f_open" << QKeySequence(Qt::CTRL | Qt::Key_O);
        QTest::newRow("save") << "mm_f_save" << QKeySequence(Qt::CTRL | Qt::Key_S);
        QTest::newRow("quit") << "mm_f_quit" << QKeySequence(Qt::CTRL | Qt::Key_Q);
        QTest::newRow("300") << "mm_o_largeur1" << QKeySequence(Qt::CTRL | Qt::Key_1);
        QTest::newRow("400") << "mm_o_largeur2" << QKeySequence(Qt::CTRL | Qt::Key_2);
        QTest::newRow("500") << "mm_o_largeur3" << QKeySequence(Qt::CTRL | Qt::Key_3);
        QTest::newRow("clockwise") << "mm_o_gauche" << QKeySequence(Qt::CTRL | Qt::Key_R);
        // Differs from the clockwise keys by Shift alone, so the two must stay distinct for either
        // turn to be reached.
        QTest::newRow("anticlockwise")
            << "mm_o_droite" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
    }

    void shortcuts() {
        QFETCH(QString, item);
        QFETCH(QKeySequence, keys);
        // Checks that the keys are assigned; shortcutsRunTheCommands presses most of them.
        QCOMPARE(Child<QAction>(qPrintable(item))->shortcut(), keys);
    }

    void shortcutsRunTheCommands() {
        // Qt runs a window's shortcuts while that window is active, so the key presses below
        // depend on this.
        Activate();
        // The answer is set before the key press because the dialog is asked for, and answered,
        // inside that press.
        TPictureDialog::SetNextAnswer(Write("clavier.jpg", fixtures::MakeJpeg(70, 50, 3)));
        QTest::keyClick(frmprincipal, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(Image()->Picture().size(), QSize(70, 50));
        TPictureDialog::SetNextAnswer(Path("clavier-sortie.jpg"));
        QTest::keyClick(frmprincipal, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QFileInfo::exists(Path("clavier-sortie.jpg")));

        // The width keys run the width handler as the menu does: marks and fit.
        QTest::keyClick(frmprincipal, Qt::Key_3, Qt::ControlModifier);
        QVERIFY(Child<QRadioButton>("cb_qualite3")->isChecked());
        QVERIFY(Child<QAction>("mm_o_largeur3")->isChecked());
        QTest::keyClick(frmprincipal, Qt::Key_2, Qt::ControlModifier);
        QVERIFY(Child<QRadioButton>("cb_qualite2")->isChecked());
        QVERIFY(Child<QAction>("mm_o_largeur2")->isChecked());
        // A large picture is loaded while 400 is in force, so that the return to 300 changes the
        // geometry and can be checked.
        ShowPicture(1600, 1200);
        QTest::keyClick(frmprincipal, Qt::Key_1, Qt::ControlModifier);
        QVERIFY(Child<QAction>("mm_o_largeur1")->isChecked());
        QCOMPARE(Image()->geometry(), QRect(109, 84, 300, 225));

        // A copy and not a reference: the turn replaces the control's picture, and the old pixels
        // are needed afterwards.
        const QImage before = Image()->Picture();
        QTest::keyClick(frmprincipal, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(Image()->Picture().size(), QSize(1200, 1600));
        QCOMPARE(Image()->Picture().pixel(0, 0), before.pixel(0, 1199));
        // The main window was disabled and the wait window shown during the turn. The next
        // shortcut needs the main window active again.
        QVERIFY(QTest::qWaitForWindowActive(frmprincipal));
        QTest::keyClick(frmprincipal, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(Image()->Picture().size(), QSize(1600, 1200));
    }

    void turnButtonTipsNameTheKeys_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("text");
        QTest::newRow("clockwise") << "pb_rotate90"
                                   << "mm_o_gauche"
                                   << "Rotation horaire";
        QTest::newRow("anticlockwise") << "pb_rotate_m_90"
                                       << "mm_o_droite"
                                       << "Rotation anti-horaire";
    }

    void turnButtonTipsNameTheKeys() {
        QFETCH(QString, button);
        QFETCH(QString, item);
        QFETCH(QString, text);
        // Read from the menu item rather than written out, so a change of shortcut that is not
        // carried to the tip makes the test fail. On Linux the clockwise tip reads "Rotation
        // horaire (Ctrl+R)".
        const QKeySequence keys = Child<QAction>(qPrintable(item))->shortcut();
        QCOMPARE(Child<QWidget>(qPrintable(button))->toolTip(),
                 text + " (" + keys.toString(QKeySequence::NativeText) + ")");
    }

    // Outside a dialog, a QPushButton answers to Space but not to Return by default, so this
    // behaviour has to be provided. Key_Return is the main key and Key_Enter the keypad's; the
    // rows cover both.
    void returnClicksTheFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("load, Return") << "pbchargeImg" << int(Qt::Key_Return);
        QTest::newRow("save, Enter") << "pbsauveImg" << int(Qt::Key_Enter);
        QTest::newRow("clockwise, Return") << "pb_rotate90" << int(Qt::Key_Return);
        QTest::newRow("anticlockwise, Enter") << "pb_rotate_m_90" << int(Qt::Key_Enter);
    }

    void returnClicksTheFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, key);
        // Without a picture, the save button would raise its warning instead of opening the dialog
        // awaited below.
        ShowPicture(64, 40);
        Activate();
        auto* target = Child<QPushButton>(qPrintable(button));
        target->setFocus(Qt::TabFocusReason);
        // Set up before the key press, so that the click it causes is counted.
        QSignalSpy clicks(target, &QAbstractButton::clicked);
        // A turn finishes inside the key press and can be checked at once. Loading and saving open
        // a modal file dialog that would hold up the press, so these go through a helper that
        // rejects it.
        if (button.startsWith("pb_rotate")) {
            QTest::keyClick(target, Qt::Key(key));
            QCOMPARE(Image()->Picture().size(), QSize(40, 64));
        } else {
            ThroughRealWindow<QFileDialog>([&] { QTest::keyClick(target, Qt::Key(key)); },
                                           [](QFileDialog* d) { d->reject(); });
        }
        // Exactly one: a key handled both by the button and by a handler of the window would click
        // twice.
        QCOMPARE(clicks.count(), 1);
    }

    void keyboardTurnKeepsTheFocus_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("clockwise") << "pb_rotate90";
        QTest::newRow("anticlockwise") << "pb_rotate_m_90";
    }

    void keyboardTurnKeepsTheFocus() {
        QFETCH(QString, button);
        ShowPicture(64, 40);
        Activate();
        auto* target = Child<QPushButton>(qPrintable(button));
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(target, Qt::Key_Space);
        QCOMPARE(Image()->Picture().size(), QSize(40, 64));
        // A turn disables the main window for a while, and a disabled widget loses the focus. The
        // application's focus widget is null while none of its windows is active, hence the wait
        // before it is read.
        QVERIFY(QTest::qWaitForWindowActive(frmprincipal));
        QCOMPARE(QApplication::focusWidget(), target);
        // Sent to whichever widget has the focus and not to target, as a user's second press would
        // be: the picture must turn again.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(Image()->Picture().size(), QSize(64, 40));
    }

    void radioTabStopFollowsTheCheckedButton_data() {
        // Names starting with mm_ are menu items to trigger, "Down" is a key press, and the rest
        // are widgets to click.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("checked");
        QTest::newRow("click 500, then menu 300")
            << QStringList{"cb_qualite3", "mm_o_largeur1"} << "cb_qualite1";
        QTest::newRow("click 400") << QStringList{"cb_qualite2"} << "cb_qualite2";
        QTest::newRow("menu 500") << QStringList{"mm_o_largeur3"} << "cb_qualite3";
        QTest::newRow("menu 400, then click 300")
            << QStringList{"mm_o_largeur2", "cb_qualite1"} << "cb_qualite1";
        // The arrow goes to the widget focused in the window, here the radio button just clicked,
        // and moves the mark to the next one in the group.
        QTest::newRow("click 300, then arrow down")
            << QStringList{"cb_qualite1", "Down"} << "cb_qualite2";
    }

    void radioTabStopFollowsTheCheckedButton() {
        QFETCH(QStringList, steps);
        QFETCH(QString, checked);
        Activate();
        for (const QString& step : steps) {
            if (step.startsWith("mm_"))
                Child<QAction>(qPrintable(step))->trigger();
            else if (step == "Down")
                QTest::keyClick(frmprincipal->focusWidget(), Qt::Key_Down);
            else
                Click(qPrintable(step));
        }
        auto* radio = Child<QRadioButton>(qPrintable(checked));
        QVERIFY(radio->isChecked());
        // The walk goes from the save button to the checked radio button, then to pbquit, and
        // back. The two unchecked buttons must be passed over in both directions, so a tab stop
        // left on the earlier choice fails here.
        auto* save = Child<QWidget>("pbsauveImg");
        save->setFocus(Qt::TabFocusReason);
        QTest::keyClick(save, Qt::Key_Tab);
        QCOMPARE(frmprincipal->focusWidget(), radio);
        QTest::keyClick(radio, Qt::Key_Tab);
        QCOMPARE(frmprincipal->focusWidget(), Child<QWidget>("pbquit"));
        // Qt delivers Shift+Tab as its own key, Key_Backtab, with Shift held.
        QTest::keyClick(Child<QWidget>("pbquit"), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(frmprincipal->focusWidget(), radio);
    }

    // Files that once broke a reader (found by fuzzing or crafted), each with what loading it in
    // the main window gives: an error box whose text starts so, or silence, the picture shown
    // then being the one before (64 × 40) or the file's; then the program goes on turning and
    // saving. A file added to tests/regressions fails here until its row is added to the table.
    void hostileFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("message"); // empty: no box
        QTest::addColumn<QSize>("picture");   // invalid: the picture before stays
        QTest::addColumn<QSize>("saved");     // once turned a quarter turn, at 300
        // Left at its defaults it has no message and two invalid sizes; that is what a file
        // without a row gets.
        struct Outcome {
            QString message;
            QSize picture;
            QSize saved;
        };
        const QString complex =
            QStringLiteral("Image JPEG trop complexe : son décodage demanderait");
        // Turned, it is 40 × 64. Its own width, 40, is the target and bounds the height, so the
        // width becomes 40 × 40 / 64 = 25.
        const QSize before(25, 40); // the picture before, 64 × 40, turned and saved at its width
        // Keyed by file name. The messages are beginnings, compared without the prefix that names
        // the file. The saved size follows the turn: 9 × 6 becomes 6 × 9, is held to 6 in height
        // and ends as 4 × 6.
        const QMap<QString, Outcome> outcomes{
            {"bmp-1x250000000-1-bit.bmp", {"", QSize(1, 250000000), QSize(300, 1)}},
            {"bmp-1x65501.bmp", {"", QSize(1, 65501), QSize(300, 1)}},
            // 954 MB claimed by a header alone: shown black, as the batch reduces it.
            {"bmp-16000x15625-32-bits-sans-pixels.bmp", {"", QSize(16000, 15625), QSize(293, 300)}},
            {"bmp-250000000x1.bmp",
             {"Image trop grande : 250000000 × 1 pixels (au plus 89478484 pixels de large)",
              QSize(), before}},
            // A frame with no data: its header is read, its decoding refused.
            {"avif-trame-vide-dav1d.avif", {"Image HEIF incorrecte.", QSize(), before}},
            // Coded 16384 × 16384 under an ispe box of 16 × 16: not a picture, refused unread.
            {"heic-16384x16384-ispe-16x16.heic", {"", QSize(), before}},
            {"bmp-2x60000.bmp", {"", QSize(2, 60000), QSize(300, 1)}},
            // 167 million one-bit pixels, their data missing: shown, turned, saved 5 wide.
            {"bmp-33554439x5-1-bit.bmp", {"", QSize(33554439, 5), QSize(1, 5)}},
            {"bmp-60000x60000.bmp",
             {"Image trop grande : 60000 × 60000 pixels (au plus 250 millions de pixels)", QSize(),
              before}},
            {"bmp-palette-geante.bmp", {"Erreur de lecture du flux.", QSize(), before}},
            {"bmp-rle8-hors-cadre.bmp", {"", QSize(4, 2), QSize(1, 2)}},
            {"jpeg-600-passes.jpg", {complex, QSize(), before}},
            {"jpeg-60000x60000.jpg",
             {"Image trop grande : 60000 × 60000 pixels (au plus 250 millions de pixels)", QSize(),
              before}},
            // Turned, 2512 × 65471 at 300: the width rounded (11.5 to 12) sets the height.
            {"jpeg-65471x2512-presque-vide.jpg", {"", QSize(65471, 2512), QSize(12, 313)}},
            {"jpeg-sof10-499-passes-16000x15625-4-composantes.jpg",
             {"Image trop grande : 16000 × 15625 pixels demandent 2632 Mo de mémoire", QSize(),
              before}},
            {"jpeg-sof10-499-passes-16000x15625-cmjn-sous-echantillonne.jpg",
             {complex, QSize(), before}},
            {"jpeg-sof2-1-passe-16000x15625-3-composantes.jpg",
             {"Image trop grande : 16000 × 15625 pixels demandent 2153 Mo de mémoire", QSize(),
              before}},
            {"jpeg-sof2-16000x15625-annoncees-petit-fichier.jpg",
             {"Image trop grande : 16000 × 15625 pixels demandent 2153 Mo de mémoire (au plus "
              "1792 Mo en tout)",
              QSize(), before}},
            {"jpeg-sof2-499-passes-16000x15625-4-2-0.jpg", {complex, QSize(), before}},
            {"jpeg-sof2-499-passes-16000x15625-4-composantes.jpg",
             {"Image trop grande : 16000 × 15625 pixels demandent 2632 Mo de mémoire", QSize(),
              before}},
            // A container that says it is longer than the file: its chunks are looked at within
            // the file alone (the search for its EXIF read past the data).
            {"webp-riff-plus-long-que-le-fichier.webp", {"", QSize(9, 6), QSize(4, 6)}},
            // An XMP packet whose namespace's URI holds a quote, which the toolkit wrote back
            // unescaped: a packet no reader takes (the window writes no metadata anyway).
            {"jpeg-xmp-espace-de-noms-guillemet.jpg", {"", QSize(9, 6), QSize(4, 6)}},
        };
        // The folder comes from a macro that must be defined as a string literal when the test is
        // compiled.
        const QDir regressions(QStringLiteral(KELMO_REGRESSIONS));
        const QStringList names = regressions.entryList(QDir::Files, QDir::Name);
        // Fails on an empty or wrong folder, which would otherwise give a table with no rows from
        // it.
        QVERIFY(!names.isEmpty());
        for (const QString& name : names) {
            // value() returns a default Outcome for a file not in the table. The row is still
            // added, with known false, so the failure can report what the file really gives.
            const Outcome outcome = outcomes.value(name);
            QTest::newRow(qPrintable(name)) << regressions.filePath(name) << outcomes.contains(name)
                                            << outcome.message << outcome.picture << outcome.saved;
        }
        // A row whose file is gone is stale.
        for (const QString& name : outcomes.keys())
            QVERIFY2(names.contains(name), qPrintable(name));
    }
    void hostileFiles() {
        QFETCH(QString, path);
        QFETCH(bool, known);
        QFETCH(QString, message);
        QFETCH(QSize, picture);
        QFETCH(QSize, saved);
        ShowPicture(64, 40);
        Load(path);
        // Read before the turn and the save, so that it holds the outcome of the loading alone.
        const QString box = shown.isEmpty() ? QString() : shown.first().message.text;
        const QSize loaded = Image()->Picture().size();
        // Turning and saving follow even when the loading failed: they then work on the 64 × 40
        // picture, which shows that the window is still usable.
        Click("pb_rotate90");
        const QString target = Path(QFileInfo(path).completeBaseName() + "-sauve.jpg");
        Save(target);
        const QSize written = fixtures::JpegSize(fixtures::ReadFile(target));
        // Checked after the measurements and before the comparisons, so that the failure text
        // gives the values needed to write the missing row.
        QVERIFY2(known, qPrintable(QString("no row in the table for this file, which gives: box "
                                           "\"%1\", picture %2 × %3, saved %4 × %5")
                                       .arg(box)
                                       .arg(loaded.width())
                                       .arg(loaded.height())
                                       .arg(written.width())
                                       .arg(written.height())));
        // Counted after the turn and the save, so a box raised by either of them fails here too.
        QCOMPARE(shown.size(), message.isEmpty() ? 0 : 1);
        // Every box names the file, but those a bitmap or JPEG file has always had.
        const QString expected = message.isEmpty() || message.startsWith(QStringLiteral("Erreur"))
                                     ? message
                                     : QStringLiteral("Impossible d'afficher %1 : ").arg(path) +
                                           message.front().toLower() + message.mid(1);
        // A comparison of beginnings, as some rows stop before the figures at the end. "Image HEIF
        // incorrecte." is awaited as "Impossible d'afficher", the path, then "image HEIF
        // incorrecte."; texts starting with "Erreur" are awaited as they stand.
        QVERIFY2(expected.isEmpty() || box.startsWith(expected), qPrintable(box));
        QCOMPARE(loaded, picture.isValid() ? picture : QSize(64, 40));
        QCOMPARE(written, saved);
        // A failure in the middle of a turn must not leave the window disabled.
        QVERIFY(frmprincipal->isEnabled());
    }

    void linkLabelOpensTheSite() {
        QTest::mouseClick(Child<QLabel>("kelmo"), Qt::LeftButton);
        // Exactly one address, the one the label displays.
        QCOMPARE(opened, QStringList{QString::fromLatin1(kelmo::kSite)});
    }
};

// Supplies main() and the application object. The .moc file is included after it because the class
// with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(TestPrincipale)
#include "tst_principale.moc"
