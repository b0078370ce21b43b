/*
 * Reads regular files by position and writes new files without replacing an entry that already has
 * the name. Paths cross between QString and the system's bytes through DecodePath and EncodePath,
 * so that names that are not UTF-8 survive the round trip. ByteSource serves bytes from memory or,
 * through a FileReader, from a window that grows as reading goes on. WriteNewFile fills a
 * temporary file in the target's folder, flushes it, then publishes it under the chosen name, and
 * writes under the name itself only where the file system offers no exclusive way to do so. The
 * hooks and forced refusals are globals that these steps consult.
 */
#include "plateforme/io/FileStream.h"

#include "plateforme/io/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plateforme {

namespace {

// Owns one descriptor, a negative one meaning none. It cannot be copied, since two owners would
// close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now so that a failing close can be reported.
    bool Close() {
        // Forgotten before the close, whatever its result: the destructor must not close the
        // number again, as it may belong to another file by then.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

// Decodes UTF-8 by hand so that no byte is lost: one that is not part of a valid sequence becomes
// a lone low surrogate, 0xDC00 plus the byte, which EncodePath turns back.
QString DecodePath(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const uchar lead = data[i];
        int length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        }
        // The length is checked first, so the loop does not read past the end on a sequence cut
        // short.
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            valid = (data[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode are not UTF-8.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
                !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
        if (!valid) {
            // A byte below 0x80 is always valid, so the result lies in U+DC80 to U+DCFF. Only this
            // byte is consumed: in E9 74, E9 announces three bytes that are not there and becomes
            // U+DCE9, then 74 is read as "t".
            path += QChar(char16_t(0xDC00 + lead));
            ++i;
            continue;
        }
        // Past U+FFFF a character takes two units: F0 9F 98 80 gives U+1F600, stored as D83D DE00.
        if (code >= 0x10000) {
            path += QChar(QChar::highSurrogate(code));
            path += QChar(QChar::lowSurrogate(code));
        } else {
            path += QChar(char16_t(code));
        }
        i += length;
    }
    return path;
}

// The inverse of DecodePath: a lone unit in U+DC80 to U+DCFF gives back its single byte, the rest
// is encoded as UTF-8.
QByteArray EncodePath(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        // A byte that was not UTF-8 goes back as it was.
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < path.size() &&
                          QChar::isLowSurrogate(path[i + 1].unicode());
        if (!pair && unit >= 0xDC80 && unit <= 0xDCFF) {
            bytes += char(unit - 0xDC00);
            continue;
        }
        const qsizetype length = pair ? 2 : 1;
        // A pair is converted in one piece, since neither half is a character by itself.
        bytes += path.mid(i, length).toUtf8();
        // Steps over the second half of a pair, which could otherwise pass for a kept byte:
        // U+1F480 is D83D DC80, and its DC80 must not become the byte 80.
        i += length - 1;
    }
    return bytes;
}

namespace {

// Called before the bytes are fetched, with the path, the offset and the count already cut to the
// file's size; an empty function means no hook.
std::function<void(const QString&, qint64, qint64)> gReadHook;

} // namespace

void SetReadHook(std::function<void(const QString&, qint64, qint64)> hook) {
    gReadHook = std::move(hook);
}

FileReader::FileReader(const QString& path) : path_(path) {
    const QByteArray name = EncodePath(path);
    // Non-blocking so that naming a pipe cannot hang us; only regular files are read.
    fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw EFOpenError(path, errno);
    struct stat info {};
    // errno is saved at once, because the close below may change it.
    const int status = ::fstat(fd_, &info) == 0 ? 0 : errno;
    if (status == 0 && S_ISREG(info.st_mode)) {
        // The size is taken once, at opening. Later reads are cut to it, so growth of the file
        // goes unseen.
        size_ = info.st_size;
        return;
    }
    ::close(fd_);
    // The destructor does not run when a constructor throws, hence the explicit close above. The
    // reason is fstat's error if it failed, else EISDIR for a folder, else -1 for pipes, devices
    // and the like.
    throw EFOpenError(path, status != 0 ? status : S_ISDIR(info.st_mode) ? EISDIR : -1);
}

FileReader::~FileReader() {
    ::close(fd_);
}

// Returns the number of bytes read, which may be under count. pread takes its own offset, so reads
// share no file position.
qint64 FileReader::ReadInto(qint64 offset, qint64 count, char* to) const {
    // With a size of 100, offset 90 and count 20 leave 10, and offset 120 leaves 0. count must not
    // be negative, as the clamp's bounds would then be reversed.
    count = std::clamp<qint64>(size_ - offset, 0, count);
    if (gReadHook)
        gReadHook(path_, offset, count);
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_, to + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EReadError();
        // The file now ends before the size noted at opening: the caller gets the short count, not
        // an error.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

QByteArray FileReader::Read(qint64 offset, qint64 count) const {
    QByteArray bytes;
    try {
        // Cut to the file before allocating, so that an excessive count asks for no more memory
        // than the file's size.
        bytes.resize(qsizetype(std::clamp<qint64>(size_ - offset, 0, count)));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    bytes.truncate(qsizetype(ReadInto(offset, bytes.size(), bytes.data())));
    return bytes;
}

namespace {

QString RealPath(const QString& path) {
    // Given a null buffer, realpath allocates the result, which is freed below. It fails if an
    // element of the path does not exist, and the answer is then empty.
    char* real = ::realpath(EncodePath(path).constData(), nullptr);
    if (real == nullptr)
        return QString();
    const QString resolved = DecodePath(real);
    std::free(real);
    return resolved;
}

} // namespace

// Resolves the links of the folder but not the last name, so a link keeps its own name and the
// file need not exist.
QString ResolvedPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    // These endings name a folder, not an entry in one, so the whole path is resolved.
    if (name.isEmpty() || name == u"." || name == u"..") {
        const QString whole = RealPath(path);
        return whole.isEmpty() ? QFileInfo(path).absoluteFilePath() : whole;
    }
    const QString folder = RealPath(slash < 0    ? QStringLiteral(".")
                                    : slash == 0 ? QStringLiteral("/")
                                                 : path.left(slash));
    // A folder that cannot be resolved still gives an absolute path, with its links left in.
    if (folder.isEmpty())
        return QFileInfo(path).absoluteFilePath();
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Follows links, so the stamp is the target's. The time is in nanoseconds: 2 s and 5 ns give
// 2,000,000,005.
std::optional<FileStamp> StampOf(const QString& path) {
    struct stat info {};
    if (::stat(EncodePath(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool CopyModificationTime(const QString& from, const QString& to) {
    struct stat info {};
    if (::stat(EncodePath(from).constData(), &info) != 0)
        return false;
    // The access time is left as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    return ::utimensat(AT_FDCWD, EncodePath(to).constData(), times, 0) == 0;
}

// An inode number is unique only within its device, so both are needed. Size and time are left
// out: a file written to in place keeps its identity, and hard links to it share it.
std::optional<std::pair<quint64, quint64>> FileIdentity(const QString& path) {
    const std::optional<FileStamp> stamp = StampOf(path);
    if (!stamp)
        return std::nullopt;
    return std::pair{stamp->device, stamp->inode};
}

// Keeps a pointer, not a copy: the array's bytes must outlive this source and those made from it
// by Again.
ByteSource::ByteSource(const QByteArray& data)
    : memory_(reinterpret_cast<const uchar*>(data.constData())), size_(data.size()) {}

// The reader is kept by address and must outlive this source.
ByteSource::ByteSource(const FileReader& file) : file_(&file), size_(file.Size()) {}

// A second source over the same bytes with a window of its own, so reading one does not move the
// other's.
ByteSource ByteSource::Again() const {
    if (file_ != nullptr)
        return ByteSource(*file_);
    // The temporary array serves only to construct the object; the pointer and size taken from it
    // are replaced before any use.
    ByteSource fresh(QByteArray{});
    fresh.memory_ = memory_;
    fresh.size_ = size_;
    return fresh;
}

// The range must lie within the source's size. For a file, the pointer lasts until the next At,
// which may refill or move the window.
const uchar* ByteSource::At(qint64 at, qint64 count) {
    if (memory_ != nullptr)
        return memory_ + at;
    if (count > 0 && (at < windowStart_ || at + count > windowStart_ + windowLength_)) {
        // A header alone is read in a small window; a decoding going on through the file gets
        // ever larger ones, up to kFileWindowBytes.
        const qint64 length = std::min(size_ - at, std::max(count, windowBytes_));
        // Doubled at each refill up to the cap, and a request larger than the window is still read
        // whole.
        windowBytes_ = std::min(windowBytes_ * 2, kFileWindowBytes);
        window_.resize(size_t(length));
        windowStart_ = at;
        // Set to zero until the read succeeds: if ReadInto throws, the next call finds an empty
        // window and reads again, rather than taking half-filled bytes for good ones.
        windowLength_ = 0;
        // A file that shrank since it was opened reads as zeros where it ended.
        const qint64 got = file_->ReadInto(at, length, window_.data());
        std::fill(window_.begin() + got, window_.end(), '\0');
        windowLength_ = length;
    }
    return reinterpret_cast<const uchar*>(window_.data()) + (at - windowStart_);
}

QByteArray ByteSource::Copy(qint64 at, qint64 count) const {
    if (memory_ != nullptr)
        return QByteArray(reinterpret_cast<const char*>(memory_ + at), qsizetype(count));
    QByteArray bytes = file_->Read(at, count);
    // Read may come back short; zeros make up the count, as At does.
    bytes.resize(qsizetype(count), '\0');
    return bytes;
}

namespace {

// A file-size limit then fails the write instead of killing the program mid-file. Set at every
// write, whatever was set since.
void IgnoreFileSizeSignal() {
    // The write then fails with EFBIG, which WriteAll reports as false.
    std::signal(SIGXFSZ, SIG_IGN);
}

void (*gBeforePublish)(const QString&) = nullptr;

// Links are not followed, so a link whose target is gone still counts as an entry.
bool Taken(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A new temporary file beside the target, named after it so that a user who finds one left by
// an interruption knows what it was.
int CreateTemporary(int folder, const QByteArray& name, QByteArray* temporary) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 200 bytes, a dot, six letters and ".tmp" make at most 211, under the usual limit of 255
    // bytes for a name.
    const QByteArray stem = name.left(200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray random(6, '\0');
        for (char& c : random)
            c = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        *temporary = stem + '.' + random + ".tmp";
        const int fd =
            ::openat(folder, temporary->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already in use is worth another draw; any other error would come back with
        // the next name too.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes everything, then flushes it to disk.
bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure, as retrying without progress might never end.
        if (put <= 0)
            return false;
        done += put;
    }
    // Flushed before publishing, so that the name does not appear on contents still waiting to
    // reach the disk.
    return ::fsync(fd) == 0;
}

// When not zero, Publish acts as if the rename or the link had failed with this errno value,
// without calling the system.
int gRenameRefusal = 0;
int gLinkRefusal = 0;

// WriteNewFile answers false on NameTaken, throws on Failed, and goes on to WriteUnderName on
// Unsupported.
enum class Published { Yes, NameTaken, Failed, Unsupported };

// Read only after a failed link, where EPERM is how Linux reports a file system without hard
// links.
bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM ||
           error == EXDEV || error == EMLINK;
}

// Gives the temporary file the chosen name without ever replacing an entry of that name.
Published Publish(int folder, const char* temporary, const char* name) {
    int renamed = -1;
    if (gRenameRefusal != 0)
        errno = gRenameRefusal;
    else
        renamed = ::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE);
    if (renamed == 0)
        return Published::Yes;
    if (errno == EEXIST)
        return Published::NameTaken;
    // Only errors that mean the exclusive rename is not offered lead on to the link; a full disk
    // or a denied permission ends here.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return Published::Failed;
    // File systems without an exclusive rename: a hard link is exclusive too.
    int linked = -1;
    if (gLinkRefusal != 0)
        errno = gLinkRefusal;
    else
        linked = ::linkat(folder, temporary, folder, name, 0);
    // The file now has two names: the temporary one remains, and WriteNewFile removes it.
    if (linked == 0)
        return Published::Yes;
    if (errno == EEXIST)
        return Published::NameTaken;
    return Unsupported(errno) ? Published::Unsupported : Published::Failed;
}

// The last resort of file systems with neither (some FUSE and network mounts): the name itself
// is created exclusively and written; a reader may see it partial meanwhile, and an
// interruption may leave it partial. Removed on any failure.
int gNoteRefusal = 0;

// Set on the open file; a file system that refuses notes leaves it without, which the reader of
// notes makes up for.
void SetNote(int fd, const FileNote& note) {
    // An empty name means that no note is wanted.
    if (note.name.isEmpty() || gNoteRefusal != 0)
        return;
    ::fsetxattr(fd, note.name.constData(), note.value.constData(), size_t(note.value.size()), 0);
}

bool WriteUnderName(int folder, const QByteArray& name, const QByteArray& bytes,
                    const QString& path, const FileNote& note) {
    FileDescriptor file(
        ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.Get() < 0 && errno == EEXIST)
        return false;
    // Which file was created is noted before writing, so that a failure removes this one and not
    // another put under the name since.
    struct stat own {};
    if (file.Get() < 0 || ::fstat(file.Get(), &own) != 0)
        throw EFCreateError(path);
    SetNote(file.Get(), note);
    bool ok = WriteAll(file.Get(), bytes);
    // Close comes first in the expression so that it runs even after a failed write.
    ok = file.Close() && ok;
    if (!ok) {
        struct stat now {};
        if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == own.st_dev && now.st_ino == own.st_ino)
            ::unlinkat(folder, name.constData(), 0);
        throw EWriteError(path);
    }
    ::fsync(folder);
    return true;
}

} // namespace

// Found comes with the value, Unsupported tells that the file system keeps no notes, and any other
// failure leaves the state at its default.
ReadNote ReadFileNote(const QString& path, const QByteArray& name) {
    ReadNote note;
    if (gNoteRefusal != 0) {
        note.state = ReadNote::State::Unsupported;
        return note;
    }
    QByteArray value(kFileNoteMaxBytes, Qt::Uninitialized);
    const ssize_t length = ::getxattr(EncodePath(path).constData(), name.constData(), value.data(),
                                      size_t(value.size()));
    // A length of 0 is a note that exists and is empty, so it counts as found.
    if (length >= 0) {
        value.truncate(qsizetype(length));
        note.state = ReadNote::State::Found;
        note.value = value;
    } else if (errno == EOPNOTSUPP) {
        note.state = ReadNote::State::Unsupported;
    }
    // Absent, longer than any note of ours (ERANGE), or unreachable: no note.
    return note;
}

void SetNoteRefusal(int error) {
    gNoteRefusal = error;
}

void SetBeforePublishHook(void (*hook)(const QString& path)) {
    gBeforePublish = hook;
}

void SetPublishRefusals(int renameError, int linkError) {
    gRenameRefusal = renameError;
    gLinkRefusal = linkError;
}

// True once the file is in place, false when the name is taken, even if it became so during the
// writing; other failures throw.
bool WriteNewFile(const QString& path, const QByteArray& bytes, const FileNote& note) {
    IgnoreFileSizeSignal();
    // Split as text, never cleaned: the system resolves "link/.." as it does for a reader.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QByteArray name = EncodePath(path.mid(slash + 1));
    const QString folderPath = slash < 0    ? QStringLiteral(".")
                               : slash == 0 ? QStringLiteral("/")
                                            : path.left(slash);
    // The folder stays open throughout and entries are reached relative to it, so renaming it
    // meanwhile does not split the work between two places.
    FileDescriptor folder(
        ::open(EncodePath(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (name.isEmpty() || folder.Get() < 0)
        throw EFCreateError(path);
    // Spares writing a file for nothing. It settles nothing: Publish is what refuses a name taken
    // later.
    if (Taken(folder.Get(), name.constData()))
        return false;

    QByteArray temporary;
    // In the target's own folder, since neither a rename nor a hard link can cross file systems.
    FileDescriptor file(CreateTemporary(folder.Get(), name, &temporary));
    struct stat own {};
    if (file.Get() < 0 || ::fstat(file.Get(), &own) != 0)
        throw EFCreateError(path);
    // Only our own file goes: an entry someone else put under that name meanwhile stays.
    const auto removeTemporary = [&] {
        struct stat now {};
        if (::fstatat(folder.Get(), temporary.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == own.st_dev && now.st_ino == own.st_ino)
            ::unlinkat(folder.Get(), temporary.constData(), 0);
    };
    // Set on the temporary file, the note belongs to the file itself and follows it through the
    // rename or the link.
    SetNote(file.Get(), note);
    bool ok = WriteAll(file.Get(), bytes);
    ok = file.Close() && ok;
    if (ok && gBeforePublish)
        gBeforePublish(path);
    const Published published =
        ok ? Publish(folder.Get(), temporary.constData(), name.constData()) : Published::Failed;
    // After a rename the temporary name is gone and there is nothing to remove; after a link it is
    // still there and must go.
    if (published != Published::Yes || Taken(folder.Get(), temporary.constData()))
        removeTemporary();
    if (published == Published::Failed)
        throw EWriteError(path);
    // The temporary file has been removed by now, so the disk need not hold both copies.
    if (published == Published::Unsupported)
        return WriteUnderName(folder.Get(), name, bytes, path, note);
    if (published == Published::NameTaken)
        return false;
    ::fsync(folder.Get());
    return true;
}

} // namespace plateforme
