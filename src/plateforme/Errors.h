#pragma once

#include <QString>
#include <exception>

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

// A picture the readers refuse; the load command swallows this one silently.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// Fatal libjpeg error, carrying libjpeg's message code.
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int code);
    int Code() const { return code_; }

private:
    int code_;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    EReadError();
};

class EWriteError : public EStreamError {
public:
    explicit EWriteError(const QString& path);
};

class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const QString& path);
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
