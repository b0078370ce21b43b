/*
 * Makes the windows the suites share and drives the main one through synthetic clicks and drops.
 * The settings folders are redirected and the message recorder installed before the first window
 * is built, so nothing shown or read during construction escapes them. The load and save helpers
 * queue the picture dialog's answer and then click; cleanup checks that no case left such an
 * answer for the next one to consume.
 */
#include "fenetres.h"

#include "gui/FenetreLot.h"
#include "gui/Unit2.h"
#include "gui/Unit3.h"
#include "plateforme/formats/Writers.h"

#include <QMimeData>

using widgets::TPictureDialog;

void FenetresTest::initTestCase() {
    QVERIFY(dir.isValid());
    QVERIFY(home.isValid());
    // Before anything reads the user's settings, as at the program's start.
    qputenv("HOME", QFile::encodeName(home.path()));
    // These take precedence over HOME under the XDG rules, so a value inherited from the desktop
    // session would lead the settings back to the real folders.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qunsetenv(variable);
    widgets::KeepNoStateBetweenRuns();
    widgets::SetApplicationTitle(QStringLiteral("Kelmo_Resizer"));
    RecordMessages();
    widgets::SetShellRecorder([this](const QString& address) { opened << address; });
    frmprincipal = new Tfrmprincipal;
    frmAbout = new TfrmAbout(frmprincipal);
    frmWait = new TfrmWait;
    frmprincipal->show();
    QVERIFY(QTest::qWaitForWindowExposed(frmprincipal));
}

void FenetresTest::cleanupTestCase() {
    delete frmprincipal;
    delete frmWait;
}

void FenetresTest::init() {
    // Each case opens the batch window as on a first run: the choices another case left are in
    // a file of its own.
    static int cas = 0;
    // The counter is static, so it goes on rising across cases: choix-lot-1.conf, then
    // choix-lot-2.conf.
    TfrmLot::GarderLesChoixDans(dir.filePath(QStringLiteral("choix-lot-%1.conf").arg(++cas)));
    shown.clear();
    opened.clear();
    Click("cb_qualite1");
}

void FenetresTest::cleanup() {
    // With no batch window open, findChild gives null and the delete does nothing.
    delete frmprincipal->findChild<TfrmLot*>();
    QVERIFY(!TPictureDialog::HasQueuedAnswers());
    widgets::SetDisplayDepth(24);
}

void FenetresTest::RecordMessages() {
    widgets::SetMessageRecorder([this](const widgets::ShownMessage& m) {
        shown << Shown{m, frmWait->isVisible(), frmprincipal->isEnabled()};
    });
}

void FenetresTest::Activate() {
    QApplication::setActiveWindow(frmprincipal);
    QVERIFY(QTest::qWaitForWindowActive(frmprincipal));
}

void FenetresTest::ThroughRealDialog(const char* button,
                                     const std::function<void(QFileDialog*)>& inside) {
    ThroughRealWindow<QFileDialog>([&] { Click(button); }, inside);
}

void FenetresTest::Click(const char* name) {
    QTest::mouseClick(Child<QAbstractButton>(name), Qt::LeftButton);
}

void FenetresTest::Load(const QString& path) {
    TPictureDialog::SetNextAnswer(path);
    Click("pbchargeImg");
}

void FenetresTest::Save(const QString& path) {
    TPictureDialog::SetNextAnswer(path);
    Click("pbsauveImg");
}

void FenetresTest::ShowPicture(int w, int h) {
    Load(Write("base.jpg", fixtures::MakeJpeg(w, h, 3)));
}

FenetresTest::Dropped FenetresTest::Drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    data.setText(QStringLiteral("texte"));
    const QPointF at(250, 200);
    // Both events are sent straight to the window without a platform drag, so the drop follows
    // even when the entry is refused; the two answers are returned separately.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frmprincipal, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frmprincipal, &dropped);
    QCoreApplication::processEvents();
    return {enter.isAccepted(), dropped.isAccepted()};
}
