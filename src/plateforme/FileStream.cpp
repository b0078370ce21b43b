/*
 * Reads whole files into memory and creates new ones through raw POSIX calls, turning failures
 * into the program's own exceptions. Both functions hold their descriptor in a small owner that
 * closes it on every exit, exceptions included. Both loop because one read or write may move fewer
 * bytes than asked, and retry when a signal interrupts the call.
 */
#include "FileStream.h"

#include "Errors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace plateforme {

namespace {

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
        const int fd = fd_;
        // Forgotten before closing, so the destructor cannot close the same number again once it
        // may belong to another file.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

QByteArray ReadWholeFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking so that naming a pipe cannot hang us; only regular files are read.
    FileDescriptor file(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw EFOpenError(path);
    QByteArray bytes;
    try {
        bytes.resize(qsizetype(info.st_size));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    qsizetype done = 0;
    for (;;) {
        // Checked first, so an empty file goes straight to the probe. With 10 bytes announced and
        // 5000 present, probes add 4096, then 894, then get 0 and stop.
        if (done == bytes.size()) {
            // The file may have grown since fstat; read what follows too.
            char probe[4096];
            const ssize_t extra = ::read(file.Get(), probe, sizeof probe);
            if (extra < 0 && errno == EINTR)
                continue;
            if (extra < 0)
                throw EReadError();
            if (extra == 0)
                break;
            bytes.append(probe, qsizetype(extra));
            done += extra;
            continue;
        }
        const ssize_t got = ::read(file.Get(), bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EReadError();
        // The file shrank after fstat: the unfilled tail is cut off.
        if (got == 0) {
            bytes.truncate(done);
            break;
        }
        done += got;
    }
    return bytes;
}

bool WriteNewFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the existence test and the creation one step, so an existing file is never
    // overwritten.
    FileDescriptor file(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.Get() < 0) {
        if (errno == EEXIST)
            return false;
        throw EFCreateError(path);
    }
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t put =
            ::write(file.Get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as failure too, otherwise the loop could spin forever.
        ok = put > 0;
        if (ok)
            done += put;
    }
    // Close comes first in the condition so that it runs even after a failed write; its own
    // failure also condemns the file.
    ok = file.Close() && ok;
    if (!ok) {
        ::unlink(name.constData());
        throw EWriteError(path);
    }
    return true;
}

} // namespace plateforme
