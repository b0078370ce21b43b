#include "coeur/Ecriture.h"
#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "fuzz_common.h"
#include "plateforme/formats/Exif.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/formats/Xmp.h"
#include "plateforme/io/Errors.h"

#include <cstddef>
#include <cstdint>

// Whatever the readers accept, written in each output format: reduced as the batch reduces it,
// or encoded whole, so that the encoders see every size the readers give, up to and past each
// format's longest side, with all of the metadata the reader found. The saved file must read
// back at its size, its metadata within our own bounds; a side too long must be refused by the
// size check and the encoder alike, never crash. The first byte picks the output
// format (bits 0-1), whether the picture is reduced (bit 2), the width (bits 3-4) and the name's
// extension (bits 5-7; the last has none the table knows, so that the first bytes pick the
// reader).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"fuzz.jpg", "fuzz.bmp", "fuzz.png",  "fuzz.webp",
                                         "fuzz.tif", "fuzz.gif", "fuzz.heic", "fuzz.dat"};
    static const int kWidths[] = {300, 500, 1600, travail::kTailleMaximale};
    if (size < 1)
        return 0;
    const auto& ecrivains = travail::Ecrivains();
    const travail::Ecrivain& ecrivain = ecrivains[size_t(data[0] & 3) % ecrivains.size()];
    const bool reduite = data[0] & 4;
    travail::Sortie sortie = travail::SortiePour(kWidths[(data[0] >> 3) & 3]);
    sortie.format = ecrivain.format;
    sortie.metadonnees = travail::Metadonnees::Toutes;
    const QString name = QString::fromLatin1(kNames[data[0] >> 5]);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // Read as the window reads, its metadata all kept.
    travail::Lecture lecture;
    lecture.sortie.metadonnees = travail::Metadonnees::Toutes;
    travail::ImageLue lue;
    try {
        lue = travail::LireDonnees(name, bytes, lecture);
    } catch (const plateforme::Exception&) {
        return 0;
    }
    const QImage& picture = lue.image;
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        return 0;
    const QSize attendue = reduite ? travail::TailleSauvee(picture.size(), sortie) : picture.size();
    bool tient = true;
    try {
        travail::VerifierTaille(attendue, sortie);
    } catch (const plateforme::ESideTooLong&) {
        tient = false;
    }
    // An encoding past what the fuzzer's memory holds under the sanitizers is not tried (the
    // batch reserves it, and runs such a file alone): a 108-byte GIF whose frame lies far outside
    // its screen is a 19 791 × 11 009 picture, whose AVIF encoding whole took 3.5 GB in libaom.
    // A side too long is still given to the encoder, which must refuse it before any work.
    constexpr qint64 kLargestEncodingTried = qint64(1) << 30;
    if (tient && ecrivain.memoire(attendue, picture.hasAlphaChannel()) > kLargestEncodingTried)
        return 0;
    const QByteArray exif = travail::ExifSortie(lue.exif, sortie, attendue, nullptr);
    const QByteArray xmp = travail::XmpSortie(lue.xmp, sortie, attendue, nullptr);
    QByteArray saved;
    try {
        saved = travail::Encode(reduite ? travail::Redimensionne(picture, sortie) : picture, sortie,
                                exif, xmp)
                    .octets;
    } catch (const plateforme::ESideTooLong&) {
        if (tient)
            __builtin_trap();
        return 0;
    } catch (const plateforme::EOutOfMemory&) {
        return 0;
    } catch (const plateforme::Exception&) {
        // No other refusal of a picture that the readers gave.
        __builtin_trap();
    }
    if (!tient)
        __builtin_trap();
    const bool jpeg = ecrivain.format == travail::FormatSortie::Jpeg;
    try {
        const travail::ImageLue relue =
            travail::LireDonnees("saved" + ecrivain.extension, saved, lecture);
        if (relue.taille != attendue)
            __builtin_trap();
        // What we write, we read (JPEG leaves out what one segment does not hold).
        if (!exif.isEmpty() && !(jpeg && exif.size() > plateforme::kMaxJpegExifBytes) &&
            !plateforme::ExifWithinBounds(relue.exif))
            __builtin_trap();
        if (!xmp.isEmpty() && !(jpeg && xmp.size() > plateforme::kMaxJpegXmpBytes) &&
            plateforme::FilterXmp(relue.xmp, attendue).unreadable)
            __builtin_trap();
    } catch (const plateforme::EPictureTooLarge&) {
        // The saved file's reading may hold more than the picture did (its format's working
        // memory) past the bound: a refusal, not a fault.
    } catch (const plateforme::Exception&) {
        __builtin_trap();
    }
    return 0;
}
