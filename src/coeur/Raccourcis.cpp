/*
 * Supplies the menu presets, each a key, a label and ready-made program options, and the MIME
 * types they apply to, taken from the table of formats.
 */
#include "coeur/Raccourcis.h"

#include "coeur/Lecture.h"

namespace lot {

const std::vector<Raccourci>& Raccourcis() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Raccourci> raccourcis{
        {QStringLiteral("courriel"),
         QStringLiteral("Réduire pour le courriel (1600 pixels, 500 Ko au plus)"),
         {QStringLiteral("--fenetre"), QStringLiteral("--largeur"), QStringLiteral("1600"),
          QStringLiteral("--poids"), QStringLiteral("500")}},
        {QStringLiteral("web"),
         QStringLiteral("Réduire pour le web (2048 pixels, WebP)"),
         {QStringLiteral("--fenetre"), QStringLiteral("--largeur"), QStringLiteral("2048"),
          QStringLiteral("--format"), QStringLiteral("webp")}},
        {QStringLiteral("portrait"),
         QStringLiteral("Réduire pour une publication en portrait (1080 × 1350)"),
         {QStringLiteral("--fenetre"), QStringLiteral("--remplir"), QStringLiteral("1080x1350")}},
        {QStringLiteral("choisir"), QStringLiteral("Réduire…"), {QStringLiteral("--lot")}},
    };
    return raccourcis;
}

QStringList TypesDesEntrees() {
    QStringList types;
    for (const travail::Format& format : travail::Formats())
        types << format.types;
    // Folders are no picture format, so they are added by hand; a format added to the table needs
    // no change here.
    types << QStringLiteral("inode/directory");
    return types;
}

} // namespace lot
