#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "fuzz_common.h"
#include "plateforme/io/Errors.h"

#include <cstddef>
#include <cstdint>

// A JPEG file through the program's own reader. The first byte picks the display depth (both
// quantizer paths) and the route: the window's whole picture, a preview at 1/2 to 1/8 of the
// size, or the batch's sampled reduction, or with bit 7 its smooth one, whose rows filtered as
// they are decoded must give the picture decoded and then filtered, byte for byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    travail::Lecture lecture;
    lecture.profondeur = (data[0] & 1) ? 8 : 24;
    switch ((data[0] >> 1) % 3) {
    case 0:
        lecture.but = travail::But::Fenetre;
        break;
    case 1:
        lecture.but = travail::But::Apercu;
        lecture.cote = 16 << ((data[0] >> 3) & 3);
        break;
    default:
        lecture.but = travail::But::Reduction;
        break;
    }
    const bool lisse = lecture.but == travail::But::Reduction && (data[0] & 128) != 0;
    if (lisse)
        lecture.sortie = travail::SortiePour(((data[0] >> 3) & 1) ? 1024 : 300, true);
    travail::ImageLue lue;
    try {
        lue = travail::LireDonnees(QStringLiteral("fuzz.jpg"), bytes, lecture);
        if (lecture.but == travail::But::Fenetre && lue.image.size() != lue.taille)
            __builtin_trap();
    } catch (const plateforme::Exception&) {
        return 0;
    }
    if (!lisse || lue.image.isNull())
        return 0;
    CheckFilteredReading(QStringLiteral("fuzz.jpg"), bytes, lecture, lue);
    return 0;
}
