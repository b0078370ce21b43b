#pragma once

// What the windows' suites share: the program's windows made once as at start-up, every message
// box recorded instead of shown, the user's home folder swapped for an empty one, and the helpers
// that drive the main window.

#include "fixtures.h"
#include "gui/Unit1.h"
#include "gui/widgets/Application.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>

// A message box as it was asked for, with the windows' state at that moment.
struct Shown {
    widgets::ShownMessage message;
    bool waitVisible;
    bool mainEnabled;
};

// The base of each window suite: QtTest runs its start and end slots around the suite's own.
class FenetresTest : public QObject {
    Q_OBJECT

private slots:
    // The main, About and wait windows, made and shown as at the program's start, with no
    // settings read from or written to the real home folder.
    void initTestCase();
    void cleanupTestCase();
    // Before each case nothing is recorded and the 300 option is in force; after it, no batch
    // window, no queued dialog answer and the 24-bit display are left behind.
    void init();
    void cleanup();

protected:
    QTemporaryDir dir;
    QTemporaryDir home; // the user's home folder for this run: nothing may land in it
    QList<Shown> shown;
    QStringList opened; // addresses given to the desktop to open

    void RecordMessages();
    void Activate();

    // Runs `action`; the first modal window it opens is handed to `inside`, then closed if
    // `inside` left it open. Only the real dialogs are shown: no answer is queued.
    template <class Modal>
    void ThroughRealWindow(const std::function<void()>& action,
                           const std::function<void(Modal*)>& inside) {
        bool seen = false;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* window = qobject_cast<Modal*>(modal)) {
                seen = QTest::qWaitForWindowActive(window);
                inside(window);
            }
            if (modal != nullptr && modal->isVisible())
                modal->close();
        });
        timer.start(0);
        action();
        QVERIFY(seen);
    }
    void ThroughRealDialog(const char* button, const std::function<void(QFileDialog*)>& inside);

    // A child of the main window by name; a missing one ends the test program.
    template <class T> T* Child(const char* name) {
        T* child = frmprincipal->findChild<T*>(QString::fromLatin1(name));
        if (!child)
            qFatal("no child %s", name);
        return child;
    }
    widgets::TImage* Image() { return Child<widgets::TImage>("ctrl_img"); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }
    void Click(const char* name);
    // The load and save buttons, the picture dialog answering `path`.
    void Load(const QString& path);
    void Save(const QString& path);
    void ShowPicture(int w, int h);
    // Drags the addresses (with a text beside them) over the main window and drops them, then
    // lets the queued opening run.
    struct Dropped {
        bool entered;  // the drag was accepted
        bool accepted; // so was the drop
    };
    Dropped Drop(const QList<QUrl>& urls);
};
