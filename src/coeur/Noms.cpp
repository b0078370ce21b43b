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

QSet<QString> TigesDImages(const QStringList& noms) {
    QSet<QString> tiges;
    for (const QString& nom : noms) {
        const qsizetype point = nom.lastIndexOf(u'.');
        if (point >= 0 && travail::ExtensionDImage(travail::Extension(nom)))
            tiges.insert(nom.left(point));
    }
    return tiges;
}

bool EstUneReduction(const QString& nom, const QSet<QString>& tiges) {
    const std::optional<Nom> lu = Lire(nom);
    return lu && tiges.contains(lu->tige);
}

QByteArray TexteChoix(const travail::Sortie& sortie) {
    // Every field that changes the bytes, named, so that a choice added later is a new text.
    return QStringLiteral("regle=%1 taille=%2 lisse=%3 qualite=%4 poids=%5 format=%6 "
                          "metadonnees=%7")
        .arg(int(sortie.regle))
        .arg(sortie.largeur)
        .arg(int(sortie.lisse))
        .arg(sortie.qualite)
        .arg(sortie.poidsKo)
        .arg(travail::EcrivainDe(sortie.format).extension.mid(1))
        .arg(int(sortie.metadonnees))
        .toUtf8();
}

namespace {

constexpr char kEnTeteFiche[] = "kelmo 1";

} // namespace

plateforme::FileNote NoteDe(const Fiche& fiche) {
    const plateforme::FileStamp& o = fiche.origine;
    const QByteArray texte = QByteArray(kEnTeteFiche) + '\n' + "origine " +
                             QByteArray::number(o.device) + ' ' + QByteArray::number(o.inode) +
                             ' ' + QByteArray::number(o.size) + ' ' +
                             QByteArray::number(o.modifiedNs) + '\n' + "choix " + fiche.choix +
                             '\n' + "octets " + QByteArray::number(fiche.octets) + '\n';
    return {kNomFiche, texte};
}

std::optional<Fiche> LireFiche(const QByteArray& texte) {
    const QList<QByteArray> lignes = texte.split('\n');
    if (lignes.size() != 5 || lignes[0] != kEnTeteFiche || !lignes[4].isEmpty() ||
        !lignes[1].startsWith("origine ") || !lignes[2].startsWith("choix ") ||
        !lignes[3].startsWith("octets "))
        return std::nullopt;
    const QList<QByteArray> origine = lignes[1].mid(8).split(' ');
    if (origine.size() != 4)
        return std::nullopt;
    bool ok[5] = {};
    Fiche fiche;
    fiche.origine = {origine[0].toULongLong(&ok[0]), origine[1].toULongLong(&ok[1]),
                     origine[2].toLongLong(&ok[2]), origine[3].toLongLong(&ok[3])};
    fiche.choix = lignes[2].mid(6);
    fiche.octets = lignes[3].mid(7).toLongLong(&ok[4]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
        return std::nullopt;
    return fiche;
}

FicheDe FicheDuFichier(const QString& chemin) {
    const plateforme::ReadNote note = plateforme::ReadFileNote(chemin, kNomFiche);
    FicheDe lue;
    lue.etat = note.state;
    if (note.state == plateforme::ReadNote::State::Found)
        lue.fiche = LireFiche(note.value);
    return lue;
}

} // namespace lot
