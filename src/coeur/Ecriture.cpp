#include "coeur/Ecriture.h"

#include "plateforme/io/Errors.h"

#include <algorithm>

namespace travail {

const std::vector<Ecrivain>& Ecrivains() {
    // A new output format is a new row, and its encoder in the picture layer.
    static const std::vector<Ecrivain> ecrivains{
        {FormatSortie::Jpeg, QStringLiteral("JPEG"), QStringLiteral(".jpg"),
         plateforme::kMaxJpegSide, plateforme::EncodeJpeg},
    };
    return ecrivains;
}

const Ecrivain& EcrivainDe(FormatSortie format) {
    const auto& ecrivains = Ecrivains();
    return *std::find_if(ecrivains.begin(), ecrivains.end(),
                         [format](const Ecrivain& ecrivain) { return ecrivain.format == format; });
}

void VerifierTaille(QSize taille, const Sortie& sortie) {
    const Ecrivain& ecrivain = EcrivainDe(sortie.format);
    if (taille.width() > ecrivain.coteMaximal || taille.height() > ecrivain.coteMaximal)
        throw plateforme::ESideTooLong(taille.width(), taille.height(), ecrivain.coteMaximal,
                                       ecrivain.nom);
}

} // namespace travail
