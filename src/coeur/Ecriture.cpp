/*
 * Answers, from one table with a row per output format, what the reading and saving of a picture
 * must know before any encoding starts: the memory to reserve, whether alpha is kept, the longest
 * side allowed. PourLeFichier comes first, since Origine has no row and the row lookup needs a
 * concrete format. The other functions read the row and hold no state beyond the table, which is
 * built once on first use.
 */
#include "coeur/Ecriture.h"

#include "coeur/Lecture.h"
#include "plateforme/io/Errors.h"

#include <algorithm>

namespace travail {

const std::vector<Ecrivain>& Ecrivains() {
    // A new output format is a new row, and its encoder in the picture layer.
    static const std::vector<Ecrivain> ecrivains{
        {FormatSortie::Jpeg, QStringLiteral("JPEG"), QStringLiteral("jpeg"), QStringLiteral(".jpg"),
         plateforme::kMaxJpegSide, true, false, plateforme::EncodeJpeg,
         plateforme::JpegEncodingBytes},
        {FormatSortie::Png, QStringLiteral("PNG"), QStringLiteral("png"), QStringLiteral(".png"),
         plateforme::kMaxPngSide, false, true, plateforme::EncodePng, plateforme::PngEncodingBytes},
        {FormatSortie::Webp, QStringLiteral("WebP"), QStringLiteral("webp"),
         QStringLiteral(".webp"), plateforme::kMaxWebpSide, true, true, plateforme::EncodeWebp,
         plateforme::WebpEncodingBytes},
        {FormatSortie::Avif, QStringLiteral("AVIF"), QStringLiteral("avif"),
         QStringLiteral(".avif"), plateforme::kMaxAvifSide, true, true, plateforme::EncodeAvif,
         plateforme::AvifEncodingBytes},
    };
    return ecrivains;
}

const Ecrivain& EcrivainDe(FormatSortie format) {
    const auto& ecrivains = Ecrivains();
    const auto ecrivain =
        std::find_if(ecrivains.begin(), ecrivains.end(),
                     [format](const Ecrivain& ecrivain) { return ecrivain.format == format; });
    // The assertion vanishes in release builds, where an unresolved format would dereference the
    // end iterator.
    Q_ASSERT_X(ecrivain != ecrivains.end(), "EcrivainDe", "Origine is resolved per file first");
    return *ecrivain;
}

Sortie PourLeFichier(const Sortie& sortie, const QString& chemin) {
    // Returning early also spares opening the file, which FormatDuFichier does.
    if (sortie.format != FormatSortie::Origine)
        return sortie;
    Sortie resolue = sortie;
    resolue.format = FormatDuFichier(chemin).origine;
    return resolue;
}

qint64 OctetsEncodage(QSize taille, const Sortie& sortie, bool alpha) {
    if (taille.isEmpty())
        return 0;
    const Ecrivain& ecrivain = EcrivainDe(sortie.format);
    const qint64 encodeur = ecrivain.memoire(taille, alpha);
    // The search keeps the best file that fits, never heavier than the bound, while it tries
    // the next quality.
    const qint64 limite = qint64(sortie.poidsKo) * kOctetsParKo;
    if (!ecrivain.avecPerte || limite <= 0)
        return encodeur;
    // With an encoder needing 50 MB, a 2 MB bound gives 52 MB, and an 80 MB bound gives 100 MB, as
    // the kept file is counted at no more than the encoder's own figure.
    return encodeur + std::min(limite, encodeur);
}

bool GardeTransparence(const Sortie& sortie) {
    // Origine is tested first because it would fail the lookup; it answers false.
    return sortie.format != FormatSortie::Origine && EcrivainDe(sortie.format).transparence;
}

void VerifierTaille(QSize taille, const Sortie& sortie) {
    const Ecrivain& ecrivain = EcrivainDe(sortie.format);
    // A side equal to the limit passes, and so does the empty size of a file without a picture.
    if (taille.width() > ecrivain.coteMaximal || taille.height() > ecrivain.coteMaximal)
        throw plateforme::ESideTooLong(taille.width(), taille.height(), ecrivain.coteMaximal,
                                       ecrivain.nom);
}

} // namespace travail
