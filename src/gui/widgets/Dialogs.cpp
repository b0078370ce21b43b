#include "Dialogs.h"

#include "Application.h"
#include "coeur/Lecture.h"
#include "plateforme/io/Threads.h"

#include <QAbstractFileIconProvider>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace widgets {

namespace {

// A filter in the "shown|patterns|shown|patterns" form, e.g. "Bitmaps (*.bmp)|*.bmp".
struct FilterEntry {
    QString shown;
    QStringList patterns; // "*.jpg", "*.jpeg", ... (empty pieces between ";" dropped)
};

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
constexpr QSize kDialogSize(900, 520);

// Reads a picture for previewing through the program's one reader: decoded reduced to about
// `side` pixels where the format can, which is much quicker for large photos, under the same
// bounds as a load. A file that is not a picture of its kind gives a null picture.
QImage ReadPreview(const QString& path, int side, QSize* fullSize,
                   const std::atomic<bool>* cancel = nullptr) {
    travail::Lecture reading;
    reading.but = travail::But::Apercu;
    reading.cote = side;
    reading.annuler = cancel;
    reading.profondeur = DisplayDepth();
    travail::ImageLue read;
    try {
        read = travail::LireImage(path, reading);
    } catch (const travail::EPasUneImage&) {
        return QImage();
    }
    *fullSize = read.taille;
    return std::move(read.image);
}

// Reads the previews on a thread of its own, so that the dialog answers whatever is highlighted:
// the newest request wins, and the one being read is abandoned as soon as the selection moves.
// Closing the dialog never waits for it: the thread is left to end its reading on its own (some
// decoders cannot stop midway), and what it still reads goes nowhere.
class PreviewReader {
public:
    struct Result {
        QImage picture; // scaled to the frame; null when nothing can be shown
        QSize full;
    };
    using Deliver = std::function<void(quint64 request, Result result)>;

    explicit PreviewReader(Deliver deliver) : shared_(std::make_shared<Shared>()) {
        shared_->deliver = std::move(deliver);
    }
    ~PreviewReader() {
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->stop = true;
            shared_->cancel = true;
            // Once this returns, nothing is delivered any more.
            shared_->deliver = nullptr;
        }
        shared_->wake.notify_one();
    }
    PreviewReader(const PreviewReader&) = delete;
    PreviewReader& operator=(const PreviewReader&) = delete;

    void Request(quint64 request, const QString& path) {
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->pending = {request, path};
            shared_->cancel = true;
        }
        if (!started_) {
            try {
                plateforme::StartDetached([shared = shared_] { Run(*shared); });
                started_ = true;
            } catch (const std::system_error&) {
                // No thread to be had: read here, the dialog waiting meanwhile.
                Shared& s = *shared_;
                std::pair<quint64, QString> next;
                {
                    const std::lock_guard lock(s.mutex);
                    next = std::move(*s.pending);
                    s.pending.reset();
                    s.cancel = false;
                }
                ReadAndDeliver(s, next);
                return;
            }
        }
        shared_->wake.notify_one();
    }

private:
    // What the reader's thread and the dialog share, alive as long as either needs it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<std::pair<quint64, QString>> pending;
        bool stop = false;
        std::atomic<bool> cancel{false};
        Deliver deliver;
    };

    static void Run(Shared& s) {
        for (;;) {
            std::pair<quint64, QString> next;
            {
                std::unique_lock lock(s.mutex);
                s.wake.wait(lock, [&] { return s.stop || s.pending.has_value(); });
                if (s.stop)
                    return;
                next = std::move(*s.pending);
                s.pending.reset();
                s.cancel = false;
            }
            ReadAndDeliver(s, next);
        }
    }

    static void ReadAndDeliver(Shared& s, const std::pair<quint64, QString>& next) {
        Result result;
        try {
            const QImage picture = ReadPreview(next.second, kFrameSide, &result.full, &s.cancel);
            if (!picture.isNull())
                result.picture = picture.scaled(kFrameSide - 4, kFrameSide - 4, Qt::KeepAspectRatio,
                                                Qt::SmoothTransformation);
        } catch (...) {
            // Not a picture we can read, or abandoned: the pane stays empty.
        }
        // Under the lock, so that the pane cannot go meanwhile.
        const std::lock_guard lock(s.mutex);
        if (!s.deliver)
            return;
        try {
            s.deliver(next.first, std::move(result));
        } catch (...) {
            // Out of memory for the message: this preview is lost, the next one may come.
        }
    }

    std::shared_ptr<Shared> shared_;
    bool started_ = false;
};

