#include "bmpwriter.h"
#include "coeur/Ecriture.h"
#include "coeur/Lecture.h"
#include "coeur/Raccourcis.h"
#include "coeur/Travail.h"
#include "commande/Commande.h"
#include "exifblocks.h"
#include "fenetres.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "gui/FenetreLot.h"
#include "gui/Unit1.h"
#include "gui/widgets/Dialogs.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Threads.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

using widgets::TPictureDialog;

namespace {

// The reason given for a file whose content cannot be decoded. It appears after "Refusée : " in
// the state column and after the file name in the summary, so the expected texts for both are
// built from this one constant.
const QString kPasUneImage = QStringLiteral("ce n'est pas une image lisible");

// A file's publishing held until the test lets it go (the hook is a plain function).
std::atomic<int> gPublishing{0};
std::atomic<bool> gReleasePublishing{false};

void HoldPublishing(const QString&) {
    ++gPublishing;
    for (int i = 0; i < 6000 && !gReleasePublishing; ++i)
        QThread::msleep(5);
}

// Holds the first reading of the file named `name` (up to 10 s) until `release` is set; the hook
// goes once the threads left have ended.
struct HeldReading {
    explicit HeldReading(const QString& name) {
        plateforme::SetReadHook([this, name](const QString& path, qint64, qint64) {
            if (QFileInfo(path).fileName() != name || held.exchange(true))
                return;
            holding = true;
            for (int i = 0; i < 2000 && !release; ++i)
                QThread::msleep(5);
            holding = false;
        });
    }
    ~HeldReading() {
        release = true;
        plateforme::WaitForDetachedThreads(std::chrono::seconds(30));
        plateforme::SetReadHook({});
    }
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::atomic<bool> holding{false};
};

// What the batch writes of `file` at the main window's first width.
QByteArray Reduced300(const QString& file) {
    QSize size;
    return travail::SauvegardeDuFichier(file, travail::SortiePour(300), &size)->octets;
}

// The files of a folder, hidden and temporary ones too.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// The batch window, opened from the command line, a drop of several files or its menu item.
Q_DECLARE_METATYPE(travail::FormatSortie)

class TestLotFenetre : public FenetresTest {
    Q_OBJECT

    // The batch window, once it has listed its files (their headers are read off the GUI
    // thread).
    TfrmLot* LotWindow() {
        auto* lot = frmprincipal->findChild<TfrmLot*>();
        if (!lot)
            qFatal("no batch window");
        if (!QTest::qWaitFor([lot] { return !lot->EnListe(); }, 10000))
            qFatal("the batch window is still listing its files");
        return lot;
    }
    template <class T> T* LotChild(const QString& name) {
        T* child = LotWindow()->findChild<T*>(name);
        if (!child)
            qFatal("no child %s in the batch window", qPrintable(name));
        return child;
    }
    using FenetresTest::Click;
    void Click(QWidget* window, const char* name) {
        QTest::mouseClick(window->findChild<QAbstractButton*>(name), Qt::LeftButton);
    }
    // One column of the batch window's list, top to bottom.
    QStringList Column(int column) {
        auto* list = LotChild<QTreeWidget>("lv_fichiers");
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(column);
        return texts;
    }
    QString Summary() { return Summary(LotWindow()); }
    static QString Summary(TfrmLot* lot) {
        return lot->findChild<QPlainTextEdit*>("mm_resume")->toPlainText();
    }
    // `count` copies of `photo` named `<stem>00.jpg`, `<stem>01.jpg`…, opened in the batch window.
    QStringList Copies(const QString& stem, const QByteArray& photo, int count) {
        QDir().mkpath(QFileInfo(Path(stem)).path());
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << Write(stem + QString("%1.jpg").arg(i, 2, 10, QChar('0')), photo);
        frmprincipal->ReduirePlusieurs(files);
        return files;
    }
    // "Fermer" closes the window, and it goes away.
    void Close(TfrmLot* lot) {
        QPointer<TfrmLot> guard(lot);
        Click(lot, "pbFermer");
        QTRY_VERIFY(guard.isNull());
    }

private slots:
    // The batch window: a width preset from the main window, Return starts it, outputs beside
    // the originals byte for byte what the save command writes, a refused file listed.
    void batchWindowFromTheCommandLine_data() {
        // Each row picks a width in the main window and names the radio button that must then be
        // checked in the batch window. The options are of two kinds, buttons (cb_) and menu
        // actions (mm_), which the test tells apart by their prefix.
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
        QCoreApplication::processEvents();
        TfrmLot* lot = LotWindow();
        QVERIFY(lot->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), lot);
        QCOMPARE(lot->windowTitle(), QStringLiteral("Réduire plusieurs images"));
        // 600 × 560 is the least it takes, within a 1024 × 768 screen's room below its panels;
        // it grows as the user wants.
        QCOMPARE(lot->minimumSize(), QSize(600, 560));
        QVERIFY(lot->maximumSize().width() > 2000 && lot->maximumSize().height() > 2000);
        QVERIFY(LotChild<QRadioButton>(radio)->isChecked());
        QVERIFY(LotChild<QRadioButton>("rb_acote")->isChecked());
        QVERIFY(LotChild<QPushButton>("pbReduire")->isDefault());
        QCOMPARE(Column(0), QStringList({"photo.jpg", "faux.jpg", "plan.bmp"}));
        // Each header is read as the file is listed: the size it will be saved at, or why the
        // file will be refused.
        const auto shownSize = [width](QSize size) {
            const QSize saved = travail::TailleSauvee(size, travail::SortiePour(width));
            return QString("%1 × %2 → %3 × %4")
                .arg(size.width())
                .arg(size.height())
                .arg(saved.width())
                .arg(saved.height());
        };
        const QStringList sizes{shownSize(QSize(1024, 768)), "", shownSize(QSize(333, 500))};
        QCOMPARE(Column(1), sizes);
        QCOMPARE(Column(2), QStringList({"En attente", "Refusée : " + kPasUneImage, "En attente"}));

        QTest::keyClick(lot, Qt::Key_Return);
        QVERIFY(lot->EnCours());
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        const QString wide = QString("photo_%1.jpg").arg(width);
        const QString tall = QString("plan_%1.jpg").arg(width);
        QCOMPARE(Column(1), sizes);
        QCOMPARE(Column(2), QStringList({"Réduite : " + wide, "Refusée : " + kPasUneImage,
                                         "Réduite : " + tall}));
        QCOMPARE(Summary(), "2 images réduites, 1 refusée\nfaux.jpg : " + kPasUneImage);
        QCOMPARE(LotChild<QProgressBar>("pg_progression")->value(), 3);
        QVERIFY(shown.isEmpty());

        // The main window's save, same file, same width.
        Close(lot);
        for (const auto& [source, output] : {std::pair{jpeg, wide}, std::pair{bmp, tall}}) {
            Load(source);
            Save(Path(QString("sauve-%1-%2").arg(width).arg(output)));
            QCOMPARE(fixtures::ReadFile(folder + "/" + output),
                     fixtures::ReadFile(Path(QString("sauve-%1-%2").arg(width).arg(output))));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 5);
    }

