/*
 * Shows the picture and folder dialogs, or answers in their place from queues filled beforehand.
 * Execute first looks for a queued answer; without one it builds a Qt file dialog from the filter
 * string and adds a preview pane that follows the current file. Both routes end in Choose, which
 * completes the names and stores them. ChooseFolder works the same way with a queue of its own.
 * The queues are static, shared by all dialogs, and are emptied in the order they were filled, one
 * answer for each call.
 */
#include "Dialogs.h"

#include "coeur/Travail.h"
#include "plateforme/BmpReader.h"
#include "plateforme/FileStream.h"
#include "plateforme/JPEGImage.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

namespace plateforme {

namespace {

// A filter in the "shown|patterns|shown|patterns" form, e.g. "Bitmaps (*.bmp)|*.bmp".
struct FilterEntry {
    QString shown;
    QStringList patterns; // "*.jpg", "*.jpeg", ... (empty pieces between ";" dropped)
};

// Takes the pieces two by two; a last text without its patterns is dropped. "Images|*.jpg; *.jpeg"
// gives one entry with the patterns "*.jpg" and "*.jpeg", the space trimmed.
QList<FilterEntry> ParseFilter(const QString& filter) {
    QList<FilterEntry> entries;
    const QStringList pieces = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        FilterEntry entry{pieces[i], {}};
        for (const QString& pattern : pieces[i + 1].split(u';', Qt::SkipEmptyParts))
            entry.patterns << pattern.trimmed();
        entries << entry;
    }
    return entries;
}

constexpr int kFrameSide = 164;

// Reads a picture for previewing, chosen by the load command's extension rule; JPEG files are
// decoded reduced to about `side` pixels, which is much quicker for large photos.
QImage ReadPreview(const QString& path, int side, QSize* fullSize) {
    if (travail::EstBitmap(path)) {
        QImage picture = LoadBitmapFile(path);
        *fullSize = picture.size();
        return picture;
    }
    const QByteArray data = ReadWholeFile(path);
    const QSize size = ReadJpegHeader(data);
    *fullSize = size;
    int denominator = 1;
    // Doubles the reduction while the shorter side stays at least `side`, up to 8. For 1000x600
    // and a side of 164, 600 / 2 = 300 is enough but 600 / 4 = 150 is not, so the picture is
    // reduced by 2.
    while (denominator < 8 && qMin(size.width(), size.height()) / (denominator * 2) >= side)
        denominator *= 2;
    return DecodeJpeg(data, TJPEGImage::DisplayDepth(), denominator);
}

// The pane at the right of the picture dialogs: size, an enlarged view, and a small picture.
class PreviewPane : public QWidget {
public:
    explicit PreviewPane(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        size_ = new QLabel(QStringLiteral("Image :"), this);
        button_ = new QPushButton(QStringLiteral("Prévisualiser"), this);
        frame_ = new QLabel(QStringLiteral("(vide)"), this);
        frame_->setObjectName(QStringLiteral("previewFrame"));
        size_->setObjectName(QStringLiteral("previewSize"));
        button_->setObjectName(QStringLiteral("previewButton"));
        frame_->setFrameShape(QFrame::Panel);
        frame_->setFrameShadow(QFrame::Sunken);
        frame_->setAlignment(Qt::AlignCenter);
        frame_->setFixedSize(kFrameSide, kFrameSide);
        button_->setEnabled(false);
        layout->addWidget(size_);
        layout->addWidget(button_);
        layout->addWidget(frame_);
        layout->addStretch();
        QObject::connect(button_, &QPushButton::clicked, this, [this] { ShowEnlarged(); });
    }

