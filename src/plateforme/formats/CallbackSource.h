#pragma once

#include "plateforme/io/FileStream.h"

#include <QtGlobal>

#include <exception>

namespace plateforme {

// A file as a C library reads it through a callback of ours (libpng, libtiff, giflib, libheif):
// a position, and a read that failed, kept to be raised once the library has returned, since no
// exception may cross its C frames.
class CallbackSource {
public:
    explicit CallbackSource(const ByteSource& bytes) : bytes_(bytes.Again()) {}

    qint64 Size() const { return bytes_.Size(); }
    qint64 Position() const { return position_; }
    // Any position, past the end included (a read there gets nothing).
    void Seek(qint64 position) { position_ = position; }

    // Copies up to `count` bytes from the position into `to`, fewer where the file ends, and
    // moves past them: the count copied, or -1 once a read has failed. Never throws.
    qint64 Read(void* to, qint64 count) noexcept;

    bool Failed() const { return bool(failure_); }
    // Raises the read that failed, if one did.
    void RethrowFailure() const {
        if (failure_)
            std::rethrow_exception(failure_);
    }

    // The source's first bytes, for its signature.
    ByteSource& Bytes() { return bytes_; }

private:
    ByteSource bytes_;
    qint64 position_ = 0;
    std::exception_ptr failure_;
};

} // namespace plateforme
