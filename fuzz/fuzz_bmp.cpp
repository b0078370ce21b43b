#include "coeur/Lecture.h"
#include "fuzz_common.h"
#include "plateforme/io/Errors.h"

#include <cstddef>
#include <cstdint>

// A bitmap file through the program's own reader, as the window loads it and as the batch reads
// it for a reduction: only what the real routes do, so that a slow input is slow for the user.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const travail::But but : {travail::But::Fenetre, travail::But::Reduction}) {
        travail::Lecture lecture;
        lecture.but = but;
        try {
            const travail::ImageLue lue =
                travail::LireDonnees(QStringLiteral("fuzz.bmp"), bytes, lecture);
            if (but == travail::But::Fenetre && lue.image.size() != lue.taille)
                __builtin_trap();
        } catch (const plateforme::Exception&) {
        }
    }
    return 0;
}
