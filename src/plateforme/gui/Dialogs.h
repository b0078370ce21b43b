#pragma once

#include <QString>

#include <deque>
#include <optional>

class QWidget;

namespace plateforme {

// The picture open and save dialogs: Qt's own (non-native) file dialog with a preview pane at
// its right. Each object remembers the filter entry and the file name last chosen and offers
// them again. Tests queue answers with SetNextAnswer: Execute then shows nothing.
class TPictureDialog {
public:
    enum class Mode { Open, Save };
    TPictureDialog(Mode mode, QString filter);

    // Runs the dialog modally; false when cancelled. The chosen path is then FileName().
    bool Execute(QWidget* parent);

    const QString& FileName() const { return fileName_; }

    // Suffix added, without its dot, to a name typed without one; empty adds nothing.
    void SetDefaultExtension(const QString& extension) { defaultExtension_ = extension; }

    // The next Execute answers this path without showing anything (std::nullopt: cancel).
    static void SetNextAnswer(std::optional<QString> path);
    static bool HasQueuedAnswers();

private:
    Mode mode_;
    QString filter_;
    QString fileName_;
    int filterIndex_ = 1; // 1-based, as the filter string's entries are counted
    QString defaultExtension_;

    static std::deque<std::optional<QString>>& Queue();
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

} // namespace plateforme
