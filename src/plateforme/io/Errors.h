#pragma once

#include <cerrno>

#include <QString>

#include <exception>
#include <utility>

namespace plateforme {

// Base of every error the program raises; Message is the French text shown to the user.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A picture the readers refuse, or none for the encoder to save. Raised as a reader opens a
// file (its signature or header), it says the file is no picture of that format, which the job
// passes on as travail::EPasUneImage; raised while the pixels are decoded, it is an error like
// any other.
class EInvalidGraphic : public Exception {
public:
    // `truncated`: the file ends before the picture's header does, so that nothing of it can
    // be shown.
    explicit EInvalidGraphic(QString message, bool truncated = false)
        : Exception(std::move(message)), truncated_(truncated) {}
    bool Truncated() const { return truncated_; }

private:
    bool truncated_;
};

// Fatal libjpeg error, carrying libjpeg's message code.
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int code, bool truncated = false);
    int Code() const { return code_; }

private:
    int code_;
};

// A picture of which nothing could be read: its data ends, or cannot be read, before any of its
// pixels. Told in French, naming the format.
class ENoPixels : public EInvalidGraphic {
public:
    // `cutShort`: the file ends before the first of its pixels, and is told so (Truncated).
    explicit ENoPixels(const QString& format, bool cutShort = false);
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    EReadError();
};

// A read past the end of the data: a file cut short inside what must be there. Told as any read
// error, as bitmaps cut short have always been.
class EEndOfData : public EReadError {
public:
    using EReadError::EReadError;
};

class EWriteError : public EStreamError {
public:
    explicit EWriteError(const QString& path);
};

// A file that cannot be opened for reading, with the system's reason in French (`error`, an
// errno value; -1 for a file that is not a regular one). A missing file keeps the words it has
// always had.
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const QString& path, int error = ENOENT);
};

class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const QString& path);
};

// A header that claims more pixels than we agree to hold (`limit`). Not an invalid-picture
// error: the user must be told, not silently ignored.
class EPictureTooLarge : public Exception {
public:
    EPictureTooLarge(qint64 width, qint64 height, qint64 limit);

protected:
    using Exception::Exception;
};

// A picture whose load would need more memory than a load may take, told as a picture too large.
class EOverMemoryBudget : public EPictureTooLarge {
public:
    // `held`: the bytes of the pictures already open.
    EOverMemoryBudget(qint64 width, qint64 height, qint64 bytes, qint64 held, qint64 budget);
};

// A picture wider than a picture buffer can be (`limit` pixels at its depth), within the pixel
// bound all the same.
class EPictureTooWide : public EPictureTooLarge {
public:
    EPictureTooWide(qint64 width, qint64 height, qint64 limit);
};

// A file whose reading would hold more of it in memory than a load may take (`limit`).
class EFileTooLarge : public EPictureTooLarge {
public:
    EFileTooLarge(qint64 bytes, qint64 limit);
};

// A picture stored in pieces (strips, tiles) larger than its library decodes at once (`limit`
// bytes), within the bounds all the same.
class EPieceTooLarge : public EPictureTooLarge {
public:
    EPieceTooLarge(qint64 width, qint64 height, qint64 piece, qint64 limit);
};

// A file whose tags besides its pixels (its colour profile among them) would hold more than
// `limit` bytes in all once read.
class ETagsTooLarge : public EPictureTooLarge {
public:
    ETagsTooLarge(qint64 bytes, qint64 limit);
};

// A picture to save with a side longer than a file of its format (`format`, as the program names
// it) can have.
class ESideTooLong : public Exception {
public:
    ESideTooLong(qint64 width, qint64 height, qint64 limit, const QString& format);
};

// An encoder's library that failed for a reason of its own (not memory, not a side too long).
class EEncodeError : public Exception {
public:
    explicit EEncodeError(const QString& format);
};

// A read given up because its result is no longer wanted (the preview pane moved on).
class EAbandoned : public Exception {
public:
    EAbandoned();
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};

// What an escaped error says, in French where it is one of ours or a lack of memory.
QString MessageOf(std::exception_ptr error);

// The text of an error box: the message, with a "." appended when its last character comes
// after "." in code order.
QString ErrorBoxText(const QString& message);

} // namespace plateforme