    // A window for real folders: resizable from today's size up, the list taking the room, the
    // state column in sight, long names elided in their middle with the whole path as their tip,
    // and a mnemonic of its own on every control.
    void batchWindowForRealFolders() {
        QDir().mkpath(Path("grande"));
        QStringList files;
        const QByteArray photo = fixtures::MakeJpeg(64, 48, 3);
        const QString longName =
            "usr_share_backgrounds_gnome_adwaita_wallpaper_de_tres_long_nom_numero_01.jpg";
        files << Write("grande/" + longName, photo);
        for (int i = 0; i < 40; ++i)
            files << Write(QString("grande/p%1.jpg").arg(i, 2, 10, QChar('0')), photo);
        frmprincipal->ReduirePlusieurs(files);
        TfrmLot* lot = LotWindow();
        QVERIFY(QTest::qWaitForWindowExposed(lot));
        // Everything fits at the least size.
        QCOMPARE_LE(lot->layout()->minimumSize().width(), 600);
        QCOMPARE_LE(lot->layout()->minimumSize().height(), 560);
        auto* list = LotChild<QTreeWidget>("lv_fichiers");
        QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(list->topLevelItem(0)->toolTip(0), files.first());
        // As it opens, fifteen rows at least are in sight.
        QCOMPARE_GE(list->viewport()->height(),
                    15 * list->visualItemRect(list->topLevelItem(0)).height());
        const auto stateInSight = [list] {
            const int right =
                list->header()->sectionViewportPosition(2) + list->header()->sectionSize(2);
            return right <= list->viewport()->width() && list->header()->sectionSize(2) >= 150;
        };
        lot->resize(600, 560);
        QTRY_COMPARE(lot->size(), QSize(600, 560));
        QVERIFY(stateInSight());
        const int rowsBefore = list->viewport()->height();
        const int nameBefore = list->header()->sectionSize(0);
        lot->resize(1250, 880);
        QTRY_COMPARE(lot->size(), QSize(1250, 880));
        QVERIFY(stateInSight());
        QCOMPARE_GE(list->viewport()->height(), rowsBefore + 280);
        QCOMPARE_GE(list->header()->sectionSize(0), nameBefore + 250);
        // Wide enough, the long name is whole.
        QCOMPARE_GE(list->header()->sectionSize(0),
                    list->fontMetrics().horizontalAdvance(longName) + 10);

        // Each control that can be reached by Alt has its own letter.
        QMap<QChar, QString> letters;
        for (QAbstractButton* button : lot->findChildren<QAbstractButton*>()) {
            if (button->text().isEmpty() || !button->isVisibleTo(lot))
                continue;
            const qsizetype amp = button->text().indexOf(u'&');
            QVERIFY2(amp >= 0 && amp + 1 < button->text().size(),
                     qPrintable(button->objectName() + " has no mnemonic"));
            const QChar letter = button->text()[amp + 1].toLower();
            QVERIFY2(!letters.contains(letter),
                     qPrintable(button->objectName() + " and " + letters[letter]));
            letters[letter] = button->objectName();
        }
        QVERIFY(letters.size() >= 20);
        // So has each label that gives its letter to the field beside it.
        for (const QLabel* label : lot->findChildren<QLabel*>()) {
            const qsizetype amp = label->text().indexOf(u'&');
            if (label->buddy() == nullptr || amp < 0)
                continue;
            const QChar letter = label->text()[amp + 1].toLower();
            QVERIFY2(!letters.contains(letter),
                     qPrintable(label->objectName() + " and " + letters[letter]));
            letters[letter] = label->objectName();
        }
        QCOMPARE(LotChild<QLabel>("lb_qualite")->buddy(), LotChild<QSpinBox>("sb_qualite"));
        // Alt and a letter act: the 1024 size, then Réduire.
        QApplication::setActiveWindow(lot);
        QVERIFY(QTest::qWaitForWindowActive(lot));
        QTest::keyClick(lot, Qt::Key_1, Qt::AltModifier);
        QTRY_VERIFY(LotChild<QRadioButton>("rb_largeur5")->isChecked());
        QTest::keyClick(lot, Qt::Key_R, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(Summary() == QStringLiteral("41 images réduites"), 30000);
        QVERIFY(QFileInfo::exists(Path("grande/p00_1024.jpg")));
        Close(lot);
    }

    // The size, the quality and the weight chosen in the window reach the files: the bytes the
    // core function gives for them.
    void batchSizesQualityAndWeight_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<int>("other"); // for "Autre"
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("weight"); // 0: none
        QTest::addColumn<QString>("shown");
        QTest::newRow("1024 at 80") << "rb_largeur5" << 0 << 80 << 0 << "1600 × 1200 → 1024 × 768";
        QTest::newRow("2048 never enlarges")
            << "rb_largeur8" << 0 << 50 << 0 << "1600 × 1200 → 1600 × 1200";
        QTest::newRow("another size") << "rb_autre" << 777 << 90 << 0 << "1600 × 1200 → 777 × 583";
        QTest::newRow("within 40 Ko")
            << "rb_largeur4" << 0 << 95 << 40 << "1600 × 1200 → 800 × 600";
        QTest::newRow("the main window's 300")
            << "rb_largeur1" << 0 << 50 << 0 << "1600 × 1200 → 300 × 225";
    }
    void batchSizesQualityAndWeight() {
        QFETCH(QString, radio);
        QFETCH(int, other);
        QFETCH(int, quality);
        QFETCH(int, weight);
        QFETCH(QString, shown);
        const QString sub = QString("choix-%1").arg(QTest::currentDataTag());
        QDir().mkpath(Path(sub));
        const QString photo =
            Write(sub + "/photo.jpg", fixtures::MakeJpegOf(fixtures::Noise(1600, 1200)));
        frmprincipal->ReduirePlusieurs(
            {photo, Write(sub + "/b.jpg", fixtures::MakeJpeg(40, 30, 3))});
        TfrmLot* lot = LotWindow();
        QVERIFY(!LotChild<QSpinBox>("sb_largeur")->isEnabled());
        QVERIFY(!LotChild<QSpinBox>("sb_poids")->isEnabled());
        Click(lot, qPrintable(radio));
        if (other > 0) {
            QVERIFY(LotChild<QSpinBox>("sb_largeur")->isEnabled());
            LotChild<QSpinBox>("sb_largeur")->setValue(other);
        }
        LotChild<QSpinBox>("sb_qualite")->setValue(quality);
        if (weight > 0) {
            Click(lot, "cb_poids");
            QVERIFY(LotChild<QSpinBox>("sb_poids")->isEnabled());
            LotChild<QSpinBox>("sb_poids")->setValue(weight);
        }
        QCOMPARE(Column(1)[0], shown);
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        // Smooth beyond the main window's widths, as the box shows it.
        const int width = other > 0 ? other : travail::kTaillesLot[radio.right(1).toInt() - 1];
        const travail::Sortie sortie = travail::SortiePour(
            width, travail::LisseParDefaut(travail::RegleLargeur(width)), quality, weight);
        QCOMPARE(LotChild<QCheckBox>("cb_sansLissage")->isChecked(), !sortie.lisse);
        QSize size;
        const QString output = Path(sub + QString("/photo_%1.jpg").arg(sortie.largeur));
        QVERIFY(fixtures::ReadFile(output) ==
                travail::SauvegardeDuFichier(photo, sortie, &size)->octets);
        if (weight > 0)
            QCOMPARE_LE(QFileInfo(output).size(), weight * 1000);
        QVERIFY(shown.isEmpty() || Summary() == QStringLiteral("2 images réduites"));
        Close(lot);
    }

