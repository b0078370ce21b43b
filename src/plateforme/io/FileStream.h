#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace plateforme {

// A file name's bytes as a string, and back, unchanged whatever they are: valid UTF-8 is read as
// such, and each byte that is not (a Latin-1 "é", say) stands as the lone surrogate U+DC00 plus
// the byte. Qt's own conversion would turn such bytes into U+FFFD, naming another file.
QString DecodePath(const QByteArray& bytes);
QByteArray EncodePath(const QString& path);

// A regular file opened for reading in pieces, so that nothing is read before it is needed.
// EFOpenError when it cannot be opened or is not a regular file (a pipe or a device could block
// or never end).
class FileReader {
public:
    explicit FileReader(const QString& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The size seen at opening; reading never goes past it.
    qint64 Size() const { return size_; }

    // Up to `count` bytes from `offset`, fewer where the file ends (EReadError, EOutOfMemory).
    QByteArray Read(qint64 offset, qint64 count) const;
    // The same into `to`; returns how many bytes were read.
    qint64 ReadInto(qint64 offset, qint64 count, char* to) const;

private:
    QString path_;
    int fd_;
    qint64 size_ = 0;
};

// For the tests: called before every read of a file, from whatever thread reads it, with the
// file's path and the piece asked for. It may throw (a read that fails there) or wait (a slow
// disk). None by default.
void SetReadHook(std::function<void(const QString& path, qint64 offset, qint64 count)> hook);

// How much of a file a ByteSource holds at a time, at the most: large enough that reading a
// file in windows costs no more than reading it whole.
inline constexpr qint64 kFileWindowBytes = 1 << 20;

// Bytes of memory or of a file, seen through a window of recent bytes: the readers ask for the
// pieces they use, and a file is never copied whole.
class ByteSource {
public:
    explicit ByteSource(const QByteArray& data);
    explicit ByteSource(const FileReader& file);

    qint64 Size() const { return size_; }
    // A new source over the same bytes, from their start, with a window of its own.
    ByteSource Again() const;
    // The bytes [at, at + count), which must lie inside Size(); valid until the next call.
    const uchar* At(qint64 at, qint64 count);
    uchar operator[](qint64 at) { return *At(at, 1); }
    // A copy of the bytes [at, at + count) inside Size(), read apart from the window: a few
    // bytes far from those being read cost no window of their own.
    QByteArray Copy(qint64 at, qint64 count) const;

private:
    const FileReader* file_ = nullptr;
    const uchar* memory_ = nullptr;
    qint64 size_ = 0;
    std::vector<char> window_;
    qint64 windowStart_ = 0;
    qint64 windowLength_ = 0;
    // The next window's size: 64 KiB first, doubling to kFileWindowBytes.
    qint64 windowBytes_ = qint64(64) << 10;
};

// `path` made absolute as the system resolves it, never cleaned as text: its folder through
// realpath (links and ".." in order, so that "link/.." is the folder above the link's target),
// its own name kept. Made absolute as text only when its folder cannot be reached.
QString ResolvedPath(const QString& path);

// The device and inode of the file `path` names (links followed), which two names of one file
// share; nothing when it cannot be reached.
std::optional<std::pair<quint64, quint64>> FileIdentity(const QString& path);

// What tells one state of a file from another: its device and inode (a file put in its place has
// others), its size and its last modification to the nanosecond.
struct FileStamp {
    quint64 device;
    quint64 inode;
    qint64 size;
    qint64 modifiedNs;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file `path` names (links followed); nothing when it cannot be reached.
std::optional<FileStamp> StampOf(const QString& path);

// A named piece of data kept with a file apart from its bytes: an extended attribute, in the
// "user." namespace, which a copy that keeps attributes and a move within a file system keep.
struct FileNote {
    QByteArray name; // "user.…"
    QByteArray value;
};

// The longest note read back: a note longer is not one this program wrote.
inline constexpr qsizetype kFileNoteMaxBytes = 4096;

// What a file holds under a note's name: the note, none, or nothing to say, where the file
// system keeps no notes (FAT and exFAT sticks, some network shares) or the file cannot be
// reached.
struct ReadNote {
    enum class State { Found, Absent, Unsupported };
    State state = State::Absent;
    QByteArray value;
};
ReadNote ReadFileNote(const QString& path, const QByteArray& name);

// For the tests: writing and reading notes fail with this error (0: they are tried), as on a
// file system without extended attributes (EOPNOTSUPP).
void SetNoteRefusal(int error);

// Gives the file `to` the last modification time of the file `from` (links followed), to the
// nanosecond; false when either cannot be reached or the time cannot be set.
bool CopyModificationTime(const QString& from, const QString& to);

// Creates `path` with `bytes` as one whole, or not at all: the bytes go to a new temporary file
// in the same folder ("NAME.XXXXXX.tmp"), flushed to disk, which is then given the name in one
// step that never replaces an existing entry (an exclusive rename, else a hard link). Where the
// file system has neither, the name itself is created exclusively and written: whole once this
// returns, but partial while it is written. Returns false, touching nothing, when the name is
// already taken (a file, a folder, a dangling link), also when it appears meanwhile.
// EFCreateError when the file cannot be created; EWriteError when writing fails. Either way, and
// after an interruption, nothing exists under `path`; on errors the temporary file is removed.
// A `note` with a name is set on the file before it is given the name, so that a file under the
// name always has it where the file system keeps notes; where it refuses them, the file is
// written without.
bool WriteNewFile(const QString& path, const QByteArray& bytes, const FileNote& note = {});

// For the tests: called with the path once the temporary file is written, just before it is
// given the name, so that a test can take the name meanwhile. None by default.
void SetBeforePublishHook(void (*hook)(const QString& path));

// For the tests: the exclusive rename and the hard link fail with these errors (0: they are
// tried), as on file systems that have neither.
void SetPublishRefusals(int renameError, int linkError);

} // namespace plateforme