    // Called from the dialog's signal: nothing may escape.
    void Show(const QString& path) noexcept {
        // The pane is emptied first, so that each early return or exception below leaves it empty,
        // with the button disabled and no path kept from the previous file.
        path_.clear();
        button_->setEnabled(false);
        size_->setText(QStringLiteral("Image :"));
        frame_->setPixmap(QPixmap());
        frame_->setText(QStringLiteral("(vide)"));
        if (!QFileInfo(path).isFile())
            return;
        try {
            QSize full;
            const QImage picture = ReadPreview(path, kFrameSide, &full);
            if (picture.isNull())
                return;
            size_->setText(QStringLiteral(" (%1x%2)").arg(full.width()).arg(full.height()));
            // The picture gets a square 4 pixels smaller than the label, 160 by 160, which leaves
            // room for the sunken border.
            frame_->setPixmap(QPixmap::fromImage(picture.scaled(
                kFrameSide - 4, kFrameSide - 4, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            // Kept only once the picture has been read and shown, so the button never works on a
            // file that failed here.
            path_ = path;
            button_->setEnabled(true);
        } catch (...) {
            // Not a picture we can read: the pane says so by staying empty.
        }
    }

private:
    // Reads the file again from path_, since Show keeps no picture. If that now fails, the button
    // stays disabled until another file is previewed.
    void ShowEnlarged() noexcept {
        try {
            QSize full;
            const QImage picture = ReadPreview(path_, 1, &full);
            QDialog view(window());
            view.setWindowTitle(path_);
            auto* layout = new QVBoxLayout(&view);
            auto* label = new QLabel(&view);
            // The view may take 85% of the screen's free area: 1920x1040 leaves 1632x884. A larger
            // picture is shrunk to fit, a smaller one is shown as it is.
            const QSize room = window()->screen()->availableGeometry().size() * 0.85;
            label->setPixmap(QPixmap::fromImage(
                picture.width() > room.width() || picture.height() > room.height()
                    ? picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    : picture));
            layout->addWidget(label);
            view.exec();
        } catch (...) {
            button_->setEnabled(false);
        }
    }

    QLabel* size_;
    QPushButton* button_;
    QLabel* frame_;
    QString path_;
};

// Held inside a function, so the queue is built on first use, whatever the order in which other
// statics are initialised.
std::deque<std::optional<QString>>& FolderAnswers() {
    static std::deque<std::optional<QString>> queue;
    return queue;
}

// Adds the extension only to a name that has none: with "jpg", "photo" becomes "photo.jpg", while
// "photo.v2" is unchanged because "v2" already counts as a suffix.
QString WithDefaultExtension(const QString& path, const QString& extension) {
    if (extension.isEmpty() || path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + u'.' + extension;
}

} // namespace

TPictureDialog::TPictureDialog(Mode mode, QString filter)
    : mode_(mode), filter_(std::move(filter)) {}

std::deque<std::optional<QStringList>>& TPictureDialog::Queue() {
    static std::deque<std::optional<QStringList>> queue;
    return queue;
}

// No path is queued as a cancelled dialog: Execute will return false for it.
void TPictureDialog::SetNextAnswer(std::optional<QString> path) {
    Queue().push_back(path ? std::optional<QStringList>(QStringList{*path}) : std::nullopt);
}

void TPictureDialog::SetNextAnswers(const QStringList& paths) {
    Queue().push_back(paths);
}

bool TPictureDialog::HasQueuedAnswers() {
    return !Queue().empty() || !FolderAnswers().empty();
}

bool TPictureDialog::Execute(QWidget* parent) {
    if (!Queue().empty()) {
        // Copied before the pop, which destroys the queue's own element.
        const std::optional<QStringList> answer = Queue().front();
        Queue().pop_front();
        if (!answer || answer->isEmpty())
            return false;
        Choose(*answer);
        return true;
    }

    QFileDialog dialog(parent);
    // Qt's own dialog is needed: the preview pane is inserted into its widget layout below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The combo box then shows each entry's own text; the patterns stay in the filter.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(mode_ == Mode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // AnyFile also accepts a name that does not exist yet, as saving needs.
    dialog.setFileMode(multiple_ && mode_ == Mode::Open ? QFileDialog::ExistingFiles
                                                        : QFileDialog::AnyFile);
    QStringList filters;
    for (const FilterEntry& entry : ParseFilter(filter_))
        filters << entry.shown + QStringLiteral(" (") + entry.patterns.join(u' ') + u')';
    dialog.setNameFilters(filters);
    // filterIndex_ counts from 1; a value out of range leaves Qt's own choice of filter.
    if (filterIndex_ >= 1 && filterIndex_ <= filters.size())
        dialog.selectNameFilter(filters[filterIndex_ - 1]);
    if (!fileName_.isEmpty())
        dialog.selectFile(fileName_);

    auto* pane = new PreviewPane(&dialog);
    // The pane takes a new column at the right, over the full height of the grid. The dialog is
    // its parent and destroys it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, pane,
                     [pane](const QString& path) { pane->Show(path); });

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    Choose(dialog.selectedFiles());
    const qsizetype index = filters.indexOf(dialog.selectedNameFilter());
    // Converted back to a count from 1. A filter not found in the list leaves the previous index;
    // so do a cancelled dialog and a queued answer.
    if (index >= 0)
        filterIndex_ = int(index) + 1;
    return true;
}

// The list must not be empty, since its first name becomes fileName_; Execute checks this on both
// routes.
void TPictureDialog::Choose(const QStringList& paths) {
    fileNames_.clear();
    for (const QString& path : paths)
        fileNames_ << WithDefaultExtension(path, defaultExtension_);
    fileName_ = fileNames_.constFirst();
}

void SetNextFolderAnswer(std::optional<QString> path) {
    FolderAnswers().push_back(std::move(path));
}

std::optional<QString> ChooseFolder(QWidget* parent, const QString& caption, const QString& start) {
    // A queued answer is returned as it stands, including one without a path, which means the
    // choice was cancelled.
    if (!FolderAnswers().empty()) {
        std::optional<QString> answer = FolderAnswers().front();
        FolderAnswers().pop_front();
        return answer;
    }
    const QString folder = QFileDialog::getExistingDirectory(
        parent, caption, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Qt gives an empty string when the user cancels.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace plateforme
