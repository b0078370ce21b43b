#pragma once

#include <QByteArray>
#include <QString>

namespace plateforme {

// The whole content of a file: EFOpenError when it cannot be opened, EReadError when reading
// fails, EOutOfMemory when it does not fit.
QByteArray ReadWholeFile(const QString& path);

// Creates `path` exclusively and writes `bytes` in one go. Returns false, touching nothing, when
// the name is already taken (a file, a folder, a dangling link). EFCreateError when it cannot be
// created; EWriteError when writing fails, after the incomplete file has been removed.
bool WriteNewFile(const QString& path, const QByteArray& bytes);

} // namespace plateforme
