/*
 * Drives the program through its windows: layout, menus, shortcuts, loading, saving, turning, drag
 * and drop, picture dialogs, preview pane and batch window. The main, wait and About windows are
 * built in initTestCase and live through all tests; init and cleanup bring the width option, the
 * recorded messages and the display depth back in between. Commands are given by clicks, keys,
 * menu actions or direct calls. Dialog answers are queued beforehand or, for the real dialogs,
 * given from a timer that runs inside the modal loop. Messages and opened addresses go to
 * recorders, so a run does not stop for them.
 */
#include "bmpwriter.h"
#include "coeur/Site.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "gui/Unit3.h"
#include "gui/Unit4.h"
#include "gui/plateforme/Application.h"
#include "gui/plateforme/Controls.h"
#include "gui/plateforme/Dialogs.h"
#include "plateforme/Errors.h"
#include "plateforme/Graphics.h"
#include "plateforme/JPEGImage.h"

#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <jerror.h>
#include <jpeglib.h>

using plateforme::TPictureDialog;

namespace {

// A message together with the state of the windows at the moment it was raised. The flags have to
// be taken then: by the time a test looks, the command is over and the windows may have changed
// again.
struct Shown {
    plateforme::ShownMessage message;
    bool waitVisible;
    bool mainEnabled;
};

// Records the windows' state at the first resize of a widget.
struct DuringResize : QObject {
    bool seen = false;
    bool waitShown = false;
    bool mainDisabled = false;
    // Installs itself on the widget; as a QObject it is taken off again when it is destroyed, so
    // it can live on a test's stack.
    explicit DuringResize(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // Only the first resize is recorded, so later ones cannot overwrite what was seen. frmWait
        // has to be both visible and enabled to count as shown. Returning false lets the event go
        // on to the widget, which has to handle its new size as usual.
        if (event->type() == QEvent::Resize && !seen) {
            seen = true;
            waitShown = frmWait->isVisible() && frmWait->isEnabled();
            mainDisabled = !frmprincipal->isEnabled();
        }
        return false;
    }
};

// Where the 300 option shows a picture small enough to keep its size: centred in the box.
QRect Centred(QSize picture) {
    // The box starts at (9, 9) and measures 500x375, as ctrl_img does in the layout. A picture of
    // 64x40 gets x = 9 + 436 / 2 = 227 and y = 9 + 335 / 2 = 176, the half pixel being dropped.
    // The size is passed through unscaled, so this serves only for pictures that the window does
    // not shrink.
    return QRect(9 + (500 - picture.width()) / 2, 9 + (375 - picture.height()) / 2, picture.width(),
                 picture.height());
}

// The reason the batch window gives for a file that is no picture. It has no full stop, because it
// stands after "Refusée : " in the list and after the file's name in the summary.
const QString kPasUneImage = QStringLiteral("ce n'est pas une image lisible");

} // namespace

