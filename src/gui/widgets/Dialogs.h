#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

class QWidget;

namespace widgets {

// The picture open and save dialogs: Qt's own (non-native) file dialog with a preview pane at
// its right. Each object remembers the filter entry and the file name last chosen and offers
// them again. Tests queue answers with SetNextAnswer: Execute then shows nothing.
class TPictureDialog {
public:
    enum class Mode { Open, Save };
    TPictureDialog(Mode mode, QString filter);

    // Runs the dialog modally; false when cancelled. The chosen path is then FileName(), and
    // FileNames() holds every chosen path.
    bool Execute(QWidget* parent);

    const QString& FileName() const { return fileName_; }
    const QStringList& FileNames() const { return fileNames_; }

    // Several existing files may be chosen at once (open dialogs only).
    void SetMultiSelection(bool multiple) { multiple_ = multiple; }

    // Every picture dialog opens in `folder` from now on, as after a file chosen in one of them
    // there: the file given from outside is shown from there.
    static void OpenIn(const QString& folder);

    // Suffix added, without its dot, to a name typed without one; empty adds nothing.
    void SetDefaultExtension(const QString& extension) { defaultExtension_ = extension; }

    // The next Execute answers this path without showing anything (std::nullopt: cancel).
    static void SetNextAnswer(std::optional<QString> path);
    // The next Execute answers these paths, as a dialog with several selection does.
    static void SetNextAnswers(const QStringList& paths);
    static bool HasQueuedAnswers(); // picture and folder answers alike

private:
    Mode mode_;
    QString filter_;
    QString fileName_;
    QStringList fileNames_;
    bool multiple_ = false;
    int filterIndex_ = 1; // 1-based, as the filter string's entries are counted
    QString defaultExtension_;

    void Choose(const QStringList& paths);
    static std::deque<std::optional<QStringList>>& Queue();
};

class TOpenPictureDialog : public TPictureDialog {
public:
    explicit TOpenPictureDialog(QString filter) : TPictureDialog(Mode::Open, std::move(filter)) {}
};

class TSavePictureDialog : public TPictureDialog {
public:
    explicit TSavePictureDialog(QString filter) : TPictureDialog(Mode::Save, std::move(filter)) {}
};

// Qt's file dialog keeps its state in the user's settings; after this, only for this run.
// Call once at start-up, before any dialog.
void KeepNoStateBetweenRuns();
// Removes this run's settings folder now, for a run that ends without its static objects.
void RemoveRunState();

// Chooses a folder with Qt's own (non-native) dialog, starting in `start`; nothing when
// cancelled. Tests queue answers with SetNextFolderAnswer: nothing is then shown.
std::optional<QString> ChooseFolder(QWidget* parent, const QString& caption, const QString& start);
void SetNextFolderAnswer(std::optional<QString> path);

} // namespace widgets
