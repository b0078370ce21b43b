#include "coeur/Travail.h"
#include "fuzz_common.h"
#include "plateforme/io/Errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The first byte picks the reader and the width; the rest is the picture file. The path is the
// save command's: reduce, then encode at quality 50, and the result must read back. The batch,
// from the same file, must write the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool bitmap = data[0] & 1;
    const int width = 300 + 100 * ((data[0] >> 1) % 3);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray saved;
    try {
        const QImage picture =
            travail::LireDonnees(bitmap ? QStringLiteral("fuzz.bmp") : QStringLiteral("fuzz.jpg"),
                                 bytes)
                .image;
        if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
            return 0;
        saved = travail::SauvegardeDe(picture, travail::SortiePour(width)).octets;
        // What the saved file holds, read back as any file is.
        const QSize size = travail::LireDonnees(QStringLiteral("saved.jpg"), saved).taille;
        // A picture at least as wide as high is saved at the target width; no side is empty.
        const int target = travail::LargeurCible(picture.width(), width);
        const bool wide = picture.width() >= picture.height();
        if ((wide && size.width() != target) || size.width() < 1 || size.height() < 1)
            __builtin_trap();
    } catch (const plateforme::Exception&) {
        return 0;
    }
    // The window's picture is let go first: the batch holds less, and must manage alone.
    try {
        if (SavedFromFile(bytes, bitmap ? QStringLiteral("fuzz.bmp") : QStringLiteral("fuzz.jpg"),
                          travail::SortiePour(width)) != saved)
            __builtin_trap();
    } catch (const plateforme::Exception&) {
        __builtin_trap();
    }
    return 0;
}
