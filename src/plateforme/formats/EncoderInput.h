#pragma once

#include <QImage>
#include <QString>

// What every encoder does with the picture it is given before its library sees it.
namespace plateforme {

// EInvalidGraphic for an empty picture, ESideTooLong for a side longer than `maxSide`, told as a
// file of `format` (as the program names it).
void CheckPictureToEncode(const QImage& picture, int maxSide, const QString& format);

// Whether the picture has an alpha channel and a pixel not wholly opaque: a picture read with an
// alpha channel it does not use is written without one.
bool HasTransparency(const QImage& picture);

// The picture's pixels as the libraries take them: 8-bit RGB, or with `alpha` 8-bit RGBA, not
// premultiplied. EOutOfMemory when the copy cannot be made.
QImage ConvertForEncoder(const QImage& picture, bool alpha);

} // namespace plateforme