// The pane at the right of the picture dialogs: size, an enlarged view, and a small picture.
class PreviewPane : public QWidget {
public:
    explicit PreviewPane(QWidget* parent)
        : QWidget(parent), reader_([this](quint64 request, PreviewReader::Result result) {
              // Runs on the reader's thread: the pane is touched on its own thread only, and
              // not at all once destroyed.
              QMetaObject::invokeMethod(
                  this, [this, request, result] { Shown(request, result); }, Qt::QueuedConnection);
          }) {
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

    // Called from the dialog's signal: nothing may escape, and nothing is read here.
    void Show(const QString& path) noexcept {
        ++request_;
        path_.clear();
        button_->setEnabled(false);
        size_->setText(QStringLiteral("Image :"));
        frame_->setPixmap(QPixmap());
        frame_->setText(QStringLiteral("(vide)"));
        if (!QFileInfo(path).isFile())
            return;
        try {
            pendingPath_ = path;
            reader_.Request(request_, path);
        } catch (...) {
        }
    }

private:
    void Shown(quint64 request, const PreviewReader::Result& result) noexcept {
        if (request != request_ || result.picture.isNull())
            return;
        try {
            size_->setText(
                QStringLiteral(" (%1x%2)").arg(result.full.width()).arg(result.full.height()));
            frame_->setPixmap(QPixmap::fromImage(result.picture));
            path_ = pendingPath_;
            button_->setEnabled(true);
        } catch (...) {
        }
    }

    void ShowEnlarged() noexcept {
        try {
            const QSize room = window()->screen()->availableGeometry().size() * 0.85;
            QSize full;
            // Decoded no larger than the screen needs.
            const QImage picture = ReadPreview(path_, qMax(room.width(), room.height()), &full);
            QDialog view(window());
            view.setWindowTitle(path_);
            auto* layout = new QVBoxLayout(&view);
            auto* label = new QLabel(&view);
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
    QString pendingPath_;
    quint64 request_ = 0;
    // Last member: destroyed first, so that nothing is delivered once the labels go.
    PreviewReader reader_;
};

// Qt's file dialog as the picture dialogs show it. Qt sizes its list's columns for short English
// texts and the dialog without our pane: the columns that would cut their title or a typical
// entry are widened, and the dialog opens wide enough to show them all beside the pane, within
// the screen. The user may still resize it all.
class PictureFileDialog : public QFileDialog {
public:
    explicit PictureFileDialog(QWidget* parent) : QFileDialog(parent) {}

    void SizeForReading() {
        resize(kDialogSize.boundedTo(screen()->availableGeometry().size()));
        if (QTreeView* files = Files())
            WidenColumns(*files);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        const QRect room = screen()->availableGeometry();
        // Over the window it was opened from, as the other dialogs stand, still on the screen.
        if (QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : nullptr) {
            QRect frame = frameGeometry();
            frame.moveCenter(over->frameGeometry().center());
            move(std::clamp(frame.x(), room.left(), room.right() + 1 - frame.width()),
                 std::clamp(frame.y(), room.top(), room.bottom() + 1 - frame.height()));
        }
        // Only now is the list laid out, so that the width it lacks is known.
        QTreeView* files = Files();
        if (files == nullptr)
            return;
        const int missing = std::min(files->header()->length() - files->viewport()->width(),
                                     room.width() - frameGeometry().width());
        if (missing > 0) {
            // Wider by as much on both sides, still on the screen.
            resize(width() + missing, height());
            const int left = frameGeometry().x() - missing / 2;
            move(std::clamp(left, room.left(), room.right() + 1 - frameGeometry().width()),
                 frameGeometry().y());
        }
    }

private:
    QTreeView* Files() const { return findChild<QTreeView*>(QStringLiteral("treeView")); }

    void WidenColumns(QTreeView& files) const {
        QHeaderView* header = files.header();
        const QLocale locale = QLocale::system();
        const QAbstractFileIconProvider* icons = iconProvider();
        const QMimeDatabase mimes;
        // What the size, type (folders and our pictures) and date columns show at their widest,
        // as the file model writes it.
        const std::array<QStringList, 4> widest{
            QStringList(),
            {locale.formattedDataSize(1023), locale.formattedDataSize(1023 * 1024 + 1013)},
            {mimes.mimeTypeForName(QStringLiteral("image/jpeg")).comment(),
             mimes.mimeTypeForName(QStringLiteral("image/bmp")).comment(),
             icons != nullptr ? icons->type(QFileInfo(QDir::tempPath())) : QString()},
            {locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)),
                             QLocale::ShortFormat)}};
        const QFontMetrics metrics(files.font());
        const int margin =
            2 * (files.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &files) + 1) +
            metrics.averageCharWidth();
        for (int column = 1; column < int(widest.size()) && column < header->count(); ++column) {
            int needed = header->sectionSizeHint(column);
            for (const QString& text : widest[size_t(column)])
                needed = std::max(needed, metrics.horizontalAdvance(text) + margin);
            if (header->sectionSize(column) < needed)
                header->resizeSection(column, needed);
        }
    }
};

