#include "coeur/Lecture.h"
#include "fuzz_common.h"
#include "plateforme/io/Errors.h"

#include <cstddef>
#include <cstdint>

// A PNG, WebP, TIFF, GIF, HEIC or AVIF file through the program's own reader, as the window loads
// it and as the batch reads it for a reduction. The first byte picks the name's extension; the
// last choice has none the table knows, so that the first bytes pick the reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"fuzz.png",  "fuzz.webp", "fuzz.tif", "fuzz.gif",
                                         "fuzz.heic", "fuzz.avif", "fuzz.dat"};
    constexpr size_t kCount = sizeof(kNames) / sizeof(kNames[0]);
    if (size < 1)
        return 0;
    const QString name = QString::fromLatin1(kNames[data[0] % kCount]);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (const travail::But but : {travail::But::Fenetre, travail::But::Reduction}) {
        travail::Lecture lecture;
        lecture.but = but;
        try {
            const travail::ImageLue lue = travail::LireDonnees(name, bytes, lecture);
            if (but == travail::But::Fenetre && lue.image.size() != lue.taille)
                __builtin_trap();
        } catch (const plateforme::Exception&) {
        }
    }
    return 0;
}
