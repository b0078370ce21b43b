#include "Application.h"

#include "plateforme/io/Errors.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace widgets {

namespace {

std::atomic<int> gDisplayDepth{24};

QString& Title() {
    static QString title;
    return title;
}

std::function<void(const ShownMessage&)>& MessageRecorder() {
    static std::function<void(const ShownMessage&)> recorder;
    return recorder;
}

std::function<void(const QString&)>& ShellRecorder() {
    static std::function<void(const QString&)> recorder;
    return recorder;
}

// A message box stands in the middle of the screen, not over its parent window, which only
// keeps it in front.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        // The box takes its final size here, before it reaches the screen.
        QMessageBox::showEvent(event);
        const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (where == nullptr)
            return;
        // Placed by its frame, as the window system places it.
        QRect place = frameGeometry();
        place.moveCenter(where->geometry().center());
        move(place.topLeft());
    }
};

} // namespace

int DisplayDepth() {
    return gDisplayDepth;
}

void SetDisplayDepth(int bitsPerPixel) {
    gDisplayDepth = bitsPerPixel;
}

QString ApplicationTitle() {
    return Title();
}

void SetApplicationTitle(const QString& title) {
    Title() = title;
}

void HandleException(std::exception_ptr error) noexcept {
    try {
        MessageDlg(QApplication::activeWindow(), MessageKind::Error, ApplicationTitle(),
                   plateforme::ErrorBoxText(plateforme::MessageOf(error)));
    } catch (...) {
        // Showing the box failed too (memory exhausted): there is nothing better left to do.
    }
}

void RunCommand(const std::function<void()>& command) noexcept {
    try {
        command();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void MessageDlg(QWidget* parent, MessageKind kind, const QString& caption, const QString& text) {
    if (MessageRecorder()) {
        MessageRecorder()(ShownMessage{kind, caption, text});
        return;
    }
    CentredMessageBox box(kind == MessageKind::Warning ? QMessageBox::Warning
                                                       : QMessageBox::Critical,
                          caption, text, QMessageBox::Ok, parent);
    box.setEscapeButton(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void SetMessageRecorder(std::function<void(const ShownMessage&)> recorder) {
    MessageRecorder() = std::move(recorder);
}

void ShellOpen(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    // Only web addresses are handed to the desktop, never a local file or a command.
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return;
    if (ShellRecorder()) {
        ShellRecorder()(url.toString());
        return;
    }
    QDesktopServices::openUrl(url);
}

namespace {

// Whether the desktop names a program for folders. xdg-open starts whatever it finds and only
// then fails when there is none, after Qt has said it started; xdg-mime tells beforehand. Without
// xdg-mime, Qt's own answer stands.
bool FolderHandlerKnown() {
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return true;
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("inode/directory")});
    if (!process.waitForFinished(5000))
        return true;
    return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool OpenFolder(const QString& folder) {
    const QUrl url = QUrl::fromLocalFile(folder);
    if (ShellRecorder()) {
        ShellRecorder()(url.toString());
        return true;
    }
    return FolderHandlerKnown() && QDesktopServices::openUrl(url);
}

void SetShellRecorder(std::function<void(const QString&)> recorder) {
    ShellRecorder() = std::move(recorder);
}

namespace {

// The handler only writes the signal's number to a pipe that the event loop watches: nothing
// else is safe in a handler.
int gSignalPipe[2] = {-1, -1};
std::atomic<int> gTerminationSignal{0};

extern "C" void OnTerminationSignal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void QuitOnTerminationSignals() {
    if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        RunCommand([] {
            unsigned char byte = 0;
            while (::read(gSignalPipe[0], &byte, 1) == 1)
                if (gTerminationSignal == 0)
                    gTerminationSignal = byte;
            // Every event loop ends, the dialogs' too; the main one then returns as on a close.
            QCoreApplication::exit(128 + gTerminationSignal);
        });
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
}

} // namespace widgets
