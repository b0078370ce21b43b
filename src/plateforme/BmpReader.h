#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace plateforme {

// Reads a Windows bitmap, keeping the file's own pixel format where the picture type has one.
// An empty file gives a null picture. EInvalidGraphic("Image bitmap incorrecte") when the file
// does not start with "BM" or its plane count is not 1; EReadError when the file ends inside its
// headers or its colour table; pixel data cut short is read as far as it goes.
QImage LoadBitmapData(const QByteArray& data);

// The same from a file (EFOpenError when it cannot be opened).
QImage LoadBitmapFile(const QString& path);

} // namespace plateforme