// The folder every picture dialog opens in: that of the file last chosen in one of them or opened
// from outside; empty until then (the dialogs then open in the current folder).
QString& StartFolder() {
    static QString folder;
    return folder;
}

std::deque<std::optional<QString>>& FolderAnswers() {
    static std::deque<std::optional<QString>> queue;
    return queue;
}

QString WithDefaultExtension(const QString& path, const QString& extension) {
    if (extension.isEmpty() || path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    // "photo." asks for no extension of its own: it gets the default one, not "photo..jpg".
    return path.endsWith(u'.') ? path + extension : path + u'.' + extension;
}

} // namespace

TPictureDialog::TPictureDialog(Mode mode, QString filter)
    : mode_(mode), filter_(std::move(filter)) {}

std::deque<std::optional<QStringList>>& TPictureDialog::Queue() {
    static std::deque<std::optional<QStringList>> queue;
    return queue;
}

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
        const std::optional<QStringList> answer = Queue().front();
        Queue().pop_front();
        if (!answer || answer->isEmpty())
            return false;
        Choose(*answer);
        return true;
    }

    PictureFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The combo box then shows each entry's own text; the patterns stay in the filter.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(mode_ == Mode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(multiple_ && mode_ == Mode::Open ? QFileDialog::ExistingFiles
                                                        : QFileDialog::AnyFile);
    QStringList filters;
    QStringList shown;
    for (const FilterEntry& entry : ParseFilter(filter_)) {
        filters << entry.shown + QStringLiteral(" (") + entry.patterns.join(u' ') + u')';
        shown << entry.shown;
    }
    dialog.setNameFilters(filters);
    if (filterIndex_ >= 1 && filterIndex_ <= filters.size())
        dialog.selectNameFilter(filters[filterIndex_ - 1]);
    auto* pane = new PreviewPane(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, pane,
                     [pane](const QString& path) { pane->Show(path); });
    // A name typed in is previewed as a highlighted one is, so that Prévisualiser opens the
    // file that will be opened.
    if (auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        QObject::connect(typed, &QLineEdit::textEdited, pane, [pane, &dialog](const QString& text) {
            if (!text.isEmpty())
                pane->Show(QDir(dialog.directory()).absoluteFilePath(text));
        });
    // In the folder of the file last chosen or opened from outside, offering the name chosen
    // last; only once the pane listens, the selection being made once the folder is read.
    QString offered = fileName_;
    if (!StartFolder().isEmpty()) {
        if (offered.isEmpty())
            dialog.setDirectory(StartFolder());
        else if (QFileInfo(offered).absolutePath() != StartFolder())
            offered = QDir(StartFolder()).filePath(QFileInfo(offered).fileName());
    }
    if (!offered.isEmpty()) {
        dialog.selectFile(offered);
        pane->Show(offered);
    }
    dialog.SizeForReading();

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    Choose(dialog.selectedFiles());
    // With the details hidden, some Qt versions answer the entry's shown text, not the filter.
    const QString chosen = dialog.selectedNameFilter();
    qsizetype index = filters.indexOf(chosen);
    if (index < 0)
        index = shown.indexOf(chosen);
    if (index >= 0)
        filterIndex_ = int(index) + 1;
    return true;
}

void TPictureDialog::OpenIn(const QString& folder) {
    StartFolder() = folder;
}

void TPictureDialog::Choose(const QStringList& paths) {
    fileNames_.clear();
    for (const QString& path : paths)
        fileNames_ << WithDefaultExtension(path, defaultExtension_);
    fileName_ = fileNames_.constFirst();
    StartFolder() = QFileInfo(fileName_).absolutePath();
}

void SetNextFolderAnswer(std::optional<QString> path) {
    FolderAnswers().push_back(std::move(path));
}

std::optional<QString> ChooseFolder(QWidget* parent, const QString& caption, const QString& start) {
    if (!FolderAnswers().empty()) {
        std::optional<QString> answer = FolderAnswers().front();
        FolderAnswers().pop_front();
        return answer;
    }
    const QString folder = QFileDialog::getExistingDirectory(
        parent, caption, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

namespace {

QTemporaryDir& RunState() {
    static QTemporaryDir own(QDir::tempPath() + QStringLiteral("/kelmo-resizer-XXXXXX"));
    return own;
}

} // namespace

void KeepNoStateBetweenRuns() {
    // Qt's file dialog reads and writes its history, last folder and layout in the user's
    // settings. They go to a folder of this run's own, removed at exit: nothing under the home
    // folder, nothing carried over. Where no such folder can be made, to a place where nothing
    // can be created.
    const QTemporaryDir& own = RunState();
    const QString path = own.isValid() ? own.path() : QStringLiteral("/dev/null/kelmo-resizer");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, path);
}

void RemoveRunState() {
    RunState().remove();
}

} // namespace widgets