class TestFenetres : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QTemporaryDir home; // the user's home folder for this run: nothing may land in it
    // Both lists are filled by the recorders set in initTestCase and emptied by init, so a test
    // sees only its own messages and addresses. A test that counts messages in several steps
    // clears the list itself.
    QList<Shown> shown;
    QStringList opened;

    void RecordMessages() {
        // With a recorder set, messages come here and no box opens. The lambda reads frmWait and
        // frmprincipal when a message arrives, so both must exist by then. initTestCase sets it
        // before they are created, which holds as long as nothing is raised in between.
        plateforme::SetMessageRecorder([this](const plateforme::ShownMessage& m) {
            shown << Shown{m, frmWait->isVisible(), frmprincipal->isEnabled()};
        });
    }
    void Activate() {
        // Shortcuts, Tab and focus depend on the active window, and activation is granted by the
        // window system some time after it is asked for, hence the wait.
        QApplication::setActiveWindow(frmprincipal);
        QVERIFY(QTest::qWaitForWindowActive(frmprincipal));
    }
    // Runs `action`; the first modal window it opens is handed to `inside`, then closed if
    // `inside` left it open. Only the real dialogs are shown: no answer is queued.
    template <class Modal>
    void ThroughRealWindow(const std::function<void()>& action,
                           const std::function<void(Modal*)>& inside) {
        // Stays false if no modal window opened, if it was of another type, or if it never became
        // active; the check after the action then fails.
        bool seen = false;
        QTimer timer;
        timer.setSingleShot(true);
        // Runs inside the event loop of the window that `action` opened, while `action` itself is
        // still blocked. That is why the timer is started before the action, and why references to
        // locals hold here.
        connect(&timer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* window = qobject_cast<Modal*>(modal)) {
                seen = QTest::qWaitForWindowActive(window);
                inside(window);
            }
            // Whatever modal window is open gets closed, even one of the wrong type, because the
            // action would otherwise not return and the run would hang.
            if (modal != nullptr && modal->isVisible())
                modal->close();
        });
        timer.start(0);
        action();
        QVERIFY(seen);
    }
    void ThroughRealDialog(const char* button, const std::function<void(QFileDialog*)>& inside) {
        ThroughRealWindow<QFileDialog>([&] { Click(button); }, inside);
    }

    template <class T> T* Child(const char* name) {
        // A missing child ends the run at once with its name; a null pointer would crash in a test
        // with no hint of which name was wrong. The type counts too: an object of that name but
        // another class is not found.
        T* child = frmprincipal->findChild<T*>(QString::fromLatin1(name));
        if (!child)
            qFatal("no child %s", name);
        return child;
    }
    plateforme::TImage* Image() { return Child<plateforme::TImage>("ctrl_img"); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }
    void Click(const char* name) {
        QTest::mouseClick(Child<QAbstractButton>(name), Qt::LeftButton);
    }
    void Load(const QString& path) {
        // The answer is queued before the click, because the click runs the whole command, dialog
        // included. The command must consume it: cleanup fails a test that leaves one in the
        // queue.
        TPictureDialog::SetNextAnswer(path);
        Click("pbchargeImg");
    }
    void Save(const QString& path) {
        TPictureDialog::SetNextAnswer(path);
        Click("pbsauveImg");
    }
    void ShowPicture(int w, int h) { Load(Write("base.jpg", fixtures::MakeJpeg(w, h, 3))); }

    TfrmLot* LotWindow() {
        // The batch window is found as a child of the main window. With two of them findChild
        // would return whichever it met first, so a test closes one before it opens the next;
        // cleanup deletes one left over.
        auto* lot = frmprincipal->findChild<TfrmLot*>();
        if (!lot)
            qFatal("no batch window");
        return lot;
    }
    template <class T> T* LotChild(const QString& name) {
        T* child = LotWindow()->findChild<T*>(name);
        if (!child)
            qFatal("no child %s in the batch window", qPrintable(name));
        return child;
    }
    void Click(QWidget* window, const char* name) {
        QTest::mouseClick(window->findChild<QAbstractButton*>(name), Qt::LeftButton);
    }
    // One column of the batch window's list, top to bottom.
    QStringList Column(int column) {
        // Column 0 holds the file name, 1 the dimensions once read, 2 the state. The texts come
        // back in list order, so a whole column can be compared at once.
        auto* list = LotChild<QTreeWidget>("lv_fichiers");
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(column);
        return texts;
    }
    QString Summary() { return LotChild<QPlainTextEdit>("mm_resume")->toPlainText(); }
    // "Fermer" closes the window, and it goes away.
    void Close(TfrmLot* lot) {
        // The window is deleted some time after the click, so it is watched through a QPointer,
        // which turns null by itself, while the wait lets the event loop run. Using `lot` after
        // this call would read a deleted object.
        QPointer<TfrmLot> guard(lot);
        Click(lot, "pbFermer");
        QTRY_VERIFY(guard.isNull());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(home.isValid());
        // Before anything reads the user's settings, as at the program's start.
        qputenv("HOME", QFile::encodeName(home.path()));
        // These variables take precedence over HOME, so a value inherited from the shell would
        // send settings and caches to folders outside the temporary one.
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qunsetenv(variable);
        plateforme::KeepNoStateBetweenRuns();
        plateforme::SetApplicationTitle(QStringLiteral("Kelmo_Resizer"));
        // The recorders are in place before the windows are built, so a message or address from
        // then on reaches neither the screen nor the shell. The title set just before is the
        // caption expected of error boxes.
        RecordMessages();
        plateforme::SetShellRecorder([this](const QString& address) { opened << address; });
        // frmAbout belongs to the main window and is deleted with it. frmWait has no parent, so
        // cleanupTestCase deletes it separately. The tests that build a second main window still
        // share these two.
        frmprincipal = new Tfrmprincipal;
        frmAbout = new TfrmAbout(frmprincipal);
        frmWait = new TfrmWait;
        frmprincipal->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmprincipal));
    }
    void cleanupTestCase() {
        delete frmprincipal;
        delete frmWait;
    }
    void init() {
        // Runs before each test and each data row. The click puts the width option back to 300, on
        // which many expected rectangles rest; if 300 is in force already, it changes nothing.
        shown.clear();
        opened.clear();
        Click("cb_qualite1");
    }
    void cleanup() {
        // Runs after failed tests too. Deleting a null pointer is allowed, so the line also serves
        // tests without a batch window. One left open is modal and would block the main window for
        // the next test.
        delete frmprincipal->findChild<TfrmLot*>();
        // An answer left over would be taken by the next test's dialog, so it is reported against
        // the test that queued it.
        QVERIFY(!TPictureDialog::HasQueuedAnswers());
        plateforme::TJPEGImage::SetDisplayDepth(24);
    }

    void mainWindowLayout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // QWidget::geometry is relative to the parent, so a position such as (16, 24) for
        // cb_qualite1 counts from its parent and cannot be compared with that of a widget
        // elsewhere. An empty text stands for widgets without one, picture buttons among them.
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
        QTest::newRow("kelmo") << "kelmo" << QRect(8, 472, 142, 13)
                               << QString::fromLatin1(kSiteKelmo);
    }
    void mainWindowLayout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QWidget* w = frmprincipal->findChild<QWidget*>(name);
        QVERIFY(w);
        if (qobject_cast<QLabel*>(w)) {
            // Labels widen to their text when the font in use is wider than the layout's.
            QCOMPARE(w->pos(), geometry.topLeft());
            QCOMPARE(w->height(), geometry.height());
            QVERIFY(w->width() >= geometry.width());
            QVERIFY(w->width() >= w->sizeHint().width());
        } else {
            QCOMPARE(w->geometry(), geometry);
        }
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
        // The central widget is measured, not the window, so the menu bar's height, which changes
        // with the style, does not count. Equal minimum and maximum sizes mean that the user
        // cannot resize the window.
        QCOMPARE(frmprincipal->centralWidget()->size(), QSize(537, 495));
        QCOMPARE(frmprincipal->minimumSize(), frmprincipal->maximumSize());
        QVERIFY(!(frmprincipal->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(frmprincipal->windowTitle().startsWith("Kelmo Resizer 1.0 beta2"));
        QVERIFY(Child<QRadioButton>("cb_qualite1")->isChecked());
        QVERIFY(!Child<QAction>("mm_a_aide")->isEnabled());
        QVERIFY(!Child<QAbstractButton>("pb_rotate90")->icon().isNull());
    }

    void menus() {
        // Actions are listed by object name in menu order, separators included, so adding, moving
        // or removing an item has to be followed here. mm_f_blanc and mm_o_blanc are the
        // separators.
        const QList<QPair<const char*, QStringList>> menus{
            {"mm_fichier", {"mm_f_open", "mm_f_save", "mm_f_lot", "mm_f_blanc", "mm_f_quit"}},
            {"mm_option",
             {"mm_o_largeur1", "mm_o_largeur2", "mm_o_largeur3", "mm_o_blanc", "mm_o_gauche",
              "mm_o_droite"}},
            {"mm_about", {"mm_a_aide", "mm_a_about"}}};
        QStringList titles;
        for (const auto& [menu, items] : menus) {
            QMenu* m = Child<QMenu>(menu);
            titles << m->title();
            QStringList names;
            for (QAction* a : m->actions())
                names << a->objectName();
            QCOMPARE(names, items);
        }
        QCOMPARE(titles, QStringList({"&Fichier", "&Option", "&Aide"}));
        // An & marks the letter that opens the item from the keyboard. The names are no guide to
        // the direction: mm_o_gauche is the clockwise turn and mm_o_droite the anticlockwise one.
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
            {"mm_a_aide", "Aide"},
            {"mm_a_about", "&A propos"}};
        for (const auto& [name, text] : texts)
            QCOMPARE(Child<QAction>(name)->text(), QString::fromUtf8(text));
        QVERIFY(Child<QAction>("mm_f_blanc")->isSeparator());
        QVERIFY(Child<QAction>("mm_o_blanc")->isSeparator());
    }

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
        // Both icons are rendered at the same size and compared as images. The null check comes
        // first, since two missing icons would compare equal.
        const QImage shown = Child<QAction>(qPrintable(item))->icon().pixmap(16).toImage();
        QVERIFY(!shown.isNull());
        QCOMPARE(shown, Child<QAbstractButton>(qPrintable(button))->icon().pixmap(16).toImage());
    }

    void commandErrorsGoToOneBox() {
        // Two kinds of exception are thrown, one of the program's own and one of the standard
        // library. RunCommand has to catch each and turn it into a message, for one let through
        // would leave this test at once.
        plateforme::RunCommand([] { throw plateforme::EReadError(); });
        plateforme::RunCommand([] { throw std::bad_alloc(); });
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].message.kind, plateforme::MessageKind::Error);
        QCOMPARE(shown[0].message.caption, QStringLiteral("Kelmo_Resizer"));
        QCOMPARE(shown[0].message.text, QStringLiteral("Erreur de lecture du flux."));
        QCOMPARE(shown[1].message.text, QStringLiteral("Mémoire insuffisante."));
    }

    void load_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("picture"); // invalid: the display is unchanged
        QTest::addColumn<QString>("message");
        const QByteArray bmp = bmpfixture::Bmp24(fixtures::DistinctPixels(30, 20));
        const QByteArray jpeg = fixtures::MakeJpeg(64, 40, 3);
        QTest::newRow("colour JPEG") << "a.jpg" << jpeg << QSize(64, 40) << "";
        QTest::newRow("grey JPEG")
            << "g.jpeg" << fixtures::MakeJpeg(50, 30, 1) << QSize(50, 30) << "";
        QTest::newRow("CMYK JPEG")
            << "c.jpg" << fixtures::MakeJpeg(20, 10, 4) << QSize(20, 10) << "";
        // FF DA marks the start of the compressed data. Half of what follows is kept: with the
        // marker at 600 in a file of 1000 bytes, 600 + 400 / 2 = 800 bytes remain. The header is
        // whole, so the picture still has its full size and no message is expected.
        const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
        QTest::newRow("JPEG cut inside its data")
            << "t.jpg" << jpeg.left(scan + (jpeg.size() - scan) / 2) << QSize(64, 40) << "";
        QTest::newRow("JPEG with another extension") << "a.dat" << jpeg << QSize(64, 40) << "";
        QTest::newRow("JPEG without extension") << "sans" << jpeg << QSize(64, 40) << "";
        QTest::newRow("bitmap, upper-case extension") << "p.BMP" << bmp << QSize(30, 20) << "";
        // The extension is sought in the file name alone. Taking it after the last dot of the
        // whole path would give "dir/x" here.
        QTest::newRow("dot in the folder only") << "d.bmp.dir/x" << jpeg << QSize(64, 40) << "";
        // A known extension decides the reader, and content that does not match it is refused
        // without a message. Contrast a.dat and sans above, which are read as JPEG.
        QTest::newRow("bitmap named .jpg") << "b.jpg" << bmp << QSize() << "";
        QTest::newRow("JPEG named .bmp") << "j.bmp" << jpeg << QSize() << "";
        // Since PNG files are read, their extension names their reader too.
        QTest::newRow("JPEG named .png") << "j.png" << jpeg << QSize() << "";
        // QSize(0, 0) is valid but empty and asks for an emptied display; QSize() is invalid and
        // asks for an unchanged one.
        QTest::newRow("empty .bmp empties the picture")
            << "e.bmp" << QByteArray() << QSize(0, 0) << "";
        QTest::newRow("empty .jpg") << "e.jpg" << QByteArray() << QSize()
                                    << QStringLiteral("Erreur JPEG #%1.").arg(JERR_INPUT_EMPTY);
        // Ten bytes are less than the 14-byte file header of a bitmap, so the read fails inside it
        // and is reported, unlike content that is merely of the wrong kind.
        QTest::newRow("bitmap cut in its header")
            << "h.bmp" << bmp.left(10) << QSize() << "Erreur de lecture du flux.";
        // Only the claimed size is altered: 60000 * 60000 is 3600 million pixels against a limit
        // of 250 million, while the data behind it is still that of a 64x40 picture.
        QTest::newRow("JPEG claiming 60000 × 60000")
            << "big.jpg" << fixtures::WithClaimedSize(jpeg, 60000, 60000) << QSize()
            << "Image trop grande : 60000 × 60000 pixels (au plus 250 millions de pixels)";
    }
    void load() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, picture);
        QFETCH(QString, message);
        ShowPicture(160, 120);
        const QRect before = Image()->geometry();
        QDir(dir.path()).mkpath(QFileInfo(Path(name)).path());
        Load(Write(name, bytes));
        QCOMPARE(shown.isEmpty() ? QString() : shown.first().message.text, message);
        // The order of the cases matters. An invalid QSize also counts as empty, so isValid has to
        // be asked first; after that isEmpty finds only the 0x0 row.
        if (!picture.isValid()) {
            QCOMPARE(Image()->Picture().size(), QSize(160, 120));
            QCOMPARE(Image()->geometry(), before);
        } else if (picture.isEmpty()) {
            QVERIFY(Image()->Picture().isNull());
            QCOMPARE(Image()->geometry(), before);
        } else {
            QCOMPARE(Image()->Picture().size(), picture);
            // Fitted under the 300 option: small pictures keep their size, centred.
            QCOMPARE(Image()->geometry(), Centred(picture));
        }
    }

    void loadedBitmapKeepsTheFilePixels() {
        // A row of 13 pixels at 3 bytes is 39 bytes and is padded to 40 in the file, so a reader
        // that left out the padding would shift the rows. The loop compares each pixel, which also
        // shows rows in the wrong order.
        const QImage source = fixtures::DistinctPixels(13, 7);
        Load(Write("pixels.bmp", bmpfixture::Bmp24(source)));
        const QImage& shownPicture = Image()->Picture();
        QCOMPARE(shownPicture.size(), QSize(13, 7));
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                QCOMPARE(shownPicture.pixel(x, y), source.pixel(x, y));
    }

    void missingFileNamesThePath() {
        const QString path = Path("nulle-part.jpg");
        Load(path);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.caption, QStringLiteral("Kelmo_Resizer"));
        QCOMPARE(shown[0].message.text, "Impossible d'ouvrir le fichier " + path + ".");
    }

    void cancelFitsAgain() {
        ShowPicture(1600, 1200);
        // The fit never gives this picture a width of 3, so the geometry afterwards proves that a
        // cancelled dialog still fits it again. At 300 the 1600x1200 picture becomes 300x225,
        // placed at 9 + 200 / 2 = 109 and 9 + 150 / 2 = 84.
        Image()->SetWidth(3);
        TPictureDialog::SetNextAnswer(std::nullopt);
        Click("pbchargeImg");
        QCOMPARE(Image()->geometry(), QRect(109, 84, 300, 225));
        QCOMPARE(Image()->Picture().size(), QSize(1600, 1200));
    }

    void eightBitDisplayShowsIndexedPictures() {
        // The depth is set on the class, not on one picture, so it is in force for the load that
        // follows. cleanup puts it back to 24.
        plateforme::TJPEGImage::SetDisplayDepth(8);
        Load(Write("huit.jpg", fixtures::MakeJpeg(40, 30, 3)));
        QCOMPARE(Image()->Picture().format(), QImage::Format_Indexed8);
        QVERIFY(Image()->Picture().colorCount() <= 236);
    }

    void widthOption_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QRect>("fit");
        // choice is the index of the checked entry, so cb_qualite3 goes with 2. The rectangles
        // follow from the 4:3 picture: at 400 it is 400x300, placed at 9 + 100 / 2 = 59 and 9 + 75
        // / 2 = 46. There is no row for the 300 radio button, as clicking it when checked does
        // nothing.
        QTest::newRow("radio 500") << "cb_qualite3" << 2 << QRect(9, 9, 500, 375);
        QTest::newRow("menu 500") << "mm_o_largeur3" << 2 << QRect(9, 9, 500, 375);
        QTest::newRow("radio 400") << "cb_qualite2" << 1 << QRect(59, 46, 400, 300);
        QTest::newRow("menu 400") << "mm_o_largeur2" << 1 << QRect(59, 46, 400, 300);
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
        // The width stays at 3, so no new fit was made. The menu item for the same width does fit
        // again, as widthOption shows.
        Image()->SetWidth(3);
        Click("cb_qualite1");
        QCOMPARE(Image()->width(), 3);
    }

    void widthOptionWithNothingShownOnlyMovesTheMarks() {
        // A second main window, local to the test, since the shared one may already show a
        // picture.
        Tfrmprincipal fresh;
        auto* image = fresh.findChild<plateforme::TImage*>("ctrl_img");
        fresh.findChild<QAction*>("mm_o_largeur3")->trigger();
        QVERIFY(fresh.findChild<QRadioButton*>("cb_qualite3")->isChecked());
        QVERIFY(fresh.findChild<QAction*>("mm_o_largeur3")->isChecked());
        QCOMPARE(image->geometry(), QRect(9, 9, 500, 375));
    }

    void save_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QSize>("saved");
        QTest::newRow("1600 × 1200 at 400")
            << QSize(1600, 1200) << "cb_qualite2" << QSize(400, 300);
        QTest::newRow("300 wide keeps its width")
            << QSize(300, 200) << "cb_qualite3" << QSize(300, 200);
        // The picture's own width, 200, is the target here although 500 is chosen, and it also
        // bounds the height: 400 rows shrink to 200 and the width follows to 100.
        QTest::newRow("narrow and tall") << QSize(200, 400) << "cb_qualite3" << QSize(100, 200);
        // 200 * 500 / 350 is 285.7, rounded to 286. This picture is enlarged to the chosen width,
        // then, while the 300-wide one above keeps its own.
        QTest::newRow("enlarged") << QSize(350, 200) << "cb_qualite3" << QSize(500, 286);
        // The target (its own width, 1) bounds the height too.
        QTest::newRow("one column") << QSize(1, 1000) << "cb_qualite1" << QSize(1, 1);
        // 300 / 1000 of one row would round to nothing; at least one row is kept.
        QTest::newRow("one row") << QSize(1000, 1) << "cb_qualite1" << QSize(300, 1);
    }
    void save() {
        QFETCH(QSize, source);
        QFETCH(QString, option);
        QFETCH(QSize, saved);
        Load(Write("source.bmp",
                   bmpfixture::Bmp24(fixtures::DistinctPixels(source.width(), source.height()))));
        Click(qPrintable(option));
        const QString target = Path(QString("sortie-%1.jpg").arg(QTest::currentDataTag()));
        Save(target);
        QVERIFY(shown.isEmpty());
        const QByteArray file = fixtures::ReadFile(target);
        QCOMPARE(plateforme::ReadJpegHeader(file), saved);
        QCOMPARE(Image()->Picture().size(), source); // the shown picture is not changed
    }

    void savedFileIsBaselineColourJfif() {
        Load(Write("gris.jpg", fixtures::MakeJpeg(60, 40, 1)));
        QCOMPARE(Image()->Picture().format(), QImage::Format_Indexed8);
        const QString target = Path("gris-sortie.jpg");
        Save(target);
        const QByteArray file = fixtures::ReadFile(target);
        // The length is given because the bytes include zeros, at which a plain string would end.
        // They are the start marker, the APP0 marker with its length of 16, "JFIF" with its zero
        // and two bytes of 1: 2 + 2 + 2 + 5 + 2 = 13.
        QVERIFY(file.startsWith(QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13)));
        // FF C0 opens the frame header of a baseline JPEG. The component count stands after marker
        // (2), length (2), precision (1), height (2) and width (2), hence sof + 9.
        const qsizetype sof = file.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        QCOMPARE(int(file[sof + 9]), 3); // three components
        QVERIFY(file.endsWith(QByteArray("\xFF\xD9", 2)));
    }

    void savedBytesComeFromTheJob() {
        Load(Write("octets.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(640, 480))));
        // The window and the job must agree on the width, so the option chosen here and the 400
        // given to Sortie belong together. Equal bytes show that the save command adds or changes
        // nothing after JpegReduit.
        Click("cb_qualite2");
        const QString target = Path("octets.jpg");
        Save(target);
        QCOMPARE(fixtures::ReadFile(target),
                 travail::JpegReduit(Image()->Picture(), travail::Sortie{400}).octets);
    }

    void saveWithNothingShownWarnsAndOpensNoDialog() {
        // No answer is queued, so a dialog opened here would be the real one and would wait for
        // the user.
        Tfrmprincipal fresh;
        fresh.findChild<QPushButton*>("pbsauveImg")->click();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.kind, plateforme::MessageKind::Warning);
        QCOMPARE(shown[0].message.caption, QStringLiteral("Avertissement"));
        QCOMPARE(shown[0].message.text, QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
    }

    void nameTakenWarnsAndTouchesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("file") << "pris.jpg";
        QTest::newRow("folder") << "dossier.jpg";
        QTest::newRow("dangling link") << "lien.jpg";
    }
    void nameTakenWarnsAndTouchesNothing() {
        QFETCH(QString, name);
        const QByteArray before("ne pas toucher");
        Write("pris.jpg", before);
        QDir(dir.path()).mkpath("dossier.jpg");
        // The link points to a name that does not exist. QFileInfo::exists follows links and would
        // call lien.jpg free, yet writing through it would create nulle-part; the check on that
        // name below guards against this.
        QFile::link(Path("nulle-part"), Path("lien.jpg"));
        ShowPicture(64, 40);
        Save(Path(name));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.kind, plateforme::MessageKind::Warning);
        QCOMPARE(shown[0].message.text, QStringLiteral("L'image existe déjà!"));
        QCOMPARE(fixtures::ReadFile(Path("pris.jpg")), before);
        QVERIFY(QFileInfo(Path("dossier.jpg")).isDir());
        QVERIFY(!QFileInfo::exists(Path("nulle-part")));
        QCOMPARE(QDir::currentPath(), QDir(dir.path()).canonicalPath());
    }

    void wildcardsInTheNameAreLiteral() {
        // Read as a pattern, a?.jpg would match ab.jpg and the name would look taken. The file has
        // to be created under the literal name, with ab.jpg left as it was.
        Write("ab.jpg", "autre");
        ShowPicture(64, 40);
        Save(Path("a?.jpg"));
        QVERIFY(shown.isEmpty());
        QCOMPARE(fixtures::ReadFile(Path("ab.jpg")), QByteArray("autre"));
        QVERIFY(fixtures::ReadFile(Path("a?.jpg")).startsWith("\xFF\xD8"));
    }

    void nameWithoutExtensionGetsJpg() {
        ShowPicture(64, 40);
        Save(Path("sans-extension"));
        QVERIFY(QFileInfo::exists(Path("sans-extension.jpg")));
        QVERIFY(!QFileInfo::exists(Path("sans-extension")));
    }

    void currentDirectoryFollowsTheSavedFile() {
        QDir(dir.path()).mkpath("ici");
        ShowPicture(64, 40);
        Save(Path("ici/image.jpg"));
        QCOMPARE(QDir::currentPath(), QDir(Path("ici")).canonicalPath());
    }

    void uncreatableFileIsReportedAndLeavesNothing() {
        ShowPicture(64, 40);
        // The folder absent is not made here, so no file can be created in it.
        const QString path = Path("absent/image.jpg");
        Save(path);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.kind, plateforme::MessageKind::Error);
        QCOMPARE(shown[0].message.text, "Impossible de créer le fichier " + path + ".");
        // Read-only places refuse even the super-user.
        shown.clear();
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
        const QImage source = fixtures::DistinctPixels(1600, 1200);
        Load(Write("tourne.bmp", bmpfixture::Bmp24(source)));
        // The turned picture resizes the control inside the turn: what the windows are then is
        // what the user sees while the picture turns.
        DuringResize during(Image());
        if (how.startsWith("mm_"))
            Child<QAction>(qPrintable(how))->trigger();
        else
            Click(qPrintable(how));
        QVERIFY(during.seen);
        QVERIFY(during.waitShown);
        QVERIFY(during.mainDisabled);
        QVERIFY(!frmWait->isVisible());
        QVERIFY(frmprincipal->isEnabled());
        const QImage& turned = Image()->Picture();
        QCOMPARE(turned.size(), QSize(1200, 1600));
        // Turned upright, the picture is bounded by its height: 300 rows give 225 columns, placed
        // at 9 + 275 / 2 = 146 and 9 + 75 / 2 = 46.
        QCOMPARE(Image()->geometry(), QRect(146, 46, 225, 300));
        // Three corners and an inner point tell a turn from a mirror image. A clockwise turn takes
        // (0, 0) from the bottom left, (0, 1199), and (517, 923) from (923, 682); an anticlockwise
        // one takes them from (1599, 0) and (676, 517).
        for (const QPoint p : {QPoint(0, 0), QPoint(1199, 0), QPoint(0, 1599), QPoint(517, 923)}) {
            const QPoint from =
                clockwise ? QPoint(p.y(), 1199 - p.x()) : QPoint(1599 - p.y(), p.x());
            QCOMPARE(turned.pixel(p), source.pixel(from));
        }
        QVERIFY(shown.isEmpty());
    }

    void failedTurnRestoresTheWindowsBeforeTheErrorBox() {
        ShowPicture(64, 40);
        // A bound below the turned picture's size makes the turn fail once the wait window is up.
        plateforme::SetPixelLimit(64 * 40 - 1);
        // The limit is global, so it is put back even when a check fails; left at 2559 pixels, it
        // would refuse pictures in later tests. It is lowered only after the picture is loaded,
        // since 64 * 40 = 2560 would not pass it either.
        const auto restore = qScopeGuard([] { plateforme::SetPixelLimit(plateforme::kMaxPixels); });
        Click("pb_rotate90");
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].message.text.startsWith(QStringLiteral("Image trop grande : 40 × 64")));
        // These flags were taken when the message was raised: the wait window must be gone and the
        // main window usable before the box, or the user would face an error over a disabled
        // window.
        QVERIFY(!shown[0].waitVisible);
        QVERIFY(shown[0].mainEnabled);
        QVERIFY(!frmWait->isVisible());
        QVERIFY(frmprincipal->isEnabled());
    }

    void turningNothingGivesAnEmptyControl() {
        Tfrmprincipal fresh;
        // Called directly on a window without a picture. Having nothing to turn is no error: the
        // control shrinks to 0x0 and no message is raised.
        fresh.TourneImage(90);
        QCOMPARE(fresh.findChild<plateforme::TImage*>("ctrl_img")->size(), QSize(0, 0));
        QVERIFY(shown.isEmpty());
    }

    void waitWindow() {
        QCOMPARE(frmWait->windowTitle(), QStringLiteral("Expert Opération"));
        QCOMPARE(frmWait->pos(), QPoint(363, 278));
        QCOMPARE(frmWait->size(), QSize(175, 29));
        auto* label = frmWait->findChild<QLabel*>("Label1");
        QCOMPARE(label->text(), QStringLiteral("Traitement en cours..."));
        QCOMPARE(label->pos(), QPoint(8, 8));
        QVERIFY(label->width() >= 103);
        QVERIFY(label->width() >= label->sizeHint().width()); // the whole text shows
        QVERIFY(!(frmWait->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void aboutWindow() {
        QCOMPARE(frmAbout->windowTitle(), QStringLiteral("A propos"));
        QCOMPARE(frmAbout->size(), QSize(418, 160));
        auto* copyright = frmAbout->findChild<QLabel*>("copyright");
        QVERIFY(copyright->text().startsWith(QStringLiteral("Kelmo_Resizer 1.0Beta2")));
        QCOMPARE(copyright->pos(), QPoint(240, 112));
        QVERIFY(copyright->width() >= 173);
        QVERIFY(copyright->width() >= copyright->sizeHint().width());
        auto* banner = frmAbout->findChild<plateforme::TImage*>("Image1");
        QCOMPARE(banner->Picture().size(), QSize(400, 96));
        QCOMPARE(banner->geometry(), QRect(8, 8, 400, 96));
        QTest::mouseClick(banner, Qt::LeftButton);
        QCOMPARE(opened, QStringList{QString::fromLatin1(kSiteKelmo)});

        // "&A propos" shows it modally; "Fermer" ends the modal run.
        bool wasModal = false;
        // Queued before the trigger, which blocks until the window closes. The flag is set here
        // because activeModalWidget means something only while the window is open, and it stays
        // false if the timer finds another window in front.
        QTimer::singleShot(0, frmAbout, [&] {
            wasModal = QApplication::activeModalWidget() == frmAbout;
            QTest::mouseClick(frmAbout->findChild<QPushButton*>("pbQuit"), Qt::LeftButton);
        });
        Child<QAction>("mm_a_about")->trigger();
        QVERIFY(wasModal);
        QVERIFY(!frmAbout->isVisible());
        QCOMPARE(frmAbout->result(), int(QDialog::Accepted));
    }

    void aboutWindowIgnoresEscape() {
        bool afterEscape = false;
        ThroughRealWindow<TfrmAbout>([&] { Child<QAction>("mm_a_about")->trigger(); },
                                     [&](TfrmAbout* about) {
                                         // QDialog closes itself on Escape unless a subclass
                                         // prevents it. pbQuit is then the way out, and Accepted
                                         // shows that the button, not a rejection, ended the run.
                                         QTest::keyClick(about, Qt::Key_Escape);
                                         afterEscape = about->isVisible();
                                         QTest::mouseClick(about->findChild<QPushButton*>("pbQuit"),
                                                           Qt::LeftButton);
                                     });
        QVERIFY(afterEscape);
        QCOMPARE(frmAbout->result(), int(QDialog::Accepted));
    }

    void messageBoxesStandInTheScreenCentre_data() {
        QTest::addColumn<bool>("warning");
        QTest::newRow("warning") << true;
        QTest::newRow("default error box") << false;
    }
    void messageBoxesStandInTheScreenCentre() {
        QFETCH(bool, warning);
        ShowPicture(64, 40);
        Write("existe.jpg", "pris");
        Activate();
        // Taking the recorder away makes real boxes appear. Without the guard, a failed check
        // would leave the later tests facing boxes that nobody answers.
        plateforme::SetMessageRecorder(nullptr);
        const auto restore = qScopeGuard([this] { RecordMessages(); });
        QRect box, screen;
        QString text;
        ThroughRealWindow<QMessageBox>(
            [&] {
                if (warning)
                    Save(Path("existe.jpg"));
                else
                    Load(Path("absente.jpg"));
            },
            [&](QMessageBox* m) {
                text = m->text();
                box = m->frameGeometry();
                screen = m->screen()->geometry();
            });
        QCOMPARE(text, warning ? QStringLiteral("L'image existe déjà!")
                               : "Impossible d'ouvrir le fichier " + Path("absente.jpg") + ".");
        QCOMPARE(box.center(), screen.center());
    }

    void pictureDialogsOfferTheChosenEntryAgain_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::newRow("open") << "pbchargeImg"
                              << "Bitmaps (*.bmp)"
                              << "choisie.bmp";
        QTest::newRow("save") << "pbsauveImg"
                              << "Fichier image JPEG (*.jpeg)"
                              << "choisie.jpeg";
    }
    void pictureDialogsOfferTheChosenEntryAgain() {
        QFETCH(QString, button);
        QFETCH(QString, entry);
        QFETCH(QString, name);
        ShowPicture(64, 40);
        const QString path = Path(name);
        // The save row would be refused at a name already taken, and the open row writes a fresh
        // file of 30x20, told from the shown 64x40.
        QFile::remove(path);
        if (button == "pbchargeImg")
            Write(name, bmpfixture::Bmp24(fixtures::DistinctPixels(30, 20)));
        QString offered;
        ThroughRealDialog(qPrintable(button), [&](QFileDialog* d) {
            auto* types = d->findChild<QComboBox*>("fileTypeCombo");
            // findText gives -1 for an absent entry, and 0 is refused too, as the first entry
            // might come up even if nothing were remembered. The arrow keys then count as a choice
            // by the user and make QComboBox emit activated, which setCurrentIndex does not.
            const int wanted = types->findText(entry);
            QVERIFY(wanted > 0);
            types->setFocus();
            while (types->currentIndex() < wanted)
                QTest::keyClick(types, Qt::Key_Down);
            auto* typed = d->findChild<QLineEdit*>("fileNameEdit");
            typed->setFocus();
            typed->setText(path);
            // accept is protected in QFileDialog but public in QDialog, and virtual, so this still
            // runs QFileDialog's.
            static_cast<QDialog*>(d)->accept(); // the "Ouvrir"/"Enregistrer" button
        });
        if (button == "pbchargeImg")
            QCOMPARE(Image()->Picture().size(), QSize(30, 20));
        else
            QVERIFY(QFileInfo::exists(path));
        QString entryAgain, nameAgain;
        // The second visit only looks: entry and name are read as the dialog opens, before
        // anything is typed, and reject leaves the picture alone.
        ThroughRealDialog(qPrintable(button), [&](QFileDialog* d) {
            entryAgain = d->findChild<QComboBox*>("fileTypeCombo")->currentText();
            nameAgain = d->findChild<QLineEdit*>("fileNameEdit")->text();
            d->reject();
        });
        QCOMPARE(entryAgain, entry);
        QCOMPARE(nameAgain, name);
        QVERIFY(shown.isEmpty());
    }

    void pictureDialogsOpenLargeEnoughToRead_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("open") << "pbchargeImg";
        QTest::newRow("save") << "pbsauveImg";
    }
    void pictureDialogsOpenLargeEnoughToRead() {
        QFETCH(QString, button);
        ShowPicture(64, 40);
        ThroughRealDialog(qPrintable(button), [&](QFileDialog* d) {
            d->setViewMode(QFileDialog::Detail);
            auto* files = d->findChild<QTreeView*>("treeView");
            QVERIFY(files->isVisible());
            QHeaderView* header = files->header();
            // Every column whole, side by side, in the list's visible width.
            QVERIFY2(header->length() <= files->viewport()->width(),
                     qPrintable(
                         QString("%1 > %2").arg(header->length()).arg(files->viewport()->width())));
            // Size, type and date: titles and entries uncut (names may be as long as they like).
            const int margin =
                2 * (files->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, files) + 1);
            // QFileSystemModel reads the folder in the background, so the rows are waited for; an
            // empty list would pass the loops below unmeasured. The margin covers both sides of a
            // cell: a focus margin of 2 gives 2 * (2 + 1) = 6, so a text of 50 pixels needs 56.
            QVERIFY(
                QTest::qWaitFor([&] { return files->model()->rowCount(files->rootIndex()) > 2; }));
            for (int column = 1; column < 4; ++column) {
                QVERIFY(header->sectionSize(column) >= header->sectionSizeHint(column));
                for (int row = 0; row < files->model()->rowCount(files->rootIndex()); ++row) {
                    const QString text =
                        files->model()->index(row, column, files->rootIndex()).data().toString();
                    QVERIFY2(files->fontMetrics().horizontalAdvance(text) + margin <=
                                 header->sectionSize(column),
                             qPrintable(text));
                }
            }
            auto* frame = d->findChild<QWidget*>("previewFrame");
            QVERIFY(frame->isVisible());
            QCOMPARE(frame->visibleRegion().boundingRect(), frame->rect());
            QVERIFY(d->maximumSize() != d->minimumSize());
            const QRect room = d->screen()->availableGeometry();
            QVERIFY(d->width() <= room.width() && d->height() <= room.height());
        });
    }

    // The user's settings are neither read nor written: what Qt's file dialog left there in an
    // earlier run is not used, and nothing is written in the home folder.
    void dialogsKeepNoStateInTheHomeFolder() {
        // QFileDialog keeps its state in this file. viewMode=List and the made-up folder serve as
        // markers: a dialog in detail view without that folder has not read them, and equal bytes
        // afterwards mean that it has not written them either.
        const QString config = home.filePath(".config/QtProject.conf");
        QVERIFY(QDir(home.path()).mkpath(".config"));
        const QByteArray earlier("[FileDialog]\nviewMode=List\nhistory=file:///nulle-part\n");
        QVERIFY(fixtures::WriteFile(config, earlier));
        ShowPicture(64, 40);
        for (const char* button : {"pbchargeImg", "pbsauveImg"})
            ThroughRealDialog(button, [&](QFileDialog* d) {
                QCOMPARE(d->viewMode(), QFileDialog::Detail);
                QVERIFY(!d->history().contains("/nulle-part"));
                d->reject();
            });
        QCOMPARE(fixtures::ReadFile(config), earlier);
        QFile::remove(config);
        // rmdir takes away only an empty folder, so any other file under .config keeps it and
        // turns up in the listing that follows. The filters include hidden and system entries,
        // because settings are usually kept in dot files.
        QDir(home.path()).rmdir(".config");
        QDirIterator left(home.path(),
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        QStringList written;
        while (left.hasNext())
            written << left.next();
        QCOMPARE(written, QStringList());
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
        QTest::newRow("anticlockwise")
            << "mm_o_droite" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
    }
    void shortcuts() {
        QFETCH(QString, item);
        QFETCH(QKeySequence, keys);
        QCOMPARE(Child<QAction>(qPrintable(item))->shortcut(), keys);
    }

    void shortcutsRunTheCommands() {
        Activate();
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
        ShowPicture(1600, 1200);
        QTest::keyClick(frmprincipal, Qt::Key_1, Qt::ControlModifier);
        QVERIFY(Child<QAction>("mm_o_largeur1")->isChecked());
        QCOMPARE(Image()->geometry(), QRect(109, 84, 300, 225));

        // The copy shares its pixels until one side changes, so the turn leaves it as it was. A
        // clockwise turn brings (0, 1199), the bottom left, to (0, 0).
        const QImage before = Image()->Picture();
        QTest::keyClick(frmprincipal, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(Image()->Picture().size(), QSize(1200, 1600));
        QCOMPARE(Image()->Picture().pixel(0, 0), before.pixel(0, 1199));
        // The wait window and the disabling of the main window may have cost it the activation;
        // the second shortcut would then go nowhere.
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
        // The tip is compared with the action's own shortcut in the platform's notation, so
        // changing the key in both places passes and a tip that lags behind fails.
        const QKeySequence keys = Child<QAction>(qPrintable(item))->shortcut();
        QCOMPARE(Child<QWidget>(qPrintable(button))->toolTip(),
                 text + " (" + keys.toString(QKeySequence::NativeText) + ")");
    }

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
        ShowPicture(64, 40);
        Activate();
        auto* target = Child<QPushButton>(qPrintable(button));
        target->setFocus(Qt::TabFocusReason);
        // The spy must exist before the key press. Exactly one click is expected, so a key handled
        // twice would show here.
        QSignalSpy clicks(target, &QAbstractButton::clicked);
        if (button.startsWith("pb_rotate")) {
            QTest::keyClick(target, Qt::Key(key));
            QCOMPARE(Image()->Picture().size(), QSize(40, 64));
        } else {
            ThroughRealWindow<QFileDialog>([&] { QTest::keyClick(target, Qt::Key(key)); },
                                           [](QFileDialog* d) { d->reject(); });
        }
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
        // The turn disables the main window, and Qt takes the focus from a widget that becomes
        // disabled. The button must have it back afterwards.
        QTest::keyClick(target, Qt::Key_Space);
        QCOMPARE(Image()->Picture().size(), QSize(40, 64));
        QVERIFY(QTest::qWaitForWindowActive(frmprincipal));
        QCOMPARE(QApplication::focusWidget(), target);
        // Sent to whatever has the focus, not to target, so the second turn works only if the
        // focus really returned. Two quarter turns bring the size back to 64x40.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(Image()->Picture().size(), QSize(64, 40));
    }

    void radioTabStopFollowsTheCheckedButton_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("checked");
        QTest::newRow("click 500, then menu 300")
            << QStringList{"cb_qualite3", "mm_o_largeur1"} << "cb_qualite1";
        QTest::newRow("click 400") << QStringList{"cb_qualite2"} << "cb_qualite2";
        QTest::newRow("menu 500") << QStringList{"mm_o_largeur3"} << "cb_qualite3";
        QTest::newRow("menu 400, then click 300")
            << QStringList{"mm_o_largeur2", "cb_qualite1"} << "cb_qualite1";
        // The click gives cb_qualite1 the focus, which the arrow key needs. In an exclusive group
        // Down moves focus and mark together.
        QTest::newRow("click 300, then arrow down")
            << QStringList{"cb_qualite1", "Down"} << "cb_qualite2";
    }
    void radioTabStopFollowsTheCheckedButton() {
        QFETCH(QStringList, steps);
        QFETCH(QString, checked);
        Activate();
        // A step is a menu action if it begins with mm_, a key if it is Down, and otherwise a
        // button to click.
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
        auto* save = Child<QWidget>("pbsauveImg");
        // Tab from the save button must reach the checked radio button and then leave the group at
        // once for pbquit: the group is one stop. Backtab from there has to come back to the same
        // button, not merely to the last of the group.
        save->setFocus(Qt::TabFocusReason);
        QTest::keyClick(save, Qt::Key_Tab);
        QCOMPARE(frmprincipal->focusWidget(), radio);
        QTest::keyClick(radio, Qt::Key_Tab);
        QCOMPARE(frmprincipal->focusWidget(), Child<QWidget>("pbquit"));
        QTest::keyClick(Child<QWidget>("pbquit"), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(frmprincipal->focusWidget(), radio);
    }

    void drop_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QSize>("picture"); // invalid: unchanged
        QTest::addColumn<QString>("message");
        const QUrl jpeg = QUrl::fromLocalFile(Write("depot.jpg", fixtures::MakeJpeg(90, 60, 3)));
        const QUrl bmp = QUrl::fromLocalFile(
            Write("depot.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(30, 70))));
        const QUrl invalid = QUrl::fromLocalFile(Write("faux.jpg", "pas une image"));
        const QUrl empty = QUrl::fromLocalFile(Write("vide.jpg", QByteArray()));
        QTest::newRow("JPEG") << QList<QUrl>{jpeg} << true << QSize(90, 60) << "";
        QTest::newRow("BMP") << QList<QUrl>{bmp} << true << QSize(30, 70) << "";
        QTest::newRow("invalid picture: silent") << QList<QUrl>{invalid} << true << QSize() << "";
        QTest::newRow("empty JPEG: error box")
            << QList<QUrl>{empty} << true << QSize()
            << QStringLiteral("Erreur JPEG #%1.").arg(JERR_INPUT_EMPTY);
        // A single local file behind a web address is not taken, though two files behind one do
        // open the batch window, as dropOfSeveralFilesOpensTheBatchWindow shows.
        QTest::newRow("a web address, then a file: the first only")
            << QList<QUrl>{QUrl("http://example.org/a.jpg"), jpeg} << false << QSize() << "";
        QTest::newRow("web address")
            << QList<QUrl>{QUrl("http://example.org/a.jpg")} << false << QSize() << "";
        QTest::newRow("no address") << QList<QUrl>{} << false << QSize() << "";
    }
    void drop() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        QFETCH(QSize, picture);
        QFETCH(QString, message);
        ShowPicture(160, 120);
        QMimeData data;
        data.setUrls(urls);
        data.setText(QStringLiteral("texte"));
        const QPointF at(250, 200);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The events are sent to the window directly, without a real drag. The drop is sent even
        // after a refused enter, so it must change nothing in that case on its own account.
        QApplication::sendEvent(frmprincipal, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frmprincipal, &dropped);
        // The file may be opened after the drop event has returned, so pending events are run
        // before the result is read.
        QCoreApplication::processEvents();
        QCOMPARE(shown.isEmpty() ? QString() : shown.first().message.text, message);
        QCOMPARE(Image()->Picture().size(), picture.isValid() ? picture : QSize(160, 120));
        if (picture.isValid())
            QCOMPARE(Image()->geometry(), Centred(picture));
    }

    void fileGivenOnTheCommandLine_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("picture"); // invalid: the display is unchanged
        QTest::addColumn<QRect>("fit");
        QTest::addColumn<QString>("message");
        const QByteArray jpeg = fixtures::MakeJpeg(90, 60, 3);
        // The rectangle differs by row: 90x60 keeps its size and lands at (214, 166), while
        // 1600x1200 is shrunk to 300x225.
        QTest::newRow("JPEG") << "arg.jpg" << jpeg << QSize(90, 60) << Centred(QSize(90, 60)) << "";
        QTest::newRow("large bitmap, fitted")
            << "arg.bmp" << bmpfixture::Bmp24(fixtures::DistinctPixels(1600, 1200))
            << QSize(1600, 1200) << QRect(109, 84, 300, 225) << "";
        QTest::newRow("relative path")
            << "relatif.jpg" << jpeg << QSize(90, 60) << Centred(QSize(90, 60)) << "";
        QTest::newRow("not a picture: silent")
            << "faux.jpg" << QByteArray("pas une image") << QSize() << QRect() << "";
        QTest::newRow("bitmap named .jpg: silent")
            << "bmp.jpg" << bmpfixture::Bmp24(fixtures::DistinctPixels(8, 8)) << QSize() << QRect()
            << "";
        QTest::newRow("empty JPEG: error box")
            << "vide.jpg" << QByteArray() << QSize() << QRect()
            << QStringLiteral("Erreur JPEG #%1.").arg(JERR_INPUT_EMPTY);
        // The empty name stands for a file that is not written. Its path is known only when the
        // test runs, so the row gives just the beginning of the message.
        QTest::newRow("missing file: error box naming it")
            << "" << QByteArray() << QSize() << QRect() << "Impossible d'ouvrir le fichier ";
    }
    void fileGivenOnTheCommandLine() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, picture);
        QFETCH(QRect, fit);
        QFETCH(QString, message);
        ShowPicture(160, 120);
        const QRect before = Image()->geometry();
        QString argument = name.isEmpty() ? Path("absente.jpg") : Write(name, bytes);
        if (name.startsWith("relatif")) {
            QVERIFY(QDir::setCurrent(dir.path()));
            argument = name;
        }
        frmprincipal->OuvrirFichiers({argument});
        QCoreApplication::processEvents();
        QVERIFY(!frmprincipal->findChild<TfrmLot*>());
        // The message is cut to the length of the expected text, which for the missing file is
        // only a beginning; the next check then compares that one in full, path and final stop
        // included.
        QCOMPARE(shown.isEmpty() ? QString() : shown.first().message.text.left(message.size()),
                 message);
        if (name.isEmpty())
            QCOMPARE(shown.first().message.text, message + argument + ".");
        QCOMPARE(Image()->Picture().size(), picture.isValid() ? picture : QSize(160, 120));
        QCOMPARE(Image()->geometry(), picture.isValid() ? fit : before);
    }

    // The batch window: a width preset from the main window, Return starts it, outputs beside
    // the originals byte for byte what the save command writes, a refused file listed.
    void batchWindowFromTheCommandLine_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("radio");
        QTest::newRow("300") << "cb_qualite1" << 300 << "rb_largeur1";
        QTest::newRow("400") << "cb_qualite2" << 400 << "rb_largeur2";
        QTest::newRow("500") << "mm_o_largeur3" << 500 << "rb_largeur3";
    }
    void batchWindowFromTheCommandLine() {
        QFETCH(QString, option);
        QFETCH(int, width);
        QFETCH(QString, radio);
        const QString sub = QString("lot-%1").arg(width);
        const QString folder = Path(sub);
        QDir().mkpath(folder);
        const QString jpeg = Write(sub + "/photo.jpg", fixtures::MakeJpeg(1024, 768, 3));
        const QString bmp =
            Write(sub + "/plan.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(333, 500)));
        const QString bad = Write(sub + "/faux.jpg", "pas une image");
        if (option.startsWith("mm_"))
            Child<QAction>(qPrintable(option))->trigger();
        else
            Click(qPrintable(option));

        frmprincipal->OuvrirFichiers({jpeg, bad, bmp});
        // The window opens from the event loop and does not block, so it can be examined here
        // although it is modal.
        QCoreApplication::processEvents();
        TfrmLot* lot = LotWindow();
        QVERIFY(lot->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), lot);
        QCOMPARE(lot->windowTitle(), QStringLiteral("Réduire plusieurs images"));
        QCOMPARE(lot->minimumSize(), lot->maximumSize());
        QVERIFY(LotChild<QRadioButton>(radio)->isChecked());
        QVERIFY(LotChild<QRadioButton>("rb_acote")->isChecked());
        QVERIFY(LotChild<QPushButton>("pbReduire")->isDefault());
        QCOMPARE(Column(0), QStringList({"photo.jpg", "faux.jpg", "plan.bmp"}));
        QCOMPARE(Column(2), QStringList({"En attente", "En attente", "En attente"}));

        // Sent to the window: Return presses the default button, checked just above to be
        // pbReduire.
        QTest::keyClick(lot, Qt::Key_Return);
        QVERIFY(lot->EnCours());
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        const QString wide = QString("photo_%1.jpg").arg(width);
        const QString tall = QString("plan_%1.jpg").arg(width);
        // The dimensions are those of the originals. A refused file has none, yet it counts in the
        // progress value of 3.
        QCOMPARE(Column(1), QStringList({"1024 × 768", "", "333 × 500"}));
        QCOMPARE(Column(2), QStringList({"Réduite : " + wide, "Refusée : " + kPasUneImage,
                                         "Réduite : " + tall}));
        QCOMPARE(Summary(), "2 images réduites, 1 refusée\nfaux.jpg : " + kPasUneImage);
        QCOMPARE(LotChild<QProgressBar>("pg_progression")->value(), 3);
        QVERIFY(shown.isEmpty());

        // The main window's save, same file, same width.
        Close(lot);
        // The window is closed first because, being modal, it would block these clicks. The saves
        // go to the temporary folder itself, not to the batch folder, so the count of 5 is three
        // originals and two outputs with nothing else left.
        for (const auto& [source, output] : {std::pair{jpeg, wide}, std::pair{bmp, tall}}) {
            Load(source);
            Save(Path(QString("sauve-%1-%2").arg(width).arg(output)));
            QCOMPARE(fixtures::ReadFile(folder + "/" + output),
                     fixtures::ReadFile(Path(QString("sauve-%1-%2").arg(width).arg(output))));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 5);
    }

    void batchSummary_data() {
        QTest::addColumn<int>("good");
        QTest::addColumn<QStringList>("bad"); // fixture names, see below
        QTest::addColumn<QString>("summary");
        // One is singular, several are plural, and no success reads "Aucune"; the counts of
        // refused files follow the same rule.
        QTest::newRow("one done") << 1 << QStringList() << "1 image réduite";
        QTest::newRow("none done, one refused")
            << 0 << QStringList{"faux.jpg"} << "Aucune image réduite, 1 refusée";
        QTest::newRow("four done, one refused")
            << 4 << QStringList{"vide.jpg"} << "4 images réduites, 1 refusée";
        QTest::newRow("two and two")
            << 2 << QStringList{"absente.jpg", "faux.jpg"} << "2 images réduites, 2 refusées";
    }
    void batchSummary() {
        QFETCH(int, good);
        QFETCH(QStringList, bad);
        QFETCH(QString, summary);
        const QString sub = QString("resume-%1").arg(QTest::currentDataTag());
        const QString folder = Path(sub);
        QDir().mkpath(folder);
        // Maps a name to the bytes to write and the reason expected. The reasons for vide.jpg and
        // absente.jpg are the texts of the error boxes without their full stop. For absente.jpg
        // the bytes are not used, as the file is never written.
        const QMap<QString, QPair<QByteArray, QString>> kinds{
            {"faux.jpg", {"pas une image", kPasUneImage}},
            {"vide.jpg", {"", QStringLiteral("Erreur JPEG #%1").arg(JERR_INPUT_EMPTY)}},
            {"absente.jpg", {"", "Impossible d'ouvrir le fichier " + folder + "/absente.jpg"}}};
        QStringList files;
        for (int i = 0; i < good; ++i)
            files << Write(sub + QString("/bon%1.jpg").arg(i), fixtures::MakeJpeg(40, 30, 3));
        QStringList expected{summary};
        for (const QString& name : bad) {
            if (name == "absente.jpg")
                files << folder + "/" + name;
            else
                files << Write(sub + "/" + name, kinds[name].first);
            expected << name + " : " + kinds[name].second;
        }
        // Called directly: even a single file opens the batch window here, unlike with
        // OuvrirFichiers.
        frmprincipal->ReduirePlusieurs(files);
        TfrmLot* lot = LotWindow();
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), expected.join(u'\n'));
        QCOMPARE(LotChild<QLabel>("lb_courant")->text(), QStringLiteral("Terminé."));
        // Once the run is over there is nothing left to start or cancel, so Return has to close
        // the window.
        QVERIFY(!LotChild<QPushButton>("pbReduire")->isEnabled());
        QVERIFY(!LotChild<QPushButton>("pbAnnuler")->isEnabled());
        QVERIFY(LotChild<QPushButton>("pbFermer")->isDefault());
        QVERIFY(shown.isEmpty());
    }

    void batchIntoAChosenFolder() {
        const QString folder = Path("choisi");
        QDir().mkpath(folder);
        const QString photo = Write("vacances.jpg", fixtures::MakeJpeg(800, 600, 3));
        const QString other = Write("plage.jpg", fixtures::MakeJpeg(600, 800, 3));
        // The output name of vacances.jpg at 300 is taken in the target folder, so that file must
        // become vacances_300-2.jpg and the one there must keep its content.
        Write("choisi/vacances_300.jpg", "pris");
        frmprincipal->ReduirePlusieurs({photo, other});
        QVERIFY(!LotChild<QRadioButton>("rb_dossier")->isEnabled());
        // A cancelled choice leaves the outputs beside the originals. The button for a folder is
        // disabled until one has been chosen.
        plateforme::SetNextFolderAnswer(std::nullopt);
        Click(LotWindow(), "pb_dossier");
        QVERIFY(LotChild<QRadioButton>("rb_acote")->isChecked());
        // The real folder dialog, starting in the first file's folder.
        QString start;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QTimer::singleShot(0, LotWindow(), [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            mode = dialog->fileMode();
            start = dialog->directory().absolutePath();
            // A relative name counts from the folder the dialog stands in, which gives the full
            // path expected in ed_dossier.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("choisi");
            static_cast<QDialog*>(dialog)->accept();
        });
        Click(LotWindow(), "pb_dossier");
        QCOMPARE(mode, QFileDialog::Directory);
        QCOMPARE(start, dir.path());
        QVERIFY(LotChild<QRadioButton>("rb_dossier")->isChecked());
        QCOMPARE(LotChild<QLineEdit>("ed_dossier")->text(), folder);
        Click(LotWindow(), "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!LotWindow()->EnCours(), 30000);
        QCOMPARE(Column(2),
                 QStringList({"Réduite : vacances_300-2.jpg", "Réduite : plage_300.jpg"}));
        QCOMPARE(fixtures::ReadFile(folder + "/vacances_300.jpg"), QByteArray("pris"));
        QVERIFY(fixtures::ReadFile(folder + "/vacances_300-2.jpg").startsWith("\xFF\xD8"));
        QVERIFY(fixtures::ReadFile(folder + "/plage_300.jpg").startsWith("\xFF\xD8"));
        QVERIFY(!QFileInfo::exists(Path("vacances_300.jpg")));
    }

    // Annuler, or closing the window, stops after the files under way: each file is then done
    // whole or not started, and nothing partial is left. The window answers while it runs.
    void batchStopped_data() {
        QTest::addColumn<bool>("closing");
        QTest::newRow("Annuler") << false;
        QTest::newRow("closing the window") << true;
    }
    void batchStopped() {
        QFETCH(bool, closing);
        const QString sub = QString("arret-%1").arg(closing);
        const QString folder = Path(sub);
        QDir().mkpath(folder);
        const QByteArray photo = fixtures::MakeJpeg(800, 600, 3);
        // What one finished file must contain. The inputs are all equal, so each output can be
        // compared with this, and one cut short would differ. r.jpg lies outside the batch folder
        // and does not disturb the count there.
        const QByteArray reduced =
            travail::JpegReduit(travail::LireImage(Write("r.jpg", photo))->image,
                                travail::Sortie{300})
                .octets;
        // Enough files that some are never started whatever the number of cores.
        const int count = QThread::idealThreadCount() * 8 + 80;
        // With 8 cores that is 8 * 8 + 80 = 144 files. The numbers are padded to three digits, so
        // 7 gives p007.jpg.
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << Write(sub + QString("/p%1.jpg").arg(i, 3, 10, QChar('0')), photo);
        frmprincipal->ReduirePlusieurs(files);
        QPointer<TfrmLot> lot = LotWindow();
        auto* progress = LotChild<QProgressBar>("pg_progression");
        // The stop comes from inside the run, at the first step of the progress bar, when other
        // files are still waiting. Later values are ignored. With the window as context the
        // connection ends with it.
        QObject::connect(progress, &QProgressBar::valueChanged, lot.data(), [&](int value) {
            if (value != 1)
                return;
            if (closing)
                lot->close();
            else
                Click(lot, "pbAnnuler");
        });
        Click(lot, "pbReduire");
        if (closing) {
            // Closing takes the window away, but only after the files under way are finished. Its
            // labels and list can then no longer be asked, so only the files on the disk are
            // checked in this case.
            QTRY_VERIFY_WITH_TIMEOUT(lot.isNull(), 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
            QVERIFY(lot->isVisible());
            QCOMPARE(LotChild<QLabel>("lb_courant")->text(), QStringLiteral("Arrêté."));
            const QStringList states = Column(2);
            // A file is either reduced or cancelled, and together these make up the whole list:
            // none is left waiting and none refused.
            const qsizetype reduites =
                states.filter(QRegularExpression("^Réduite : p\\d+_300.jpg$")).size();
            const qsizetype stopped = states.count("Annulée");
            QCOMPARE(reduites + stopped, count);
            // The expected summary is in the plural, which takes at least two.
            QVERIFY(reduites >= 2);
            QCOMPARE(Summary(),
                     QString("%1 images réduites, %2 annulées").arg(reduites).arg(stopped));
        }
        int done = 0;
        for (const QString& file : files) {
            const QString output = file.chopped(4) + "_300.jpg";
            if (QFileInfo::exists(output)) {
                QCOMPARE(fixtures::ReadFile(output), reduced);
                ++done;
            }
        }
        QVERIFY(done >= 1);
        QVERIFY(done < count);
        // Originals and finished outputs make up the folder exactly. Hidden files are counted too,
        // so a temporary file left behind would show.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 count + done);
        QVERIFY(shown.isEmpty());
    }

    void dropOfSeveralFilesOpensTheBatchWindow() {
        ShowPicture(160, 120);
        const QString a = Write("depot-a.jpg", fixtures::MakeJpeg(40, 30, 3));
        const QString b = Write("depot-b.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(8, 8)));
        QMimeData data;
        data.setUrls(
            {QUrl("http://example.org/x.jpg"), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        const QPointF at(250, 200);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frmprincipal, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frmprincipal, &dropped);
        QVERIFY(dropped.isAccepted());
        QCoreApplication::processEvents();
        // The web address is passed over, and the two local files keep their order.
        QCOMPARE(Column(0), QStringList({"depot-a.jpg", "depot-b.bmp"}));
        QCOMPARE(QApplication::activeModalWidget(), LotWindow());
        QCOMPARE(Image()->Picture().size(), QSize(160, 120));
        Close(LotWindow());
    }

    void menuItemChoosesSeveralFiles() {
        const QString a = Write("menu-a.jpg", fixtures::MakeJpeg(40, 30, 3));
        const QString b = Write("menu-b.jpg", fixtures::MakeJpeg(30, 40, 3));
        // First a cancelled dialog, which must not open an empty batch window.
        TPictureDialog::SetNextAnswer(std::nullopt);
        Child<QAction>("mm_f_lot")->trigger();
        QVERIFY(!frmprincipal->findChild<TfrmLot*>());
        TPictureDialog::SetNextAnswers({a, b});
        Child<QAction>("mm_f_lot")->trigger();
        QCOMPARE(Column(0), QStringList({"menu-a.jpg", "menu-b.jpg"}));
        Close(LotWindow());

        // The real dialog: several existing files, the open dialog's filters.
        QStringList filters;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QTimer::singleShot(0, frmprincipal, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            mode = dialog->fileMode();
            filters = dialog->nameFilters();
            dialog->setDirectory(dir.path());
            // Several names in one field are each put in double quotes, the form in which
            // QFileDialog tells them apart.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"menu-a.jpg\" \"menu-b.jpg\"");
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept checks the files
        });
        Child<QAction>("mm_f_lot")->trigger();
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        // The first and last filters are compared in full; in between only the number counts. Both
        // hold their patterns twice, once in the title and once, separated by spaces, for Qt to
        // match.
        QCOMPARE(filters.size(), 5);
        QCOMPARE(filters.first(), QStringLiteral("Tous (*.jpg;*.jpeg;*.bmp) (*.jpg *.jpeg *.bmp)"));
        QCOMPARE(filters.last(),
                 QStringLiteral("Autres images (*.png *.webp *.tif *.tiff *.heic *.heif *.avif "
                                "*.gif) (*.png *.webp *.tif *.tiff *.heic *.heif *.avif *.gif)"));
        QCOMPARE(Column(0), QStringList({"menu-a.jpg", "menu-b.jpg"}));
        Close(LotWindow());
    }

    // The preview pane reads off the GUI thread: highlighting a file that would take long to
    // judge leaves the dialog answering, and the pane ends on the newest selection.
    void previewPaneReadsOffTheGuiThread() {
        const QString good = Write("apercu.jpg", fixtures::MakeJpeg(48, 32, 3));
        // Starts like a JPEG file, then 3 GiB of nothing (sparse: no disk is used).
        const QString endless = Write("sans-fin.jpg", QByteArray("\xFF\xD8", 2));
        // 3 << 30 is 3221225472 bytes, too much for a 32-bit int, hence the cast before the shift.
        // The guard removes the file when the test ends, so no later dialog lists it.
        QVERIFY(QFile::resize(endless, qint64(3) << 30));
        const auto remove = qScopeGuard([&] { QFile::remove(endless); });
        bool checked = false;
        // Fires once Execute runs the dialog. The checks inside leave only this lambda when they
        // fail, so checked is set at its end and examined after Execute.
        QTimer::singleShot(0, this, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (files == nullptr)
                return;
            // Rejects the dialog whichever way the lambda is left; otherwise Execute would not
            // return. That is also why Execute is expected to give false.
            const auto close = qScopeGuard([files] { files->reject(); });
            files->setDirectory(dir.path());
            auto* size = files->findChild<QLabel*>(QStringLiteral("previewSize"));
            auto* view = files->findChild<QListView*>(QStringLiteral("listView"));
            auto* model = files->findChild<QFileSystemModel*>();
            QVERIFY(size && view && model);
            // Highlights a file as the arrow keys do.
            const auto highlight = [&](const QString& path) {
                QTRY_VERIFY(model->index(path).isValid());
                view->selectionModel()->setCurrentIndex(model->index(path),
                                                        QItemSelectionModel::ClearAndSelect);
            };
            highlight(endless);
            QCOMPARE(size->text(), QStringLiteral("Image :"));
            // The first file may still be under way here. Its late answer must not replace that of
            // the newer selection.
            highlight(good);
            // Read on the pane's own thread: the answer comes through the event loop.
            QCOMPARE(size->text(), QStringLiteral("Image :"));
            QTRY_COMPARE(size->text(), QStringLiteral(" (48x32)"));
            highlight(endless);
            QCOMPARE(size->text(), QStringLiteral("Image :"));
            checked = true;
        });
        QVERIFY(!frmprincipal->OpenPictureDialog1.Execute(frmprincipal));
        QVERIFY(checked);
    }

    // Files that once broke a reader (found by fuzzing or crafted): each must load, be refused
    // silently, or give an error box; then the program goes on turning and saving.
    void hostileFiles_data() {
        QTest::addColumn<QString>("path");
        // KELMO_REGRESSIONS holds the folder's path as a string. Each file in that folder becomes
        // a row of its own, so adding a file adds a test. An empty list fails at once, as a wrong
        // path would otherwise pass with nothing tested.
        const QDir regressions(QStringLiteral(KELMO_REGRESSIONS));
        const QStringList names = regressions.entryList(QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << regressions.filePath(name);
    }
    void hostileFiles() {
        QFETCH(QString, path);
        ShowPicture(64, 40);
        Load(path);
        // The outcome is left open: a new picture, the old one or one error box. A second box for
        // one file is not accepted.
        QVERIFY(shown.size() <= 1);
        // Turning and saving use whatever is shown now, which is the 64x40 picture if the file was
        // refused.
        Click("pb_rotate90");
        Save(Path(QFileInfo(path).completeBaseName() + "-sauve.jpg"));
        QVERIFY(frmprincipal->isEnabled());
    }

    void linkLabelOpensTheSite() {
        QTest::mouseClick(Child<QLabel>("kelmo"), Qt::LeftButton);
        QCOMPARE(opened, QStringList{QString::fromLatin1(kSiteKelmo)});
    }
};

// Builds main with a QApplication and runs the test slots. The moc output has to follow the class,
// because a Q_OBJECT class defined in a source file is not covered by a header's moc.
QTEST_MAIN(TestFenetres)
#include "tst_fenetres.moc"