    // The format chosen in the window reaches the files, under its extension: the bytes the core
    // function gives for it; a lossless one takes neither quality nor weight.
    void batchFormats_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<travail::FormatSortie>("format");
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<bool>("lossy");
        using F = travail::FormatSortie;
        QTest::newRow("WebP") << "WebP" << F::Webp << QStringList{"logo_300.webp", "photo_300.webp"}
                              << true;
        QTest::newRow("PNG") << "PNG" << F::Png << QStringList{"logo_300.png", "photo_300.png"}
                             << false;
        QTest::newRow("AVIF") << "AVIF" << F::Avif << QStringList{"logo_300.avif", "photo_300.avif"}
                              << true;
        QTest::newRow("the original's") << "Celui de l'original" << F::Origine
                                        << QStringList{"logo_300.png", "photo_300.jpg"} << true;
        QTest::newRow("JPEG") << "JPEG" << F::Jpeg << QStringList{"logo_300.jpg", "photo_300.jpg"}
                              << true;
    }
    void batchFormats() {
        QFETCH(QString, choice);
        QFETCH(travail::FormatSortie, format);
        QFETCH(QStringList, made);
        QFETCH(bool, lossy);
        const QString sub = QString("formats-%1").arg(QTest::currentDataTag());
        QDir().mkpath(Path(sub));
        const QStringList sources{
            Write(sub + "/photo.jpg", fixtures::MakeJpeg(640, 480, 3)),
            Write(sub + "/logo.png", formats::WriteRgbPng(fixtures::Noise(200, 100)))};
        frmprincipal->ReduirePlusieurs(sources);
        TfrmLot* lot = LotWindow();
        Click(lot, "rb_largeur1");
        QComboBox* formats = LotChild<QComboBox>("cb_format");
        QCOMPARE(formats->currentText(), QString("JPEG"));
        formats->setCurrentIndex(formats->findText(choice));
        QCOMPARE(LotChild<QSpinBox>("sb_qualite")->isEnabled(), lossy);
        QCOMPARE(LotChild<QCheckBox>("cb_poids")->isEnabled(), lossy);
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QStringList outputs = QDir(Path(sub)).entryList({"*_300.*"}, QDir::Files, QDir::Name);
        QCOMPARE(outputs, made);
        travail::Sortie sortie = travail::SortiePour(300);
        sortie.format = format;
        for (const QString& source : sources) {
            QSize size;
            const QString output =
                Path(sub + '/' + made[QFileInfo(source).fileName().startsWith("logo") ? 0 : 1]);
            QVERIFY(fixtures::ReadFile(output) ==
                    travail::SauvegardeDuFichier(source, sortie, &size)->octets);
        }
        Close(lot);
    }

    // The metadata list and the file's date, through the widgets: each entry writes what the
    // batch writes for that choice, the first one following the size; the date box gives the
    // output its original's time.
    void metadataAndDateChoices_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("story"); // the camera's make is in the file
        QTest::newRow("default at 800") << "rb_largeur4" << 0 << true;
        QTest::newRow("default at 300") << "rb_largeur1" << 0 << false;
        QTest::newRow("essentials at 300") << "rb_largeur1" << 1 << true;
        QTest::newRow("all at 800") << "rb_largeur4" << 2 << true;
        QTest::newRow("none at 800") << "rb_largeur4" << 3 << false;
    }
    void metadataAndDateChoices() {
        QFETCH(QString, radio);
        QFETCH(int, entry);
        QFETCH(bool, story);
        const QString sub = QString("meta-%1").arg(QTest::currentDataTag());
        QDir().mkpath(Path(sub));
        const QString photo =
            Write(sub + "/photo.jpg",
                  exif::InJpeg(fixtures::MakeJpegOf(fixtures::Noise(1200, 900)), exif::Camera(6)));
        const QDateTime old(QDate(2018, 3, 4), QTime(5, 6, 7), Qt::UTC);
        {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        frmprincipal->ReduirePlusieurs({photo});
        TfrmLot* lot = LotWindow();
        auto* list = LotChild<QComboBox>("cmb_metadonnees");
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(!LotChild<QCheckBox>("cb_dateFichier")->isChecked());
        Click(lot, qPrintable(radio));
        list->setCurrentIndex(entry);
        Click(lot, "cb_dateFichier");
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        travail::Sortie sortie =
            radio == "rb_largeur1" ? travail::SortiePour(300) : travail::SortiePour(800, true);
        if (entry > 0)
            sortie.metadonnees =
                std::array{travail::Metadonnees::Essentielles, travail::Metadonnees::Toutes,
                           travail::Metadonnees::Aucune}[size_t(entry - 1)];
        const QString output = Path(sub + QString("/photo_%1.jpg").arg(sortie.largeur));
        const QByteArray bytes = fixtures::ReadFile(output);
        QSize size;
        QVERIFY(bytes == travail::SauvegardeDuFichier(photo, sortie, &size)->octets);
        QCOMPARE(bytes.contains("Canon"), story);
        QCOMPARE(QFileInfo(output).lastModified(), old);
        Close(lot);
    }

    // Folders: added through the real dialog, and with their subfolders when asked; each file
    // once, in name order, never an earlier run's output; a second run leaves what it did
    // ("Déjà réduite"), "Refaire les images déjà réduites" makes new copies.
    void batchOfFolders() {
        QDir().mkpath(Path("album/sous"));
        const QByteArray photo = fixtures::MakeJpeg(640, 480, 3);
        const QString b = Write("album/b.jpg", photo);
        Write("album/a.jpg", photo);
        Write("album/notes.txt", "pas une image");
        Write("album/sous/c.jpg", photo);
        frmprincipal->ReduirePlusieurs({b});
        TfrmLot* lot = LotWindow();
        // The real folder dialog, starting beside the last file listed.
        QString start;
        QTimer::singleShot(0, lot, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            start = dialog->directory().absolutePath();
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(Path("album"));
            static_cast<QDialog*>(dialog)->accept();
        });
        Click(lot, "pb_ajouterDossier");
        QCOMPARE(start, Path("album"));
        QCOMPARE(Column(0), QStringList({"b.jpg", "a.jpg"}));
        // Ticked afterwards, the folder listed takes its subfolders.
        Click(lot, "cb_recursif");
        QCOMPARE(Column(0), QStringList({"b.jpg", "a.jpg", "c.jpg"}));
        widgets::SetNextFolderAnswer(Path("album"));
        Click(lot, "pb_ajouterDossier");
        QCOMPARE(Column(0), QStringList({"b.jpg", "a.jpg", "c.jpg"}));
        QCOMPARE(LotChild<QProgressBar>("pg_progression")->maximum(), 3);
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("3 images réduites"));
        Close(lot);

        // Again on the folder, given alone: its subfolders too; nothing new, and the outputs
        // are not taken for originals.
        frmprincipal->ReduirePlusieurs({Path("album")});
        lot = LotWindow();
        QVERIFY(LotChild<QCheckBox>("cb_recursif")->isChecked());
        QCOMPARE(Column(0), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Column(2), QStringList({"Déjà réduite : a_300.jpg", "Déjà réduite : b_300.jpg",
                                         "Déjà réduite : c_300.jpg"}));
        QCOMPARE(Summary(), QStringLiteral("Aucune image réduite, 3 déjà réduites"));
        QCOMPARE(LotChild<QProgressBar>("pg_progression")->value(), 3);
        QCOMPARE(QDir(Path("album")).entryList({"*_300*"}, QDir::Files).size(), 2);
        // Asked to make them again: new copies, numbered.
        Click(lot, "cb_toujours");
        Click(lot, "rb_largeur2");
        Click(lot, "rb_largeur1");
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Column(2), QStringList({"Déjà réduite : a_300.jpg", "Déjà réduite : b_300.jpg",
                                         "Déjà réduite : c_300.jpg"}));
        Close(lot);
        frmprincipal->ReduirePlusieurs({Path("album")});
        lot = LotWindow();
        Click(lot, "cb_toujours");
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Column(2), QStringList({"Réduite : a_300-2.jpg", "Réduite : b_300-2.jpg",
                                         "Réduite : c_300-2.jpg"}));
        Close(lot);
    }

    // Started from outside with several files, the batch window stands alone: no main window
    // over which it opens, and closing it ends the program.
    void batchWindowAlone() {
        QDir().mkpath(Path("seule"));
        const QString a = Write("seule/a.jpg", fixtures::MakeJpeg(40, 30, 3));
        const QString b = Write("seule/b.jpg", fixtures::MakeJpeg(30, 40, 3));
        bool ended = false;
        ChoixLot choix;
        choix.sortie = travail::SortiePour(300);
        QPointer<TfrmLot> lot = TfrmLot::Seule({a, b}, choix, 24, [&] { ended = true; });
        QVERIFY(QTest::qWaitForWindowExposed(lot));
        QVERIFY(lot->isWindow());
        QCOMPARE(lot->parentWidget(), nullptr);
        QVERIFY(lot->findChild<QRadioButton*>("rb_largeur1")->isChecked());
        QTRY_VERIFY(!lot->EnListe());
        QTest::mouseClick(lot->findChild<QPushButton*>("pbFermer"), Qt::LeftButton);
        QTRY_VERIFY(lot.isNull());
        QVERIFY(ended);
    }

    // Started from the file manager's menu: the choices given are the window's, the run starts
    // with no key pressed, the folder's tree is walked, and the summary is there at the end.
    void batchWindowStartedAtOnce() {
        QDir().mkpath(Path("menu/album/jour1"));
        const QString album = Path("menu/album");
        Write("menu/album/a.jpg", fixtures::MakeJpeg(2000, 1500, 3));
        Write("menu/album/jour1/b.jpg", fixtures::MakeJpeg(1500, 2000, 4));
        Write("menu/album/jour1/notes.txt", "pas une image");
        const QString out = Path("menu/sorties");
        QDir().mkpath(out);
        const commande::Arguments arguments = commande::Analyser(
            {"--fenetre", "--largeur", "1024", "--poids", "300", "--recursif", "-d", out, album});
        QCOMPARE(arguments.erreur, QString());
        bool ended = false;
        QPointer<TfrmLot> lot =
            TfrmLot::Seule(arguments.fichiers,
                           ChoixLot{arguments.sortie, arguments.dossier, arguments.recursif,
                                    arguments.toujours, arguments.lancer},
                           24, [&] { ended = true; });
        QVERIFY(QTest::qWaitForWindowExposed(lot));
        QTRY_VERIFY_WITH_TIMEOUT(lot->EnCours() || !Summary(lot).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QVERIFY(lot->findChild<QRadioButton*>("rb_largeur5")->isChecked());
        QVERIFY(lot->findChild<QCheckBox*>("cb_poids")->isChecked());
        QCOMPARE(lot->findChild<QSpinBox*>("sb_poids")->value(), 300);
        QVERIFY(lot->findChild<QCheckBox*>("cb_recursif")->isChecked());
        QVERIFY(lot->findChild<QRadioButton*>("rb_dossier")->isChecked());
        QCOMPARE(Summary(lot).section(u'\n', 0, 0), QStringLiteral("2 images réduites"));
        // The folder's tree is kept under the chosen one.
        for (const QString name : {"a_1024.jpg", "jour1/b_1024.jpg"}) {
            const QFileInfo made(QDir(out).filePath(name));
            QVERIFY2(made.isFile(), qPrintable(name));
            QCOMPARE_LE(made.size(), 300 * 1000);
        }
        QVERIFY(lot->findChild<QPushButton*>("pbOuvrirDossier")->isEnabled());
        QTest::mouseClick(lot->findChild<QPushButton*>("pbFermer"), Qt::LeftButton);
        QTRY_VERIFY(lot.isNull());
        QVERIFY(ended);
    }

    // A folder given alone from outside is an album: its subfolders are listed too.
    void aFolderAloneFromOutsideIsWalkedDown() {
        QDir().mkpath(Path("dehors/album/jour1"));
        Write("dehors/album/a.jpg", fixtures::MakeJpeg(40, 30, 3));
        Write("dehors/album/jour1/b.jpg", fixtures::MakeJpeg(30, 40, 3));
        ChoixLot choix;
        choix.sortie = travail::SortiePour(300);
        QPointer<TfrmLot> lot = TfrmLot::Seule({Path("dehors/album")}, choix, 24, {});
        QVERIFY(QTest::qWaitForWindowExposed(lot));
        QVERIFY(lot->findChild<QCheckBox*>("cb_recursif")->isChecked());
        auto* list = lot->findChild<QTreeWidget*>("lv_fichiers");
        QTRY_VERIFY(!lot->EnListe());
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(1)->text(0), QString("b.jpg"));
        QTest::mouseClick(lot->findChild<QPushButton*>("pbFermer"), Qt::LeftButton);
        QTRY_VERIFY(lot.isNull());
    }

    // A mistake in those choices is told in an error box (no terminal shows the program's
    // words), naming what is wrong.
    void aMistakeInTheChoicesIsShownInABox() {
        const commande::Arguments arguments =
            commande::Analyser({"--fenetre", "--largeur", "5", Path("menu")});
        QCOMPARE(arguments.mode, commande::Arguments::Mode::Erreur);
        QVERIFY(commande::DemandeFenetre({"--fenetre", "--largeur", "5", Path("menu")}));
        TfrmLot::RefuserChoix(arguments.erreur);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].message.kind, widgets::MessageKind::Error);
        QCOMPARE(shown[0].message.caption, widgets::ApplicationTitle());
        QVERIFY2(shown[0].message.text.contains("largeur 5 : choisir de 16 à 8192 pixels"),
                 qPrintable(shown[0].message.text));
    }

    // With no file manager to open the folder, the user is told so, in French.
    void openingTheFolderWithoutAFileManager() {
        QDir().mkpath(Path("sans-gestionnaire"));
        const QString photo = Write("sans-gestionnaire/p.jpg", fixtures::MakeJpeg(64, 48, 3));
        frmprincipal->ReduirePlusieurs(
            {photo, Write("sans-gestionnaire/q.jpg", fixtures::MakeJpeg(48, 64, 3))});
        TfrmLot* lot = LotWindow();
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        // An empty recorder stops the test from intercepting the opening of folders, so the click
        // below goes through the real attempt and its failure.
        widgets::SetShellRecorder({});
        // Puts back the recorder that fills opened, on which batchOpensTheFolder relies. A guard
        // is needed because a failed QCOMPARE returns from the test at once.
        const auto restore = qScopeGuard(
            [this] { widgets::SetShellRecorder([this](const QString& a) { opened << a; }); });
        Click(lot, "pbOuvrirDossier");
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().message.text,
                 "Aucun gestionnaire de fichiers n'a pu ouvrir le dossier " +
                     Path("sans-gestionnaire") + ". Les images réduites y sont.");
        Close(lot);
    }

    void batchSummary_data() {
        QTest::addColumn<int>("good");
        QTest::addColumn<QStringList>("bad"); // fixture names, see below
        QTest::addColumn<QString>("summary");
        // The rows cover the wordings of the count: "Aucune" for none, the singular for one, the
        // plural from two on, separately for reduced and refused files.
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
        const QMap<QString, QPair<QByteArray, QString>> kinds{
            {"faux.jpg", {"pas une image", kPasUneImage}},
            {"vide.jpg", {"", "fichier vide"}},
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
        frmprincipal->ReduirePlusieurs(files);
        TfrmLot* lot = LotWindow();
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), expected.join(u'\n'));
        QCOMPARE(LotChild<QLabel>("lb_courant")->text(), QStringLiteral("Terminé."));
        // Ready to carry on.
        QVERIFY(LotChild<QPushButton>("pbReduire")->isEnabled());
        QCOMPARE(LotChild<QPushButton>("pbOuvrirDossier")->isEnabled(), good > 0);
        QVERIFY(!LotChild<QPushButton>("pbAnnuler")->isEnabled());
        // Return still means Réduire.
        QVERIFY(LotChild<QPushButton>("pbReduire")->isDefault());
        QVERIFY(!LotChild<QPushButton>("pbFermer")->isDefault());
        QVERIFY(shown.isEmpty());
    }

    void batchIntoAChosenFolder() {
        const QString folder = Path("choisi");
        QDir().mkpath(folder);
        const QString photo = Write("vacances.jpg", fixtures::MakeJpeg(800, 600, 3));
        const QString other = Write("plage.jpg", fixtures::MakeJpeg(600, 800, 3));
        Write("choisi/vacances_300.jpg", "pris");
        frmprincipal->ReduirePlusieurs({photo, other});
        QVERIFY(!LotChild<QRadioButton>("rb_dossier")->isEnabled());
        widgets::SetNextFolderAnswer(std::nullopt);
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
        QCOMPARE(Column(2), QStringList({"Réduite : vacances_300-2.jpg (autre image du même nom)",
                                         "Réduite : plage_300.jpg"}));
        QCOMPARE(fixtures::ReadFile(folder + "/vacances_300.jpg"), QByteArray("pris"));
        QVERIFY(fixtures::ReadFile(folder + "/vacances_300-2.jpg").startsWith("\xFF\xD8"));
        QVERIFY(fixtures::ReadFile(folder + "/plage_300.jpg").startsWith("\xFF\xD8"));
        QVERIFY(!QFileInfo::exists(Path("vacances_300.jpg")));
    }

    // A holiday folder by keyboard alone: given alone it brings its subfolders, Return reduces
    // into the folder chosen with the days' tree kept, and Return again after another quality
    // writes new files, said why, never "déjà réduite".
    void holidayFolderByKeyboard() {
        QDir().mkpath(Path("vacances/jour1"));
        QDir().mkpath(Path("vacances/jour2"));
        Write("vacances/2023.jpg", fixtures::MakeJpeg(800, 600, 3));
        Write("vacances/jour1/img.jpg", fixtures::MakeJpeg(800, 600, 3));
        Write("vacances/jour2/img.jpg", fixtures::MakeJpeg(600, 800, 3));
        Write("vacances/jour2/img_2024.jpg", fixtures::MakeJpeg(640, 480, 3));
        frmprincipal->ReduirePlusieurs({Path("vacances")});
        TfrmLot* lot = LotWindow();
        QCOMPARE(Column(0), QStringList({"2023.jpg", "img.jpg", "img.jpg", "img_2024.jpg"}));
        widgets::SetNextFolderAnswer(Path("envoi"));
        Click(lot, "pb_dossier");
        QTest::keyClick(lot, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("4 images réduites"));
        QVERIFY(QFileInfo::exists(Path("envoi/jour1/img_300.jpg")));
        QVERIFY(QFileInfo::exists(Path("envoi/jour2/img_300.jpg")));
        QVERIFY(QFileInfo::exists(Path("envoi/jour2/img_2024_300.jpg")));
        QVERIFY(QFileInfo::exists(Path("envoi/2023_300.jpg")));
        LotChild<QSpinBox>("sb_qualite")->setValue(85);
        QTest::keyClick(lot, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("4 images réduites"));
        QVERIFY(QFileInfo::exists(Path("envoi/jour1/img_300-2.jpg")));
        QCOMPARE(Column(2).first(), QStringLiteral("Réduite : 2023_300-2.jpg (réglages changés)"));
        QCOMPARE(QDir(Path("envoi/jour2")).entryList(QDir::Files).size(), 4);
        // Escape closes.
        QPointer<TfrmLot> guard(lot);
        QTest::keyClick(lot, Qt::Key_Escape);
        QTRY_VERIFY(guard.isNull() || !guard->isVisible());
    }

    // The main window's smooth choice is the batch window's at first; a smooth run writes what
    // the smooth save writes for each file.
    void smoothChoiceCarriesOver() {
        const QString sub = "lisse";
        QDir(dir.path()).mkpath(sub);
        const QString a = Write(sub + "/a.jpg", fixtures::MakeJpegOf(fixtures::Noise(1200, 900)));
        const QString b = Write(sub + "/b.jpg", fixtures::MakeJpegOf(fixtures::Noise(700, 900)));
        frmprincipal->findChild<QAction*>("mm_o_lisse")->setChecked(true);
        const auto off =
            qScopeGuard([] { frmprincipal->findChild<QAction*>("mm_o_lisse")->setChecked(false); });
        frmprincipal->ReduirePlusieurs({a, b});
        // Smooth at 300 as the main window asks: the box unticked.
        QVERIFY(!LotChild<QCheckBox>("cb_sansLissage")->isChecked());
        Click(LotWindow(), "pbReduire");
        QVERIFY(!LotChild<QCheckBox>("cb_sansLissage")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!LotWindow()->EnCours(), 30000);
        for (const QString& source : {a, b}) {
            QSize size;
            const QString out =
                QFileInfo(source).path() + "/" + QFileInfo(source).completeBaseName() + "_300.jpg";
            QVERIFY(fixtures::ReadFile(out) ==
                    travail::SauvegardeDuFichier(source, travail::SortiePour(300, true), &size)
                        ->octets);
        }
        Close(LotWindow());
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
        const QByteArray reduced =
            travail::SauvegardeDe(travail::LireImage(Write("r.jpg", photo)).image,
                                  travail::SortiePour(300))
                .octets;
        // Enough files that some are never started whatever the number of cores.
        const int count = QThread::idealThreadCount() * 8 + 80;
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << Write(sub + QString("/p%1.jpg").arg(i, 3, 10, QChar('0')), photo);
        frmprincipal->ReduirePlusieurs(files);
        QPointer<TfrmLot> lot = LotWindow();
        auto* progress = LotChild<QProgressBar>("pg_progression");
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
            QTRY_VERIFY_WITH_TIMEOUT(lot.isNull(), 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
            QVERIFY(lot->isVisible());
            QCOMPARE(LotChild<QLabel>("lb_courant")->text(), QStringLiteral("Arrêté."));
            const QStringList states = Column(2);
            const qsizetype reduites =
                states.filter(QRegularExpression("^Réduite : p\\d+_300.jpg$")).size();
            const qsizetype stopped = states.count("Annulée");
            QCOMPARE(reduites + stopped, count);
            // The first one at least: of the others under way when Annuler came, those being
            // written are finished and those being read are left, as the machine's timing has it
            // (annulerLeavesTheFilesBeingRead holds each case in place).
            QVERIFY(reduites >= 1);
            const QString reduced = reduites == 1 ? QStringLiteral("1 image réduite")
                                                  : QString("%1 images réduites").arg(reduites);
            QCOMPARE(Summary(), QString("%1, %2 annulées").arg(reduced).arg(stopped));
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
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 count + done);
        QVERIFY(shown.isEmpty());
    }

    // Annuler stops at once: the files being read are left to their threads, which end on their
    // own and write nothing; the one being written is finished whole, and the run ends with it.
    // The window then carries on with the files left.
    void annulerLeavesTheFilesBeingRead() {
        if (QThread::idealThreadCount() < 2)
            QSKIP("one file at a time: none is read while another is written");
        const QString sub = "arret-lectures";
        const int count = QThread::idealThreadCount() + 3;
        const QStringList files = Copies(sub + "/p", fixtures::MakeJpeg(320, 240, 3), count);
        TfrmLot* lot = LotWindow();
        // Every reading but p00's is held; p00's publishing is held.
        std::atomic<bool> releaseReads{false};
        std::atomic<int> heldReads{0};
        plateforme::SetReadHook([&](const QString& path, qint64, qint64) {
            if (QFileInfo(path).fileName() == "p00.jpg")
                return;
            ++heldReads;
            for (int i = 0; i < 6000 && !releaseReads; ++i)
                QThread::msleep(5);
        });
        gPublishing = 0;
        gReleasePublishing = false;
        plateforme::SetBeforePublishHook(HoldPublishing);
        const auto restore = qScopeGuard([&] {
            releaseReads = true;
            gReleasePublishing = true;
            plateforme::WaitForDetachedThreads(std::chrono::seconds(60));
            plateforme::SetReadHook({});
            plateforme::SetBeforePublishHook(nullptr);
        });
        Click(lot, "pbReduire");
        QTRY_VERIFY(gPublishing == 1 && heldReads > 0);
        Click(lot, "pbAnnuler");
        // The file being written holds the run until it is published.
        QTest::qWait(50);
        QVERIFY(lot->EnCours());
        gReleasePublishing = true;
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 10000);
        QCOMPARE(LotChild<QLabel>("lb_courant")->text(), QStringLiteral("Arrêté."));
        QCOMPARE(Summary(), QString("1 image réduite, %1 annulées").arg(count - 1));
        QCOMPARE(Column(2).first(), QStringLiteral("Réduite : p00_300.jpg"));
        QCOMPARE(Column(2).count("Annulée"), count - 1);
        QCOMPARE(fixtures::ReadFile(Path(sub + "/p00_300.jpg")), Reduced300(files[0]));
        // Their readings still under way, then ended: nothing more is written.
        QVERIFY(!plateforme::WaitForDetachedThreads(std::chrono::milliseconds(0)));
        const QStringList stopped = Entries(Path(sub));
        QCOMPARE(stopped.size(), count + 1);
        releaseReads = true;
        QVERIFY(plateforme::WaitForDetachedThreads(std::chrono::seconds(60)));
        QCOMPARE(Entries(Path(sub)), stopped);
        plateforme::SetReadHook({});
        // Réduire carries on with the files stopped.
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QString("%1 images réduites").arg(count));
        QCOMPARE(Entries(Path(sub)).size(), 2 * count);
        Close(lot);
    }

    // The same with large photos and no hook: Annuler as soon as the first decoding starts.
    // What is there once the window says "Arrêté." is whole, and nothing appears after it while
    // the readings left end on their own.
    void annulerOnLargePhotos() {
        const QString sub = "arret-grandes";
        const int count = QThread::idealThreadCount() + 4;
        const QStringList files = Copies(sub + "/g", fixtures::MakeJpeg(6000, 4000, 3), count);
        TfrmLot* lot = LotWindow();
        auto* list = LotChild<QTreeWidget>("lv_fichiers");
        bool clicked = false;
        QObject::connect(list->model(), &QAbstractItemModel::dataChanged, lot, [&] {
            if (!clicked && Column(2).contains("En cours")) {
                clicked = true;
                Click(lot, "pbAnnuler");
            }
        });
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 60000);
        QVERIFY(clicked);
        const QStringList stopped = Entries(Path(sub));
        const QStringList made = stopped.filter(QRegularExpression("^g\\d+_300\\.jpg$"));
        QCOMPARE(stopped.size(), count + made.size());
        // One file written when Annuler came is said in the singular.
        const QString reduites = made.isEmpty() ? QString("Aucune image réduite")
                                 : made.size() == 1
                                     ? QString("1 image réduite")
                                     : QString("%1 images réduites").arg(made.size());
        QCOMPARE(Summary(), QString("%1, %2 annulées").arg(reduites).arg(count - made.size()));
        const QByteArray reduced = Reduced300(files[0]);
        for (const QString& name : made)
            QVERIFY(fixtures::ReadFile(Path(sub + "/" + name)) == reduced);
        QVERIFY(plateforme::WaitForDetachedThreads(std::chrono::seconds(120)));
        QCOMPARE(Entries(Path(sub)), stopped);
        Close(lot);
    }

    // A file left gets its row: another name of a photo listed (a hard link), an output given by
    // name beside its original; the summary counts every row, and a run leaves them as they are.
    void leftFilesHaveTheirRows() {
        const QString sub = "laissees";
        QDir().mkpath(Path(sub));
        const QString a = Write(sub + "/a.jpg", fixtures::MakeJpeg(640, 480, 3));
        const QString b = Path(sub + "/b.jpg");
        QCOMPARE(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
        frmprincipal->ReduirePlusieurs({a, b});
        TfrmLot* lot = LotWindow();
        QCOMPARE(Column(2)[1], QStringLiteral("Laissée : même fichier que a.jpg"));
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("1 image réduite, 1 laissée"));
        QCOMPARE(Column(2)[1], QStringLiteral("Laissée : même fichier que a.jpg"));
        auto* progress = LotChild<QProgressBar>("pg_progression");
        QCOMPARE(progress->value(), progress->maximum());
        Close(lot);

        frmprincipal->ReduirePlusieurs({a, b, Path(sub + "/a_300.jpg")});
        lot = LotWindow();
        QCOMPARE(Column(0), QStringList({"a.jpg", "b.jpg", "a_300.jpg"}));
        QVERIFY2(Column(2)[2].startsWith(QStringLiteral("Laissée : réduction de ")),
                 qPrintable(Column(2)[2]));
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("Aucune image réduite, 1 déjà réduite, 2 laissées"));
        QCOMPARE(Entries(Path(sub)).size(), 3);
        Close(lot);
    }

    // A folder is walked off the window's thread, and its rows come in steps: the window shows
    // and answers while a folder of thousands of files is still read.
    void aLargeFolderIsListedWhileTheWindowAnswers() {
        const QString sub = "grand-dossier";
        QDir().mkpath(Path(sub));
        for (int i = 0; i < 2500; ++i)
            QVERIFY(QFile(Path(sub + QString("/p%1_1024.jpg").arg(i, 4, 10, QChar('0'))))
                        .open(QIODevice::WriteOnly));
        // A file with no extension is told by its first bytes as the folder is walked: held there.
        Write(sub + "/zz", fixtures::MakeJpeg(64, 48, 3));
        HeldReading walk("zz");
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ticks += walk.holding ? 1 : 0; });
        timer.start(5);
        frmprincipal->ReduirePlusieurs({Path(sub)});
        auto* lot = frmprincipal->findChild<TfrmLot*>();
        QVERIFY(lot);
        QVERIFY(lot->isVisible());
        QTRY_VERIFY(walk.held);
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(lot->EnListe());
        auto* list = lot->findChild<QTreeWidget*>("lv_fichiers");
        QCOMPARE(list->topLevelItemCount(), 0);
        QList<int> steps;
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, lot,
                         [&] { steps << list->topLevelItemCount(); });
        walk.release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnListe(), 30000);
        QCOMPARE(list->topLevelItemCount(), 2501);
        QCOMPARE_GT(steps.size(), 1);
        QCOMPARE(steps.last(), 2501);
        QCOMPARE(list->topLevelItem(2500)->text(1), QStringLiteral("64 × 48 → 64 × 48"));
        Close(lot);
    }

    // Réduire (Return) pressed while the folder is still walked: the run starts once it is,
    // with all its files.
    void reduireWhileTheFolderIsWalked() {
        const QString sub = "reduire-tot";
        QDir().mkpath(Path(sub + "/jour1"));
        Write(sub + "/a.jpg", fixtures::MakeJpeg(640, 480, 3));
        Write(sub + "/jour1/b.jpg", fixtures::MakeJpeg(480, 640, 3));
        Write(sub + "/zz", fixtures::MakeJpeg(64, 48, 3));
        HeldReading walk("zz");
        frmprincipal->ReduirePlusieurs({Path(sub)});
        auto* lot = frmprincipal->findChild<TfrmLot*>();
        QVERIFY(lot);
        QTRY_VERIFY(walk.held);
        QTest::keyClick(lot, Qt::Key_Return);
        QVERIFY(!lot->EnCours());
        QCOMPARE(lot->findChild<QLabel*>("lb_courant")->text(),
                 QStringLiteral("Lecture des dossiers..."));
        walk.release = true;
        QTRY_VERIFY_WITH_TIMEOUT(lot->EnCours() || !Summary(lot).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(lot), QStringLiteral("3 images réduites"));
        QVERIFY(QFileInfo::exists(Path(sub + "/jour1/b_300.jpg")));
        Close(lot);
    }

    // The drop mixes a web address with two local files. The address is left out and the two files
    // open the batch window, while the 160 × 120 picture already in the main window stays as it
    // was.
    void dropOfSeveralFilesOpensTheBatchWindow() {
        ShowPicture(160, 120);
        const QString a = Write("depot-a.jpg", fixtures::MakeJpeg(40, 30, 3));
        const QString b = Write("depot-b.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(8, 8)));
        const Dropped dropped = Drop(
            {QUrl("http://example.org/x.jpg"), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        QVERIFY(dropped.entered);
        QVERIFY(dropped.accepted);
        QCOMPARE(Column(0), QStringList({"depot-a.jpg", "depot-b.bmp"}));
        QCOMPARE(QApplication::activeModalWidget(), LotWindow());
        QCOMPARE(Image()->Picture().size(), QSize(160, 120));
        Close(LotWindow());
    }

    // A folder dropped on the main window opens the batch window with its pictures.
    void dropOfAFolderOpensTheBatchWindow() {
        QDir().mkpath(Path("depot-dossier"));
        Write("depot-dossier/b.jpg", fixtures::MakeJpeg(40, 30, 3));
        Write("depot-dossier/a.bmp", bmpfixture::Bmp24(fixtures::DistinctPixels(8, 8)));
        Write("depot-dossier/lisez-moi.txt", "texte");
        // A single dropped item is enough here because it is a folder. Its pictures are listed in
        // name order, so a.bmp comes before b.jpg, and the text file is left out.
        const Dropped dropped = Drop({QUrl::fromLocalFile(Path("depot-dossier"))});
        QVERIFY(dropped.accepted);
        QCOMPARE(Column(0), QStringList({"a.bmp", "b.jpg"}));
        Close(LotWindow());
    }

    void menuItemChoosesSeveralFiles() {
        const QString a = Write("menu-a.jpg", fixtures::MakeJpeg(40, 30, 3));
        const QString b = Write("menu-b.jpg", fixtures::MakeJpeg(30, 40, 3));
        TPictureDialog::SetNextAnswer(std::nullopt);
        Child<QAction>("mm_f_lot")->trigger();
        // A cancelled choice must open nothing. LotWindow would abort the program in this case, so
        // the search is made directly.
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
            // Set before the names are typed, because they are relative to the dialog's folder.
            // Several files are entered in the form QFileDialog expects, each name in quotes with
            // a space between.
            dialog->setDirectory(dir.path());
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"menu-a.jpg\" \"menu-b.jpg\"");
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept checks the files
        });
        Child<QAction>("mm_f_lot")->trigger();
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QCOMPARE(filters.size(), 5);
        // "Tous" holds every extension of the table of formats, the JPEG and bitmap ones first,
        // and the last entry every other one, in the table's order.
        QStringList others;
        // Rebuilds the expected patterns from the table of formats, so a format added there is
        // followed here. The three extensions removed are those that the "Tous" entry puts in
        // front.
        for (const travail::Format& format : travail::Formats())
            for (const QString& extension : format.extensions)
                if (!QStringList{".jpg", ".jpeg", ".bmp"}.contains(extension))
                    others << u'*' + extension;
        QVERIFY(!others.isEmpty());
        const QStringList all = QStringList{"*.jpg", "*.jpeg", "*.bmp"} + others;
        // The patterns appear twice in the entry, first joined by semicolons and then by spaces:
        // "Tous (*.jpg;*.jpeg;*.bmp;…) (*.jpg *.jpeg *.bmp …)".
        QCOMPARE(filters.first(),
                 QStringLiteral("Tous (%1) (%2)").arg(all.join(u';'), all.join(u' ')));
        QCOMPARE(filters[1], QStringLiteral("Fichier image JPEG (*.jpg) (*.jpg)"));
        QCOMPARE(filters.last(), QStringLiteral("Autres images (%1) (%1)").arg(others.join(u' ')));
        QCOMPARE(Column(0), QStringList({"menu-a.jpg", "menu-b.jpg"}));
        Close(LotWindow());
    }

    // Threads the system refuses: without the window's own thread nothing starts and the user
    // is told in French; without workers the window's thread does every file.
    void batchWithoutThreads_data() {
        // failingFrom is the rank of the first thread refused. With 1 the window's own thread
        // fails and no file is done; with 2 that thread starts, the ones after it fail, and it
        // reduces the three files by itself.
        QTest::addColumn<int>("failingFrom");
        QTest::addColumn<int>("done");
        QTest::newRow("the window's thread refused") << 1 << 0;
        QTest::newRow("the workers refused") << 2 << 3;
    }
    void batchWithoutThreads() {
        QFETCH(int, failingFrom);
        QFETCH(int, done);
        const QString sub = QString("sans-fil-%1").arg(failingFrom);
        QDir().mkpath(Path(sub));
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files << Write(sub + QString("/f%1.jpg").arg(i), fixtures::MakeJpeg(40, 30, 3));
        frmprincipal->ReduirePlusieurs(files);
        TfrmLot* lot = LotWindow();
        // Set after LotWindow has seen the listing end, as the headers are also read off the GUI
        // thread: the refusals must strike the run, not the listing. The guard's 0 turns them off
        // again.
        plateforme::SetFailingThreadsFrom(failingFrom);
        const auto restore = qScopeGuard([] { plateforme::SetFailingThreadsFrom(0); });
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(QDir(Path(sub)).entryList({"*_300.jpg"}, QDir::Files).size(), done);
        if (done == 0) {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(
                shown.first().message.text,
                QStringLiteral("Impossible de lancer la réduction : le système refuse de "
                               "créer un fil d'exécution de plus, ses ressources sont épuisées."));
            // A run that could not start must leave no trace: the files wait as before and Réduire
            // can be tried again.
            QCOMPARE(Column(2), QStringList({"En attente", "En attente", "En attente"}));
            QVERIFY(LotChild<QPushButton>("pbReduire")->isEnabled());
        } else {
            QVERIFY(shown.isEmpty());
            QCOMPARE(Summary(), QStringLiteral("3 images réduites"));
        }
        Close(lot);
    }

    // Files named through a link and "..", as the command line gives them: read and written
    // where the system resolves them, beside the photos read.
    void batchThroughALinkAndDotDot() {
        QDir().mkpath(Path("loin/dedans"));
        QDir().mkpath(Path("proche"));
        // The target is relative to the link's own folder, so proche/lien leads to loin/dedans.
        // The system then takes proche/lien/.. as loin, where the photos are. Shortening the path
        // as text would give proche/a.jpg, which does not exist.
        QVERIFY(QFile::link("../loin/dedans", Path("proche/lien")));
        Write("loin/a.jpg", fixtures::MakeJpeg(40, 30, 3));
        Write("loin/b.jpg", fixtures::MakeJpeg(30, 40, 3));
        frmprincipal->OuvrirFichiers({Path("proche/lien/../a.jpg"), Path("proche/lien/../b.jpg")});
        QCoreApplication::processEvents();
        TfrmLot* lot = LotWindow();
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("2 images réduites"));
        QCOMPARE(QDir(Path("loin")).entryList({"*_300.jpg"}, QDir::Files),
                 QStringList({"a_300.jpg", "b_300.jpg"}));
        // Nothing may be written beside the link, where a path shortened as text would have put
        // the outputs.
        QCOMPARE(QDir(Path("proche")).entryList(QDir::Files), QStringList());
        Close(lot);
    }

    // A file cut short is reduced as the window shows it, and the batch says so.
    void batchTellsCutShortFiles() {
        QDir().mkpath(Path("coupes"));
        const QByteArray photo = fixtures::MakeJpeg(800, 600, 3);
        const QString whole = Write("coupes/entiere.jpg", photo);
        const QString cut = Write("coupes/coupee.jpg", photo.left(photo.size() / 2));
        frmprincipal->ReduirePlusieurs({whole, cut});
        TfrmLot* lot = LotWindow();
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Column(2),
                 QStringList({"Réduite : entiere_300.jpg",
                              "Réduite : coupee_300.jpg (fichier incomplet, la fin de l'image "
                              "manque)"}));
        QCOMPARE(Summary(), QStringLiteral("2 images réduites dont 1 incomplète\ncoupee.jpg : "
                                           "fichier incomplet, la fin de l'image manque"));
        Close(lot);
        // The bytes the window saves of that file.
        Load(cut);
        Save(Path("coupes/sauvee.jpg"));
        QCOMPARE(fixtures::ReadFile(Path("coupes/coupee_300.jpg")),
                 fixtures::ReadFile(Path("coupes/sauvee.jpg")));
    }

    // An animation is reduced from its first frame, and its row says so.
    void batchTellsAnAnimationsFirstFrame() {
        QDir().mkpath(Path("animees"));
        formats::Gif gif;
        gif.screen = QSize(40, 30);
        gif.frame = QRect(0, 0, 40, 30);
        gif.indices = QByteArray(40 * 30, '\0');
        gif.colours = {qRgb(255, 0, 0), qRgb(0, 0, 255)};
        const QString still = Write("animees/fixe.gif", formats::WriteGif(gif));
        gif.next = QByteArray(40 * 30, '\1');
        const QString animated = Write("animees/anime.gif", formats::WriteGif(gif));
        frmprincipal->ReduirePlusieurs({still, animated});
        TfrmLot* lot = LotWindow();
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(
            Column(2),
            QStringList({"Réduite : fixe_300.jpg",
                         "Réduite : anime_300.jpg (image animée : première image seulement)"}));
        Close(lot);
    }

    // A file heavier than asked even at quality 1 is written, and its row and the summary say
    // so in the words the command line uses.
    void batchTellsTooHeavyFiles() {
        QDir().mkpath(Path("lourdes"));
        const QString photo =
            Write("lourdes/bruit.jpg", fixtures::MakeJpegOf(fixtures::Noise(800, 600)));
        frmprincipal->ReduirePlusieurs({photo});
        TfrmLot* lot = LotWindow();
        Click(lot, "cb_poids");
        LotChild<QSpinBox>("sb_poids")->setValue(1);
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        const qint64 weight = QFileInfo(Path("lourdes/bruit_300.jpg")).size();
        QVERIFY(weight > 1000);
        // Rounded down, as it is; in octets when that would be no more than the bound.
        const QString told = weight >= 2000 ? QStringLiteral("%1 Ko").arg(weight / 1000)
                                            : QStringLiteral("%1 octets").arg(weight);
        const QString remark = QStringLiteral("même à la qualité 1, l'image pèse %1, plus que "
                                              "les 1 Ko demandés ; enregistrée ainsi")
                                   .arg(told);
        QCOMPARE(Column(2), QStringList({"Réduite : bruit_300.jpg (" + remark + ")"}));
        QCOMPARE(Summary(), "1 image réduite dont 1 trop lourde\nbruit.jpg : " + remark);
        Close(lot);
    }

    // After a run, Réduire carries on: the files not yet done (a file missing then, here) with
    // the same output; another width makes new files of them all.
    void batchCarriesOn() {
        QDir().mkpath(Path("suite"));
        const QByteArray photo = fixtures::MakeJpeg(800, 600, 3);
        const QString a = Write("suite/a.jpg", photo);
        const QString b = Write("suite/b.jpg", photo);
        const QString later = Path("suite/plus-tard.jpg");
        frmprincipal->ReduirePlusieurs({a, later, b});
        TfrmLot* lot = LotWindow();
        QVERIFY(Column(2)[1].startsWith("Refusée : Impossible d'ouvrir le fichier"));
        const auto run = [&] {
            Click(lot, "pbReduire");
            QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        };
        run();
        QCOMPARE(Summary().section(u'\n', 0, 0), QStringLiteral("2 images réduites, 1 refusée"));
        Write("suite/plus-tard.jpg", photo);
        run();
        QCOMPARE(Column(2), QStringList({"Réduite : a_300.jpg", "Réduite : plus-tard_300.jpg",
                                         "Réduite : b_300.jpg"}));
        // Its size, read by the run.
        QCOMPARE(Column(1)[1], QStringLiteral("800 × 600 → 300 × 225"));
        QCOMPARE(Summary(), QStringLiteral("3 images réduites"));
        // The bar counts what the summary counts: every listed file, not this run's alone.
        auto* progress = LotChild<QProgressBar>("pg_progression");
        QCOMPARE(progress->maximum(), 3);
        QCOMPARE(progress->value(), 3);
        QCOMPARE(QDir(Path("suite")).entryList({"*_300*.jpg"}, QDir::Files).size(), 3);
        // Nothing left to do for this output: nothing new is written.
        Click(lot, "pbReduire");
        QVERIFY(!lot->EnCours());
        QCOMPARE(QDir(Path("suite")).entryList({"*_300*.jpg"}, QDir::Files).size(), 3);
        Click(lot, "rb_largeur3");
        QCOMPARE(Column(1)[0], QStringLiteral("800 × 600 → 500 × 375"));
        run();
        QCOMPARE(Column(2), QStringList({"Réduite : a_500.jpg", "Réduite : plus-tard_500.jpg",
                                         "Réduite : b_500.jpg"}));
        QCOMPARE(QDir(Path("suite")).entryList(QDir::Files).size(), 9);
        QVERIFY(shown.isEmpty());
        Close(lot);
    }

    // The list keeps the file under way in sight.
    void batchListFollowsTheFileUnderWay() {
        QDir().mkpath(Path("longue"));
        const QByteArray photo = fixtures::MakeJpeg(64, 48, 3);
        QStringList files;
        for (int i = 0; i < 60; ++i)
            files << Write(QString("longue/f%1.jpg").arg(i, 2, 10, QChar('0')), photo);
        frmprincipal->ReduirePlusieurs(files);
        TfrmLot* lot = LotWindow();
        auto* list = LotChild<QTreeWidget>("lv_fichiers");
        QTreeWidgetItem* last = list->topLevelItem(59);
        // Confirms the starting point: with 60 files the last row is below the visible part.
        // Without this, the check after the run would prove nothing about scrolling.
        QVERIFY(!list->viewport()->rect().intersects(list->visualItemRect(last)));
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QVERIFY(list->viewport()->rect().intersects(list->visualItemRect(last)));
        Close(lot);
    }

    // "Ouvrir le dossier" opens where the reduced pictures went, once there are some.
    void batchOpensTheFolder_data() {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("beside the originals") << false;
        QTest::newRow("into a chosen folder") << true;
    }
    // The two rows differ in where the outputs go, beside the photos or into the subfolder "vers",
    // and the address opened must follow. A bool put into the name gives 0 or 1, so each row has
    // its own folder.
    void batchOpensTheFolder() {
        QFETCH(bool, chosen);
        const QString sub = QString("ouvrir-%1").arg(chosen);
        QDir().mkpath(Path(sub + "/vers"));
        const QString photo = Write(sub + "/p.jpg", fixtures::MakeJpeg(64, 48, 3));
        frmprincipal->ReduirePlusieurs(
            {photo, Write(sub + "/q.jpg", fixtures::MakeJpeg(48, 64, 3))});
        TfrmLot* lot = LotWindow();
        if (chosen) {
            widgets::SetNextFolderAnswer(Path(sub + "/vers"));
            Click(lot, "pb_dossier");
        }
        QVERIFY(!LotChild<QPushButton>("pbOuvrirDossier")->isEnabled());
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        Click(lot, "pbOuvrirDossier");
        // Comparing the whole list also checks that one click opens one folder, and a single one
        // although two pictures were reduced.
        QCOMPARE(opened,
                 QStringList{QUrl::fromLocalFile(Path(chosen ? sub + "/vers" : sub)).toString()});
        Close(lot);
    }

    // A name that is not UTF-8 (Latin-1 here) is read, and its reduced file written with the
    // same bytes in its stem.
    // Each header is read off the window's thread: while a file is slow to read (a network
    // folder, a sleeping disk), the window shows, its other files are listed and its controls
    // answer; the slow file's size comes when it is read.
    void listingASlowFileKeepsTheWindowLive() {
        QDir().mkpath(Path("lente"));
        const QString first = Write("lente/a.jpg", fixtures::MakeJpeg(800, 600, 3));
        const QString slow = Write("lente/b.jpg", fixtures::MakeJpeg(640, 480, 3));
        std::atomic<bool> release{false};
        std::atomic<bool> waiting{false};
        plateforme::SetReadHook([&](const QString& path, qint64, qint64) {
            if (QFileInfo(path).fileName() != "b.jpg")
                return;
            waiting = true;
            for (int i = 0; i < 1000 && !release; ++i)
                QThread::msleep(10);
        });
        const auto restore = qScopeGuard([&] {
            release = true;
            plateforme::SetReadHook({});
        });
        frmprincipal->OuvrirFichiers({first, slow});
        QCoreApplication::processEvents();
        auto* lot = frmprincipal->findChild<TfrmLot*>();
        QVERIFY(lot);
        QTRY_VERIFY(waiting);
        QVERIFY(lot->isVisible());
        QVERIFY(lot->EnListe());
        // Not LotChild, which waits for the listing.
        const auto* list = lot->findChild<QTreeWidget*>("lv_fichiers");
        QTRY_COMPARE(list->topLevelItemCount(), 2);
        QTRY_COMPARE(list->topLevelItem(0)->text(1), QStringLiteral("800 × 600 → 300 × 225"));
        QCOMPARE(list->topLevelItem(1)->text(1), QString());
        // The window answers: another width is taken at once.
        Click(lot, "rb_largeur3");
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("800 × 600 → 500 × 375"));
        QVERIFY(lot->EnListe());
        release = true;
        QCOMPARE(Column(1), QStringList({QStringLiteral("800 × 600 → 500 × 375"),
                                         QStringLiteral("640 × 480 → 500 × 375")}));
        Close(lot);
    }

    // A frame chosen in the window, through its own controls: the size buttons give way to the
    // frame's fields, the sizes and the line under the choices say what each file becomes, and
    // the files are the core's bytes for that frame and template, smooth by default.
    void frameAndTemplateChosenInTheWindow() {
        QDir().mkpath(Path("cadre"));
        const QString photo = Write(
            "cadre/IMG_2041.heic",
            formats::WriteHeif(fixtures::Noise(1600, 1200).convertToFormat(QImage::Format_ARGB32),
                               false, false));
        const QString other = Write("cadre/b.jpg", fixtures::MakeJpeg(300, 900, 3));
        frmprincipal->ReduirePlusieurs({photo, other});
        TfrmLot* lot = LotWindow();
        auto* apercu = LotChild<QLabel>("lb_apercu");
        QCOMPARE(apercu->text(), QStringLiteral("IMG_2041.heic → IMG_2041_300.jpg, 300 × 225"));
        QVERIFY(LotChild<QCheckBox>("cb_sansLissage")->isChecked());
        // By keyboard: Alt+J goes to the frame list, whose third entry below is the fill.
        QApplication::setActiveWindow(lot);
        QVERIFY(QTest::qWaitForWindowActive(lot));
        QTest::keyClick(lot, Qt::Key_J, Qt::AltModifier);
        auto* cadre = LotChild<QComboBox>("cmb_cadre");
        QTRY_VERIFY(cadre->hasFocus());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(cadre, Qt::Key_Down);
        QCOMPARE(cadre->currentText(), QStringLiteral("remplir exactement"));
        QVERIFY(!LotChild<QRadioButton>("rb_largeur1")->isEnabled());
        QVERIFY(LotChild<QSpinBox>("sb_cadreLargeur")->isVisible());
        QVERIFY(!LotChild<QSpinBox>("sb_pourcent")->isVisible());
        QCOMPARE(LotChild<QSpinBox>("sb_cadreLargeur")->value(), 1080);
        QCOMPARE(LotChild<QSpinBox>("sb_cadreHauteur")->value(), 1350);
        // Beyond the main window's widths the box follows the default: smooth.
        QVERIFY(!LotChild<QCheckBox>("cb_sansLissage")->isChecked());
        LotChild<QSpinBox>("sb_cadreLargeur")->setValue(400);
        LotChild<QSpinBox>("sb_cadreHauteur")->setValue(500);
        LotChild<QComboBox>("cb_format")->setCurrentText("WebP");
        QTest::keyClicks(LotChild<QLineEdit>("ed_modele"), "{nom}-{largeur}x{hauteur}");
        QCOMPARE(Column(1), QStringList({"1600 × 1200 → 400 × 500", "300 × 900 → 300 × 375"}));
        QCOMPARE(apercu->text(),
                 QStringLiteral("IMG_2041.heic → IMG_2041-400x500.webp, 400 × 500"));
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("2 images réduites"));
        travail::Sortie sortie = travail::SortiePour(1600, true);
        sortie.regle = travail::Regle::Remplir;
        sortie.largeur = 400;
        sortie.hauteur = 500;
        sortie.format = travail::FormatSortie::Webp;
        sortie.modele = "{nom}-{largeur}x{hauteur}";
        QSize size;
        QVERIFY(fixtures::ReadFile(Path("cadre/IMG_2041-400x500.webp")) ==
                travail::SauvegardeDuFichier(photo, sortie, &size)->octets);
        QVERIFY(QFileInfo::exists(Path("cadre/b-300x375.webp")));
        Close(lot);
    }

    // The window remembers its choices from one opening to the next (and one run of the
    // program to the next: a file of its own), unless the command line gives choices, which
    // win.
    void choicesAreRemembered() {
        QDir().mkpath(Path("souvenir"));
        const QString a = Write("souvenir/a.jpg", fixtures::MakeJpeg(2000, 1000, 3));
        frmprincipal->ReduirePlusieurs({a});
        TfrmLot* first = LotWindow();
        LotChild<QComboBox>("cmb_cadre")->setCurrentIndex(1);
        LotChild<QSpinBox>("sb_cadreLargeur")->setValue(800);
        LotChild<QSpinBox>("sb_cadreHauteur")->setValue(600);
        Click(first, "cb_sansLissage");
        LotChild<QComboBox>("cb_format")->setCurrentText("WebP");
        LotChild<QSpinBox>("sb_qualite")->setValue(77);
        LotChild<QLineEdit>("ed_modele")->setText("{nom}-web");
        LotChild<QComboBox>("cmb_metadonnees")->setCurrentIndex(2);
        Close(first);
        QVERIFY(QFileInfo::exists(TfrmLot::FichierDesChoix()));
        QVERIFY(QDir(home.path()).isEmpty());

        frmprincipal->ReduirePlusieurs({a});
        QCOMPARE(LotChild<QComboBox>("cmb_cadre")->currentIndex(), 1);
        QCOMPARE(LotChild<QSpinBox>("sb_cadreLargeur")->value(), 800);
        QCOMPARE(LotChild<QSpinBox>("sb_cadreHauteur")->value(), 600);
        QVERIFY(LotChild<QCheckBox>("cb_sansLissage")->isChecked());
        QCOMPARE(LotChild<QComboBox>("cb_format")->currentText(), QStringLiteral("WebP"));
        QCOMPARE(LotChild<QSpinBox>("sb_qualite")->value(), 77);
        QCOMPARE(LotChild<QComboBox>("cmb_metadonnees")->currentIndex(), 2);
        QCOMPARE(LotChild<QLabel>("lb_apercu")->text(),
                 QStringLiteral("a.jpg → a-web.webp, 800 × 400"));
        Close(LotWindow());

        // Given on the command line, the choices are the command line's.
        const commande::Arguments arguments = commande::Analyser({"--lot", "--largeur", "1024", a});
        QVERIFY(arguments.reglagesDonnes);
        ChoixLot choix{arguments.sortie,   arguments.dossier, arguments.recursif,
                       arguments.toujours, arguments.lancer,  arguments.reglagesDonnes};
        QPointer<TfrmLot> given = TfrmLot::Seule(arguments.fichiers, choix, 24, {});
        QVERIFY(given->findChild<QRadioButton*>("rb_largeur5")->isChecked());
        QCOMPARE(given->findChild<QComboBox*>("cmb_cadre")->currentIndex(), 0);
        QCOMPARE(given->findChild<QComboBox*>("cb_format")->currentText(), QStringLiteral("JPEG"));
        QVERIFY(!given->findChild<QCheckBox*>("cb_sansLissage")->isChecked());
        QTest::mouseClick(given->findChild<QPushButton*>("pbFermer"), Qt::LeftButton);
        QTRY_VERIFY(given.isNull());
        // "--lot" alone takes them again: a preset's choices, left as given, are not the
        // user's.
        choix.reglagesDonnes = false;
        QPointer<TfrmLot> alone = TfrmLot::Seule(arguments.fichiers, choix, 24, {});
        QCOMPARE(alone->findChild<QComboBox*>("cmb_cadre")->currentIndex(), 1);
        QCOMPARE(alone->findChild<QSpinBox*>("sb_qualite")->value(), 77);
        QTest::mouseClick(alone->findChild<QPushButton*>("pbFermer"), Qt::LeftButton);
        QTRY_VERIFY(alone.isNull());
    }

    // Settings edited by hand or left by another version are taken only where they are choices
    // the window offers.
    void rememberedChoicesAreBounded() {
        {
            QSettings reglages(TfrmLot::FichierDesChoix(), QSettings::IniFormat);
            reglages.setValue("cadre", "remplir");
            reglages.setValue("largeur", 100000);
            reglages.setValue("hauteur", "beaucoup");
            reglages.setValue("qualite", -4);
            reglages.setValue("format", "bmp");
            reglages.setValue("metadonnees", 9);
            reglages.setValue("modele", "../{nom}");
        }
        QDir().mkpath(Path("borne"));
        frmprincipal->ReduirePlusieurs({Write("borne/a.jpg", fixtures::MakeJpeg(64, 48, 3))});
        QCOMPARE(LotChild<QComboBox>("cmb_cadre")->currentText(),
                 QStringLiteral("remplir exactement"));
        QCOMPARE(LotChild<QSpinBox>("sb_cadreLargeur")->value(), 1600);
        QCOMPARE(LotChild<QSpinBox>("sb_cadreHauteur")->value(), 1200);
        QCOMPARE(LotChild<QSpinBox>("sb_qualite")->value(), travail::kQualiteSauvegarde);
        QCOMPARE(LotChild<QComboBox>("cb_format")->currentText(), QStringLiteral("JPEG"));
        QCOMPARE(LotChild<QComboBox>("cmb_metadonnees")->currentIndex(), 0);
        QCOMPARE(LotChild<QLineEdit>("ed_modele")->text(), QString());
        Close(LotWindow());
        // A file far larger than any the window writes is not read at all.
        QFile grand(TfrmLot::FichierDesChoix());
        QVERIFY(grand.open(QIODevice::WriteOnly));
        grand.write("[General]\ncadre=pourcent\n");
        grand.write(QByteArray(70 * 1024, '#'));
        grand.close();
        frmprincipal->ReduirePlusieurs({Path("borne/a.jpg")});
        QCOMPARE(LotChild<QComboBox>("cmb_cadre")->currentIndex(), 0);
        Close(LotWindow());
    }

    // A template the batch cannot name with is told on the line under the choices, and Réduire
    // then says why in a box, writing nothing.
    void refusedTemplateInTheWindow() {
        QDir().mkpath(Path("refus"));
        const QString a = Write("refus/a.jpg", fixtures::MakeJpeg(64, 48, 3));
        const QString b = Write("refus/b.jpg", fixtures::MakeJpeg(64, 48, 3));
        frmprincipal->ReduirePlusieurs({a, b});
        TfrmLot* lot = LotWindow();
        LotChild<QLineEdit>("ed_modele")->setText("web/{nom}");
        QCOMPARE(LotChild<QLabel>("lb_apercu")->text(),
                 QStringLiteral("Modèle de nom « web/{nom} » : « / » écrirait hors du dossier "
                                "des images réduites."));
        Click(lot, "pbReduire");
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].message.text.contains("hors du dossier"));
        LotChild<QLineEdit>("ed_modele")->setText("couverture");
        Click(lot, "pbReduire");
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown[1].message.text.contains("a.jpg et b.jpg prendraient le même nom"),
                 qPrintable(shown[1].message.text));
        QVERIFY(!lot->EnCours());
        QCOMPARE(QDir(Path("refus")).entryList(QDir::Files), QStringList({"a.jpg", "b.jpg"}));
        Close(lot);
    }

    // From outside, the frames and the template are the window's choices too: the portrait
    // post's preset fills its frame, as the command line would.
    void portraitPostFromOutside() {
        QDir().mkpath(Path("portrait"));
        const QString a = Write("portrait/a.jpg", fixtures::MakeJpeg(2000, 1500, 3));
        const auto preset =
            std::find_if(lot::Raccourcis().begin(), lot::Raccourcis().end(),
                         [](const lot::Raccourci& r) { return r.options.contains("--remplir"); });
        QVERIFY(preset != lot::Raccourcis().end());
        const commande::Arguments arguments =
            commande::Analyser(preset->options + QStringList{"--nom", "{nom}-post", a});
        QCOMPARE(arguments.erreur, QString());
        QPointer<TfrmLot> lot =
            TfrmLot::Seule(arguments.fichiers,
                           ChoixLot{arguments.sortie, arguments.dossier, arguments.recursif,
                                    arguments.toujours, arguments.lancer, arguments.reglagesDonnes},
                           24, {});
        QVERIFY(QTest::qWaitForWindowExposed(lot));
        QCOMPARE(lot->findChild<QComboBox*>("cmb_cadre")->currentText(),
                 QStringLiteral("remplir exactement"));
        QCOMPARE(lot->findChild<QSpinBox*>("sb_cadreLargeur")->value(), 1080);
        QCOMPARE(lot->findChild<QSpinBox*>("sb_cadreHauteur")->value(), 1350);
        QCOMPARE(lot->findChild<QLineEdit*>("ed_modele")->text(), QStringLiteral("{nom}-post"));
        QTRY_VERIFY_WITH_TIMEOUT(lot->EnCours() || !Summary(lot).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(lot), QStringLiteral("1 image réduite"));
        QSize size;
        QVERIFY(fixtures::ReadFile(Path("portrait/a-post.jpg")) ==
                travail::SauvegardeDuFichier(a, arguments.sortie, &size)->octets);
        QCOMPARE(fixtures::JpegSize(fixtures::ReadFile(Path("portrait/a-post.jpg"))),
                 QSize(1080, 1350));
        QTest::mouseClick(lot->findChild<QPushButton*>("pbFermer"), Qt::LeftButton);
        QTRY_VERIFY(lot.isNull());
    }

    void batchOfANameInLatin1() {
        QDir().mkpath(Path("latin1"));
        // The path is kept as raw bytes from here on, since the name to be created cannot go
        // through a QString unchanged. \xe9 is é in Latin-1, but followed by a dot or an
        // underscore it is not valid UTF-8.
        const QByteArray folder = QFile::encodeName(Path("latin1")) + '/';
        const QByteArray photo = fixtures::MakeJpeg(64, 48, 3);
        // Qt cannot name them to remove them.
        const auto remove = qScopeGuard([&] {
            ::unlink((folder + "caf\xe9.jpg").constData());
            ::unlink((folder + "caf\xe9_300.jpg").constData());
        });
        // The system calls take the name byte for byte, where QFile would encode it from a
        // QString.
        const int fd = ::open((folder + "caf\xe9.jpg").constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, photo.constData(), size_t(photo.size())), ssize_t(photo.size()));
        ::close(fd);
        // DecodePath gives the window a QString form of the name that can still be turned back
        // into the same bytes, as reading the file and naming its output require.
        frmprincipal->ReduirePlusieurs(
            {plateforme::DecodePath(folder + "caf\xe9.jpg"), Write("latin1/b.jpg", photo)});
        TfrmLot* lot = LotWindow();
        QCOMPARE(Column(1)[0], QStringLiteral("64 × 48 → 64 × 48"));
        Click(lot, "pbReduire");
        QTRY_VERIFY_WITH_TIMEOUT(!lot->EnCours(), 30000);
        QCOMPARE(Summary(), QStringLiteral("2 images réduites"));
        // access returns 0 when the file exists. It is asked with the raw bytes, which proves that
        // the output's stem kept \xe9 and was not rewritten in UTF-8.
        QCOMPARE(::access((folder + "caf\xe9_300.jpg").constData(), F_OK), 0);
        Close(lot);
    }
};

// Supplies main with a QApplication and runs the private slots in the order they are declared, a
// slot ending in _data feeding the test of the same name. The .moc file is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestLotFenetre)
#include "tst_lot_fenetre.moc"
