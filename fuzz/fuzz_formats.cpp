#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "fuzz_common.h"
#include "plateforme/io/Errors.h"

#include <cstddef>
#include <cstdint>

// A PNG, WebP, TIFF, GIF, HEIC or AVIF file through the program's own reader, as the window loads
// it and as the batch reads it for a reduction, on white for a JPEG output and, for a PNG one,
// its transparency kept and filtered smoothly. The first byte picks the name's extension; the
// last choice has none the table knows, so that the first bytes pick the reader. Then the batch's
// smooth reading, filtered as the rows come, against the whole picture filtered.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr qint64 kFilteredPixels = 4'000'000;
    static const char* const kNames[] = {"fuzz.png",  "fuzz.webp", "fuzz.tif", "fuzz.gif",
                                         "fuzz.heic", "fuzz.avif", "fuzz.dat"};
    constexpr size_t kCount = sizeof(kNames) / sizeof(kNames[0]);
    if (size < 1)
        return 0;
    const QString name = QString::fromLatin1(kNames[data[0] % kCount]);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (int lecteur = 0; lecteur < 3; ++lecteur) {
        travail::Lecture lecture;
        lecture.but = lecteur == 0 ? travail::But::Fenetre : travail::But::Reduction;
        if (lecteur == 2) {
            lecture.sortie = travail::SortiePour(16, true);
            lecture.sortie.format = travail::FormatSortie::Png;
        }
        try {
            const travail::ImageLue lue = travail::LireDonnees(name, bytes, lecture);
            if (lecteur == 0 && lue.image.size() != lue.taille)
                __builtin_trap();
            // The filter's work grows with the pixels alone (six taps a pixel a channel), but the
            // coverage counters on its inner loops make a picture at the real bound take minutes
            // here: the transparency it must keep is checked on pictures of the quick bound.
            if (lecteur == 2 && !lue.image.isNull() &&
                qint64(lue.image.width()) * lue.image.height() <= kFilteredPixels) {
                const QImage reduite = travail::ReduitA(
                    lue.image, travail::TailleSauvee(lue.taille, lecture.sortie), lecture.sortie);
                // Transparency kept through the filter.
                if (lue.image.format() == QImage::Format_RGBA8888 &&
                    reduite.format() != QImage::Format_RGBA8888)
                    __builtin_trap();
            }
        } catch (const plateforme::Exception&) {
        }
    }
    // The batch's smooth route: a picture filtered as its rows come (a HEIF grid, a row of tiles
    // at a time) is the picture read whole and then filtered, byte for byte.
    travail::Lecture lisse;
    lisse.but = travail::But::Reduction;
    lisse.sortie = travail::SortiePour(16, true);
    // One thread, as in a batch of many files: a grid is then filtered a row of tiles at a time.
    lisse.fils = 1;
    travail::ImageLue lue;
    try {
        lue = travail::LireDonnees(name, bytes, lisse);
    } catch (const plateforme::Exception&) {
        return 0;
    }
    if (lue.image.isNull() || qint64(lue.image.width()) * lue.image.height() > kFilteredPixels)
        return 0;
    CheckFilteredReading(name, bytes, lisse, lue);
    return 0;
}
