#include "plateforme/formats/EncoderInput.h"

#include "plateforme/io/Errors.h"

namespace plateforme {

void CheckPictureToEncode(const QImage& picture, int maxSide, const QString& format) {
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        throw EInvalidGraphic(QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
    if (picture.width() > maxSide || picture.height() > maxSide)
        throw ESideTooLong(picture.width(), picture.height(), maxSide, format);
}

QImage ConvertForEncoder(const QImage& picture, bool alpha) {
    const QImage::Format wanted = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage pixels = picture.format() == wanted ? picture : picture.convertToFormat(wanted);
    if (pixels.isNull())
        throw EOutOfMemory();
    return pixels;
}

} // namespace plateforme
