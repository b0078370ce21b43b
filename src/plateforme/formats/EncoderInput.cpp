/*
 * Readies pictures for an encoder: refuses empty or oversized ones, finds whether transparency is
 * really used, and converts to packed 8-bit RGB or RGBA.
 */
#include "plateforme/formats/EncoderInput.h"

#include "plateforme/io/Errors.h"

namespace plateforme {

void CheckPictureToEncode(const QImage& picture, int maxSide, const QString& format) {
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        throw EInvalidGraphic(QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
    if (picture.width() > maxSide || picture.height() > maxSide)
        throw ESideTooLong(picture.width(), picture.height(), maxSide, format);
}

bool HasTransparency(const QImage& picture) {
    if (!picture.hasAlphaChannel())
        return false;
    // In this format alpha is the fourth byte of each pixel, whatever the source's layout; the
    // first one below 255 settles the answer.
    const QImage rgba = picture.format() == QImage::Format_RGBA8888
                            ? picture
                            : picture.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (row[x * 4 + 3] != 255)
                return true;
    }
    return false;
}

QImage ConvertForEncoder(const QImage& picture, bool alpha) {
    const QImage::Format wanted = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    // A picture already in the wanted format is shared, not copied. CheckPictureToEncode must come
    // first: a null picture would be reported here as a lack of memory.
    QImage pixels = picture.format() == wanted ? picture : picture.convertToFormat(wanted);
    if (pixels.isNull())
        throw EOutOfMemory();
    return pixels;
}

} // namespace plateforme
