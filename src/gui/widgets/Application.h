#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace widgets {

// The program's name in the task bar and the caption of error boxes.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The display's bits per pixel, as seen at start-up (24 until then): every picture the windows
// read is read at that depth.
int DisplayDepth();
void SetDisplayDepth(int bitsPerPixel);

// Shows what an escaped error says in the default error box.
void HandleException(std::exception_ptr error) noexcept;

// Runs a command: any error it raises ends it and goes to the default error box; nothing
// unwinds further. Every command handler goes through here.
void RunCommand(const std::function<void()>& command) noexcept;

// Connects a signal to a command handler through RunCommand; the signal's arguments are dropped.
template <class Sender, class Signal, class Receiver>
void ConnectCommand(Sender* sender, Signal signal, Receiver* receiver,
                    void (Receiver::*handler)()) {
    QObject::connect(sender, signal, receiver, [receiver, handler](auto&&...) {
        RunCommand([&] { (receiver->*handler)(); });
    });
}

enum class MessageKind { Warning, Error };

// A modal box with one "OK" button. Tests set a recorder: the box is then not shown.
void MessageDlg(QWidget* parent, MessageKind kind, const QString& caption, const QString& text);

struct ShownMessage {
    MessageKind kind;
    QString caption;
    QString text;
};
void SetMessageRecorder(std::function<void(const ShownMessage&)> recorder);

// SIGTERM, SIGINT and SIGHUP ask the application to quit through its event loop, so that it
// ends as when its window is closed and cleans up after itself; exec() then returns 128 plus
// the signal's number, as a shell reports a killed program.
void QuitOnTerminationSignals();

// Opens an http(s) address with the desktop's handler. Tests set a recorder instead.
void ShellOpen(const QString& address);
void SetShellRecorder(std::function<void(const QString&)> recorder);

// Opens a local folder in the desktop's file manager; false when none can open it (no opener,
// or the desktop names no program for folders). The shell recorder, when set, is given its
// file:// address instead.
bool OpenFolder(const QString& folder);

} // namespace widgets
