#include "coeur/Noms.h"

#include "coeur/Ecriture.h"
#include "coeur/Lecture.h"
#include "plateforme/io/FileStream.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace lot {

namespace {

// A whole number from 1 up, written as QString::number writes it (no sign, no leading zero).
std::optional<int> Nombre(QStringView texte) {
    if (texte.isEmpty() || texte.size() > 9 || texte.front() == u'0')
        return std::nullopt;
    int valeur = 0;
    for (const QChar c : texte) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        valeur = valeur * 10 + (c.unicode() - u'0');
    }
    return valeur;
}

} // namespace

QString TexteTaille(const travail::Sortie& sortie) {
    return QString::number(sortie.largeur);
}

Nom NomDe(const QString& source, const travail::Sortie& sortie, int rang) {
    return {QFileInfo(source).completeBaseName(), TexteTaille(sortie), rang,
            travail::EcrivainDe(sortie.format).extension};
}

QString Ecrire(const Nom& nom) {
    QString fin = u'_' + nom.taille;
    if (nom.rang > 1)
        fin += u'-' + QString::number(nom.rang);
    fin += nom.extension;
    QString tige = nom.tige;
    while (!tige.isEmpty() && plateforme::EncodePath(tige + fin).size() > kNomMaximal)
        tige.chop(tige.size() >= 2 && tige.back().isLowSurrogate() ? 2 : 1);
    return tige + fin;
}

std::optional<Nom> Lire(const QString& nom) {
    Nom lu;
    for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
        if (nom.endsWith(ecrivain.extension))
            lu.extension = ecrivain.extension;
    if (lu.extension.isEmpty())
        return std::nullopt;
    QStringView reste = QStringView(nom).chopped(lu.extension.size());
    // "-<rang>" from the second try on: a "-1" is no name of ours.
    const qsizetype tiret = reste.lastIndexOf(u'-');
    const qsizetype souligne = reste.lastIndexOf(u'_');
    if (tiret > souligne) {
        const std::optional<int> rang = Nombre(reste.mid(tiret + 1));
        if (!rang || *rang < 2)
            return std::nullopt;
        lu.rang = *rang;
        reste = reste.left(tiret);
    }
    if (souligne <= 0)
        return std::nullopt;
    const std::optional<int> taille = Nombre(reste.mid(souligne + 1));
    if (!taille || !travail::TailleValide(*taille))
        return std::nullopt;
    lu.taille = reste.mid(souligne + 1).toString();
    lu.tige = reste.left(souligne).toString();
    return lu;
}

QString NomSortie(const QString& source, const travail::Sortie& sortie, const QString& dossier,
                  int rang) {
    // Where the system puts them: "lien/../photo.jpg" is beside the photo read, not in the
    // folder of the link.
    const QString dans = dossier.isEmpty() ? QFileInfo(plateforme::ResolvedPath(source)).path()
                                           : plateforme::ResolvedPath(dossier);
    return QDir(dans).filePath(Ecrire(NomDe(source, sortie, rang)));
}

bool EstUneReduction(const QString& nom, const QStringList& voisins) {
    const std::optional<Nom> lu = Lire(nom);
    if (!lu)
        return false;
    const QString tige = lu->tige + u'.';
    return std::any_of(voisins.begin(), voisins.end(), [&](const QString& voisin) {
        return voisin.startsWith(tige) && voisin.indexOf(u'.', tige.size()) < 0 &&
               travail::ExtensionDImage(travail::Extension(voisin));
    });
}

} // namespace lot
