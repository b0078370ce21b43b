/*
 * Drives the application's real message boxes, picture dialogs and About window, and compares what
 * they show with expected texts, sizes and positions. A modal window blocks the code that opens
 * it, so the checks run either in a callback handed to ThroughRealDialog or ThroughRealWindow, or
 * in a zero-delay timer queued before the call. Those callbacks copy what they see into locals,
 * many of which are compared once the window is gone. Process-wide changes such as the message
 * recorder, the read hook and failing threads are undone by scope guards, because a failed check
 * returns from the function at once.
 */
#include "Produit.h"
#include "bmpwriter.h"
#include "fenetres.h"
#include "fixtures.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "gui/widgets/Application.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Dialogs.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Threads.h"

#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <chrono>

// The boxes and dialogs over the main window: the error and warning boxes, the real picture
// dialogs with their preview pane, and the About window.
class TestDialogues : public FenetresTest {
    Q_OBJECT

    // Highlights `path` in an open dialog's list as the arrow keys do, once its folder is read.
    static void Highlight(QFileDialog* files, const QString& path) {
        // The children are looked up by the object names Qt gives them inside its own file dialog,
        // so this works only with the widget-based dialog, not a native one. A failed check here
        // returns from this helper only; the caller carries on.
        auto* view = files->findChild<QListView*>(QStringLiteral("listView"));
        auto* model = files->findChild<QFileSystemModel*>();
        QVERIFY(view && model);
        // The file system model gathers folders in the background, so a file just written may not
        // be listed yet. The macro keeps the event loop running until the index is valid or its
        // default five seconds are over.
        QTRY_VERIFY(model->index(path).isValid());
        // Making the row current, not just selected, is what produces the dialog's change
        // notification. ClearAndSelect leaves this one file as the whole selection.
        view->selectionModel()->setCurrentIndex(model->index(path),
                                                QItemSelectionModel::ClearAndSelect);
    }

private slots:
    // Throws two exceptions with no common application type through RunCommand, which must turn
    // each into a message instead of letting it escape. The count is compared first: a mismatch
    // returns, so shown[0] and shown[1] are never read out of range.
    void commandErrorsGoToOneBox() {
        widgets::RunCommand([] { throw plateforme::EReadError(); });
        widgets::RunCommand([] { throw std::bad_alloc(); });
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].message.kind, widgets::MessageKind::Error);
        QCOMPARE(shown[0].message.caption, QStringLiteral("Kelmo_Resizer"));
        QCOMPARE(shown[0].message.text, QStringLiteral("Erreur de lecture du flux."));
        QCOMPARE(shown[1].message.text, QStringLiteral("Mémoire insuffisante."));
    }

    void messageBoxesStandInTheScreenCentre_data() {
        QTest::addColumn<bool>("warning");
        QTest::newRow("warning") << true;
        QTest::newRow("default error box") << false;
    }

    void messageBoxesStandInTheScreenCentre() {
        QFETCH(bool, warning);
        ShowPicture(64, 40);
        // The content need not be an image: the name only has to be taken when Save runs. For the
        // other row, absente.jpg is never written, so Load has nothing to open.
        Write("existe.jpg", "pris");
        Activate();
        // Without a recorder a real QMessageBox appears, which the callback needs. The guard puts
        // recording back even when a comparison below fails and returns early.
        widgets::SetMessageRecorder(nullptr);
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
                // Everything is copied while the box is still open. The reference is the full
                // screen geometry, not the available area, so a desktop panel does not shift the
                // expected centre.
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
        QTest::addColumn<QString>("preview"); // the remembered file's, as the dialog opens
        // The open row expects the size of the 30x20 bitmap written by the test, the save row that
        // of the 64x40 picture on show, which the first pass has saved under the chosen name.
        QTest::newRow("open") << "pbchargeImg"
                              << "Bitmaps (*.bmp)"
                              << "choisie.bmp"
                              << " (30x20)";
        QTest::newRow("save") << "pbsauveImg"
                              << "Fichier image JPEG (*.jpeg)"
                              << "choisie.jpeg"
                              << " (64x40)";
    }

    // Goes through the same dialog twice: the first pass chooses a file type and a name and
    // accepts, the second only reads what is offered and cancels.
    void pictureDialogsOfferTheChosenEntryAgain() {
        QFETCH(QString, button);
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QFETCH(QString, preview);
        ShowPicture(64, 40);
        const QString path = Path(name);
        // A file left under this name would make the existence check after the save pass
        // meaningless, and could bring up the question about an existing image.
        QFile::remove(path);
        if (button == "pbchargeImg")
            Write(name, bmpfixture::Bmp24(fixtures::DistinctPixels(30, 20)));
        QString offered;
        ThroughRealDialog(qPrintable(button), [&](QFileDialog* d) {
            auto* types = d->findChild<QComboBox*>("fileTypeCombo");
            // findText gives -1 for a missing entry and 0 for the first one. Demanding more than 0
            // ensures the choice differs from the first entry, so finding it again later cannot be
            // mere default behaviour.
            const int wanted = types->findText(entry);
            QVERIFY(wanted > 0);
            types->setFocus();
            // Key presses make the combo box emit its activated signal as a user's choice does;
            // setCurrentIndex would change the entry without it.
            while (types->currentIndex() < wanted)
                QTest::keyClick(types, Qt::Key_Down);
            auto* typed = d->findChild<QLineEdit*>("fileNameEdit");
            typed->setFocus();
            typed->setText(path);
            // QFileDialog declares accept() protected while QDialog has it public. The cast makes
            // the call compile, and since the method is virtual the file dialog's own version
            // still runs.
            static_cast<QDialog*>(d)->accept(); // the "Ouvrir"/"Enregistrer" button
        });
        if (button == "pbchargeImg")
            QCOMPARE(Image()->Picture().size(), QSize(30, 20));
        else
            QVERIFY(QFileInfo::exists(path));
        QString entryAgain, nameAgain, previewAgain;
        bool previewEnabled = false;
        // Stands over the main window, which stands in the middle of the screen.
        const QRect room = frmprincipal->screen()->availableGeometry();
        const QPoint before = frmprincipal->pos();
        const auto restore = qScopeGuard([&] { frmprincipal->move(before); });
        // Centres the window so that the dialog has room on every side and no screen edge pushes
        // it away. With a 1920x1080 area at the origin and a 400x300 window, (959,539) minus
        // (199,149) gives (760,390).
        frmprincipal->move(room.center() - frmprincipal->rect().center());
        QPoint centre;
        ThroughRealDialog(qPrintable(button), [&](QFileDialog* d) {
            entryAgain = d->findChild<QComboBox*>("fileTypeCombo")->currentText();
            nameAgain = d->findChild<QLineEdit*>("fileNameEdit")->text();
            // The label reads "Image :" until a preview arrives. A timeout gives only a warning,
            // not a failed check, so the callback still reaches reject() and the comparison after
            // the dialog reports the difference.
            auto* size = d->findChild<QLabel*>(QStringLiteral("previewSize"));
            // The answer comes from the pane's thread; none at all is the fault looked for.
            if (!QTest::qWaitFor([&] { return size->text() != u"Image :"; }, 5000))
                qWarning("no preview");
            previewAgain = size->text();
            previewEnabled = d->findChild<QPushButton*>("previewButton")->isEnabled();
            centre = d->frameGeometry().center();
            d->reject();
        });
        QCOMPARE(entryAgain, entry);
        QCOMPARE(nameAgain, name);
        QCOMPARE(previewAgain, preview);
        QVERIFY(previewEnabled);
        // The tolerance covers a rounding pixel on each axis: an offset of (1,1) sums to 2 and
        // passes, (2,1) sums to 3 and fails.
        QVERIFY2((centre - frmprincipal->frameGeometry().center()).manhattanLength() <= 2,
                 qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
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
        // The dialog opens where its last picture was: a folder with a few entries of each kind
        // the columns describe.
        const QString folder = Path("liste");
        QVERIFY(QDir().mkpath(folder + "/un dossier"));
        QVERIFY(QDir().mkpath(folder + "/2025"));
        const QString photo =
            Write("liste/une photo de vacances.jpg", fixtures::MakeJpeg(40, 30, 3));
        // Files of different sizes and types, together with the folders above, give the size, type
        // and date columns texts of different widths to fit.
        Write("liste/plan.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(8, 8)));
        Write("liste/grande.jpg", fixtures::MakeJpeg(400, 300, 3));
        Write("liste/ancienne.jpeg", fixtures::MakeJpeg(40, 30, 3));
        if (button == "pbchargeImg")
            Load(photo);
        else
            Save(folder + QString("/sauvee-%1.jpg").arg(QTest::currentDataTag()));
        QVERIFY(shown.isEmpty());
        ThroughRealDialog(qPrintable(button), [&](QFileDialog* d) {
            // Only the detail view has columns; the tree view checked below is hidden in list
            // mode.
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
            // The folder is read in the background. Without this wait the row loop could run over
            // an empty model and pass without checking anything.
            QVERIFY(
                QTest::qWaitFor([&] { return files->model()->rowCount(files->rootIndex()) > 2; }));
            // Column 0 holds the names and is left out, since a long name may be cut; 1 to 3 are
            // size, type and date.
            for (int column = 1; column < 4; ++column) {
                QVERIFY(header->sectionSize(column) >= header->sectionSizeHint(column));
                for (int row = 0; row < files->model()->rowCount(files->rootIndex()); ++row) {
                    const QString text =
                        files->model()->index(row, column, files->rootIndex()).data().toString();
                    // The margin stands for the space the style keeps on both sides of a cell's
                    // text. With a style value of 2 it is 2 * (2 + 1) = 6, so a text 80 pixels
                    // wide needs a column of at least 86.
                    QVERIFY2(files->fontMetrics().horizontalAdvance(text) + margin <=
                                 header->sectionSize(column),
                             qPrintable(text));
                }
            }
            auto* frame = d->findChild<QWidget*>("previewFrame");
            QVERIFY(frame->isVisible());
            // The visible region leaves out whatever parents clip or siblings cover, so equality
            // with the widget's own rectangle means that no part of the frame is cut off.
            QCOMPARE(frame->visibleRegion().boundingRect(), frame->rect());
            // Equal minimum and maximum sizes would mean a window the user cannot resize.
            QVERIFY(d->maximumSize() != d->minimumSize());
            const QRect room = d->screen()->availableGeometry();
            QVERIFY(d->width() <= room.width() && d->height() <= room.height());
        });
    }

    // The user's settings are neither read nor written: what Qt's file dialog left there in an
    // earlier run is not used, and nothing is written in the home folder.
    void dialogsKeepNoStateInTheHomeFolder() {
        // This is where Qt's file dialog keeps its settings. The planted values differ from what
        // is expected below, so reading them would show up as a list view or as an extra history
        // entry.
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
        // rmdir removes only an empty folder. Should a dialog have put another file into .config,
        // the folder stays and the listing below finds it.
        QFile::remove(config);
        QDir(home.path()).rmdir(".config");
        QDirIterator left(home.path(),
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        QStringList written;
        while (left.hasNext())
            written << left.next();
        QCOMPARE(written, QStringList());
    }

    // The preview pane reads off the GUI thread: highlighting a file that would take long to
    // judge leaves the dialog answering, and the pane ends on the newest selection.
    void previewPaneReadsOffTheGuiThread() {
        const QString good = Write("apercu.jpg", fixtures::MakeJpeg(48, 32, 3));
        // Starts like a JPEG file, then 3 GiB of nothing (sparse: no disk is used).
        const QString endless = Write("sans-fin.jpg", QByteArray("\xFF\xD8", 2));
        // The cast is needed because 3 << 30 is 3221225472, beyond the range of a 32-bit int.
        QVERIFY(QFile::resize(endless, qint64(3) << 30));
        const auto remove = qScopeGuard([&] { QFile::remove(endless); });
        bool checked = false;
        // Queued before Execute, the timer fires inside the dialog's own event loop, when the
        // dialog is the active modal widget. If there is none, `checked` stays false and the last
        // line of the test fails.
        QTimer::singleShot(0, this, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (files == nullptr)
                return;
            // Rejects the dialog however the callback is left. A failed check returns early, and
            // with the dialog still open Execute would not come back.
            const auto close = qScopeGuard([files] { files->reject(); });
            files->setDirectory(dir.path());
            auto* size = files->findChild<QLabel*>(QStringLiteral("previewSize"));
            QVERIFY(size);
            Highlight(files, endless);
            QCOMPARE(size->text(), QStringLiteral("Image :"));
            Highlight(files, good);
            // Read on the pane's own thread: the answer comes through the event loop.
            QCOMPARE(size->text(), QStringLiteral("Image :"));
            QTRY_COMPARE(size->text(), QStringLiteral(" (48x32)"));
            // Going back to the long file must clear " (48x32)" at once: the size of the earlier
            // file may not stay beside a new selection while that is being read.
            Highlight(files, endless);
            QCOMPARE(size->text(), QStringLiteral("Image :"));
            checked = true;
        });
        QVERIFY(!frmprincipal->OpenPictureDialog1.Execute(frmprincipal));
        QVERIFY(checked);
    }

    // A name typed in is previewed as a highlighted one is, and Prévisualiser opens that file.
    void previewFollowsATypedName() {
        const QString typed = Write("tapee.jpg", fixtures::MakeJpeg(56, 42, 3));
        Write("autre.jpg", fixtures::MakeJpeg(20, 10, 3));
        // Loading another file first gives the pane a known start, " (20x10)". The later "
        // (56x42)" can then come only from the typed name.
        Load(Path("autre.jpg"));
        QString enlarged;
        ThroughRealDialog("pbchargeImg", [&](QFileDialog* files) {
            auto* size = files->findChild<QLabel*>(QStringLiteral("previewSize"));
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* button = files->findChild<QPushButton*>(QStringLiteral("previewButton"));
            QVERIFY(size && name && button);
            QTRY_COMPARE(size->text(), QStringLiteral(" (20x10)"));
            name->clear();
            // Typing key by key emits the line edit's textEdited signal, which setText does not.
            QTest::keyClicks(name, QStringLiteral("tapee.jpg"));
            QTRY_COMPARE(size->text(), QStringLiteral(" (56x42)"));
            // The enlarged view is modal, so the click below does not return until it closes. The
            // timer must therefore be queued first; it notes the title and closes the view from
            // within.
            QTimer::singleShot(0, this, [&] {
                if (QWidget* view = QApplication::activeModalWidget()) {
                    enlarged = view->windowTitle();
                    view->close();
                }
            });
            QTest::mouseClick(button, Qt::LeftButton);
        });
        QCOMPARE(enlarged, typed);
    }

    // Closing the dialog never waits for a preview still being read, whatever the decoder
    // (some cannot stop midway): here a read that stays stuck until the dialog is gone.
    void closingNeverWaitsForAPreview() {
        const QString slow = Write("lente.jpg", fixtures::MakeJpeg(48, 32, 3));
        // The flags are shared between the reading thread, which runs the hook, and the GUI
        // thread, hence atomics.
        std::atomic<bool> reading{false};
        std::atomic<bool> release{false};
        std::atomic<bool> read{false};
        plateforme::SetReadHook([&](const QString& path, qint64, qint64) {
            if (path != slow)
                return;
            reading = true;
            // Holds the read for at most 3000 * 10 ms, about 30 seconds, so that a test that goes
            // wrong still ends.
            for (int i = 0; i < 3000 && !release; ++i)
                QThread::msleep(10);
            read = true;
        });
        // The order matters: free the read, wait until the detached threads are finished, then
        // remove the hook. The hook refers to locals of this function, and the guard, declared
        // after them, runs before they are destroyed.
        const auto restore = qScopeGuard([&] {
            release = true;
            QVERIFY(plateforme::WaitForDetachedThreads(std::chrono::seconds(30)));
            plateforme::SetReadHook({});
        });
        bool closedWhileReading = false;
        QTimer::singleShot(0, this, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (files == nullptr)
                return;
            files->setDirectory(dir.path());
            Highlight(files, slow);
            // Closing earlier could happen before the read has begun, and the test would then
            // prove nothing.
            QTRY_VERIFY(reading);
            files->reject();
        });
        QVERIFY(!frmprincipal->OpenPictureDialog1.Execute(frmprincipal));
        // Back from the dialog while its preview is still inside the read.
        closedWhileReading = reading && !read;
        // `release` is set only by the guard on leaving, so a dialog that waited for its preview
        // would come back with `read` already true and fail here.
        QVERIFY(closedWhileReading);
    }

    // A file opened from outside (the file manager, the command line, a drop) makes its folder
    // the one both dialogs open in, as a file chosen in the open dialog does.
    void aFileFromOutsideOpensTheDialogsBesideIt() {
        QDir().mkpath(Path("ailleurs"));
        const QString photo = Write("ailleurs/dehors.jpg", fixtures::MakeJpeg(30, 20, 3));
        // Opens a picture in a different folder first, so that the folder found below can only
        // come from OuvrirFichiers.
        Load(Write("ici.jpg", fixtures::MakeJpeg(30, 20, 3)));
        frmprincipal->OuvrirFichiers({photo});
        QCoreApplication::processEvents();
        // The process's current directory follows the opened file too. Canonical paths are
        // compared because a temporary folder may be reached through a symbolic link.
        QCOMPARE(QDir::currentPath(), QFileInfo(photo).canonicalPath());
        for (const char* button : {"pbchargeImg", "pbsauveImg"}) {
            QString folder;
            ThroughRealDialog(
                button, [&](QFileDialog* files) { folder = files->directory().canonicalPath(); });
            QCOMPARE(folder, QFileInfo(photo).canonicalPath());
        }
    }

    // Without a thread of its own the pane reads on the dialog's thread: it still shows the file.
    void previewPaneWithoutAThread() {
        const QString good = Write("apercu-sans-fil.jpg", fixtures::MakeJpeg(40, 24, 3));
        // Thread starts fail from here on; the guard sets 0 again so that later tests get their
        // threads back.
        plateforme::SetFailingThreadsFrom(1);
        const auto restore = qScopeGuard([] { plateforme::SetFailingThreadsFrom(0); });
        bool checked = false;
        QTimer::singleShot(0, this, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (files == nullptr)
                return;
            const auto close = qScopeGuard([files] { files->reject(); });
            files->setDirectory(dir.path());
            auto* size = files->findChild<QLabel*>(QStringLiteral("previewSize"));
            QVERIFY(size);
            Highlight(files, good);
            QTRY_COMPARE(size->text(), QStringLiteral(" (40x24)"));
            checked = true;
        });
        QVERIFY(!frmprincipal->OpenPictureDialog1.Execute(frmprincipal));
        QVERIFY(checked);
    }

    void aboutWindow() {
        QCOMPARE(frmAbout->windowTitle(), QStringLiteral("A propos"));
        QCOMPARE(frmAbout->size(), QSize(418, 160));
        auto* copyright = frmAbout->findChild<QLabel*>("copyright");
        QVERIFY(copyright->text().startsWith(QStringLiteral("Kelmo_Resizer 1.0Beta2")));
        // The position is exact but the width is only a lower bound, since it depends on the font;
        // the size hint check ensures the text is not cut.
        QCOMPARE(copyright->pos(), QPoint(240, 112));
        QVERIFY(copyright->width() >= 173);
        QVERIFY(copyright->width() >= copyright->sizeHint().width());
        auto* banner = frmAbout->findChild<widgets::TImage*>("Image1");
        QCOMPARE(banner->Picture().size(), QSize(400, 96));
        QCOMPARE(banner->geometry(), QRect(8, 8, 400, 96));
        QTest::mouseClick(banner, Qt::LeftButton);
        // Comparing the whole list also shows that one click opens the site exactly once.
        QCOMPARE(opened, QStringList{QString::fromLatin1(kelmo::kSite)});

        // "&A propos" shows it modally; "Fermer" ends the modal run.
        bool wasModal = false;
        // trigger() does not return while the window is modal, so the click that ends it has to be
        // queued beforehand.
        QTimer::singleShot(0, frmAbout, [&] {
            wasModal = QApplication::activeModalWidget() == frmAbout;
            QTest::mouseClick(frmAbout->findChild<QPushButton*>("pbQuit"), Qt::LeftButton);
        });
        Child<QAction>("mm_a_about")->trigger();
        QVERIFY(wasModal);
        QVERIFY(!frmAbout->isVisible());
        QCOMPARE(frmAbout->result(), int(QDialog::Accepted));
    }

    // A plain QDialog rejects itself on Escape. Here the window must survive the key, and the
    // Accepted result confirms that the button ended it. Visibility is noted between the two
    // inputs, because afterwards the window is hidden in either case.
    void aboutWindowIgnoresEscape() {
        bool afterEscape = false;
        ThroughRealWindow<TfrmAbout>([&] { Child<QAction>("mm_a_about")->trigger(); },
                                     [&](TfrmAbout* about) {
                                         QTest::keyClick(about, Qt::Key_Escape);
                                         afterEscape = about->isVisible();
                                         QTest::mouseClick(about->findChild<QPushButton*>("pbQuit"),
                                                           Qt::LeftButton);
                                     });
        QVERIFY(afterEscape);
        QCOMPARE(frmAbout->result(), int(QDialog::Accepted));
    }
};

// Runs each private slot as a test, except those ending in _data, which supply the rows for the
// slot of the same name. The moc file is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(TestDialogues)
#include "tst_dialogues.moc"
