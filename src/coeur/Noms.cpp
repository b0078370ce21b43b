/*
 * Makes an output's name from its original and the choices, reads such a name back, and builds and
 * parses the text record that goes with an output. NomSortie calls NomDe to gather the parts, then
 * Ecrire to fill in the template; Lire undoes this for the default template alone. Parcourir walks
 * templates for all of them, but only RefusModele reports a malformed one, so it has to be asked
 * first. NoteDe and LireFiche share one layout and must change together.
 */
#include "coeur/Noms.h"

#include "coeur/Ecriture.h"
#include "coeur/Lecture.h"
#include "plateforme/io/FileStream.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <string_view>

namespace lot {

namespace {

// A whole number from 1 up, written as QString::number writes it (no sign, no leading zero).
std::optional<int> Nombre(QStringView texte) {
    // Nine digits at most keep the value within an int: 999999999 fits, ten digits might not. The
    // empty test comes first because front() needs a character.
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

// Whether `texte` is a size an output's name may say: "1600", "1600x1200", "50pc".
bool TailleLue(QStringView texte) {
    if (texte.endsWith(u"pc")) {
        const std::optional<int> pourcent = Nombre(texte.chopped(2));
        return pourcent && *pourcent >= travail::kPourcentMinimal &&
               *pourcent <= travail::kPourcentMaximal;
    }
    // Only the first x splits the text: in 10x20x30 the second part is 20x30, which Nombre
    // refuses, as it refuses the empty part of 1600x.
    const qsizetype fois = texte.indexOf(u'x');
    const auto cote = [](QStringView nombre) {
        const std::optional<int> valeur = Nombre(nombre);
        return valeur && travail::TailleValide(*valeur);
    };
    if (fois < 0)
        return cote(texte);
    return cote(texte.left(fois)) && cote(texte.mid(fois + 1));
}

// The words a template may hold between braces.
constexpr std::array<std::u16string_view, 4> kMots{u"nom", u"taille", u"largeur", u"hauteur"};

// Walks `modele`: `texte` for each run of plain text, `mot` for each word between braces. False
// at the first brace left open or closed alone, or at an unknown word (then in `inconnu`).
template <class Texte, class Mot>
bool Parcourir(QStringView modele, Texte&& texte, Mot&& mot, QString* inconnu = nullptr) {
    // With {nom}_{taille}, texte gets an empty run and mot gets nom, i moves to 5, then texte gets
    // the underscore and mot gets taille, and i ends at 14. The callbacks have already run for
    // what comes before a bad brace, so false can leave a partial result.
    qsizetype i = 0;
    while (i < modele.size()) {
        const qsizetype ouverte = modele.indexOf(u'{', i);
        const qsizetype fermee = modele.indexOf(u'}', i);
        if (fermee >= 0 && (ouverte < 0 || fermee < ouverte))
            return false;
        if (ouverte < 0) {
            texte(modele.mid(i));
            return true;
        }
        texte(modele.mid(i, ouverte - i));
        if (fermee < 0)
            return false;
        const QStringView nom = modele.mid(ouverte + 1, fermee - ouverte - 1);
        if (std::find(kMots.begin(), kMots.end(),
                      std::u16string_view(nom.utf16(), size_t(nom.size()))) == kMots.end()) {
            if (inconnu != nullptr)
                *inconnu = nom.toString();
            return false;
        }
        mot(nom);
        i = fermee + 1;
    }
    return true;
}

// Past this many bytes a template leaves too little of a name for the original's, and would
// swell the record every output keeps.
constexpr qsizetype kModeleMaximal = 120;

bool Contient(const QString& modele, QStringView voulu) {
    bool vu = false;
    Parcourir(
        modele, [](QStringView) {}, [&](QStringView mot) { vu = vu || mot == voulu; });
    return vu;
}

} // namespace

QString TexteTaille(const travail::Sortie& sortie) {
    switch (sortie.regle) {
    case travail::Regle::Boite:
    case travail::Regle::Remplir:
        return QStringLiteral("%1x%2").arg(sortie.largeur).arg(sortie.hauteur);
    case travail::Regle::Pourcent:
        return QStringLiteral("%1pc").arg(sortie.largeur);
    case travail::Regle::Fenetre:
    case travail::Regle::PlusGrandCote:
        break;
    }
    return QString::number(sortie.largeur);
}

QString RefusModele(const QString& modele) {
    const QString debut = QStringLiteral("modèle de nom « %1 » : ").arg(modele);
    if (modele.isEmpty())
        return QStringLiteral("le modèle de nom est vide : {nom}_{taille} donne photo_1600.jpg");
    if (modele.contains(u'/'))
        return debut + QStringLiteral("« / » écrirait hors du dossier des images réduites");
    if (modele.startsWith(u'.'))
        return debut + QStringLiteral("un nom qui commence par un point serait caché");
    // A line feed would also split the record's "choix" line, and LireFiche, which wants an exact
    // count of lines, would refuse the note.
    for (const QChar c : modele)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return debut + QStringLiteral("un caractère de contrôle n'a pas sa place dans un nom");
    QString inconnu;
    const bool lu = Parcourir(
        modele, [](QStringView) {}, [](QStringView) {}, &inconnu);
    // Still null, inconnu means a lone brace. The word in {} is empty but not null, so it is told
    // as unknown.
    if (!lu && !inconnu.isNull())
        return debut + QStringLiteral("{%1} est inconnu : choisir {nom}, {taille}, {largeur} ou "
                                      "{hauteur}")
                           .arg(inconnu);
    if (!lu)
        return debut + QStringLiteral("accolade seule, les mots s'écrivent {nom}, {taille}…");
    // Counted in UTF-8 bytes: an é takes two of the 120.
    if (modele.toUtf8().size() > kModeleMaximal)
        return debut + QStringLiteral("trop long, au plus %1 octets").arg(kModeleMaximal);
    return QString();
}

// {taille} does not count, since TexteTaille makes it from the choices alone.
bool ModeleDitLaTaille(const QString& modele) {
    return Contient(modele, u"largeur") || Contient(modele, u"hauteur");
}

bool ModeleDitLeNom(const QString& modele) {
    return Contient(modele, u"nom");
}

// The saved size is dropped when the template does not use it, so descriptions of one name compare
// equal whatever size was passed. The stem stops at the last dot: photo.v2.jpg gives photo.v2.
Nom NomDe(const QString& source, const travail::Sortie& sortie, int rang, QSize sauvee) {
    return {QFileInfo(source).completeBaseName(),
            TexteTaille(sortie),
            rang,
            travail::EcrivainDe(sortie.format).extension,
            sortie.modele,
            ModeleDitLaTaille(sortie.modele) ? sauvee : QSize()};
}

QString Ecrire(const Nom& nom) {
    // Kept apart from the stem so that shortening cannot touch it: cutting the end of the finished
    // name would lose the extension, then the rank that tells two tries apart.
    QString fin;
    if (nom.rang > 1)
        fin += u'-' + QString::number(nom.rang);
    fin += nom.extension;
    const auto remplir = [&](const QString& tige) {
        QString texte;
        Parcourir(
            nom.modele, [&](QStringView morceau) { texte += morceau; },
            [&](QStringView mot) {
                if (mot == u"nom")
                    texte += tige;
                else if (mot == u"taille")
                    texte += nom.taille;
                else if (mot == u"largeur")
                    texte += QString::number(nom.sauvee.width());
                else
                    texte += QString::number(nom.sauvee.height());
            });
        return texte + fin;
    };
    QString tige = nom.tige;
    QString ecrit = remplir(tige);
    // The length is that of the encoded path, where an accented letter may take several bytes. A
    // stem of 250 ASCII letters followed by _1600.jpg (9 bytes) stops at 235, for 244 in all. An
    // empty stem ends the loop even if the template's own text is still too long.
    while (!tige.isEmpty() && plateforme::EncodePath(ecrit).size() > kNomMaximal) {
        // A character stored as a surrogate pair goes whole; half of one has no valid encoding.
        tige.chop(tige.size() >= 2 && tige.back().isLowSurrogate() ? 2 : 1);
        ecrit = remplir(tige);
    }
    return ecrit;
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
    // A dash marks a rank only after the last underscore. In photo_1600-2.jpg the dash is at 10
    // and the underscore at 5, so the rank is 2; in vue-2_1600.jpg the dash at 3 belongs to the
    // stem.
    if (tiret > souligne) {
        const std::optional<int> rang = Nombre(reste.mid(tiret + 1));
        if (!rang || *rang < 2)
            return std::nullopt;
        lu.rang = *rang;
        reste = reste.left(tiret);
    }
    // Refuses a missing underscore (-1) and an empty stem (0). The index still holds after the cut
    // above, which was made to its right.
    if (souligne <= 0 || !TailleLue(reste.mid(souligne + 1)))
        return std::nullopt;
    lu.taille = reste.mid(souligne + 1).toString();
    lu.tige = reste.left(souligne).toString();
    return lu;
}

QString NomSortie(const QString& source, const travail::Sortie& sortie, const QString& dossier,
                  int rang, QSize sauvee) {
    // Where the system puts them: "lien/../photo.jpg" is beside the photo read, not in the
    // folder of the link.
    const QString dans = dossier.isEmpty() ? QFileInfo(plateforme::ResolvedPath(source)).path()
                                           : plateforme::ResolvedPath(dossier);
    return QDir(dans).filePath(Ecrire(NomDe(source, sortie, rang, sauvee)));
}

QSet<QString> TigesDImages(const QStringList& noms) {
    QSet<QString> tiges;
    for (const QString& nom : noms) {
        // The last dot, as in NomDe, so that both give the same stem for one file.
        const qsizetype point = nom.lastIndexOf(u'.');
        if (point >= 0 && travail::ExtensionDImage(travail::Extension(nom)))
            tiges.insert(nom.left(point));
    }
    return tiges;
}

// Names alone decide: photo_1600.jpg counts as soon as a picture with the stem photo is listed,
// whatever its extension, and no record is read.
bool EstUneReduction(const QString& nom, const QSet<QString>& tiges) {
    const std::optional<Nom> lu = Lire(nom);
    return lu && tiges.contains(lu->tige);
}

// The rule and the metadata choice go in as their enumerators' numbers: renumbering them would
// give the same choices another text, which records already kept would not match.
QByteArray TexteChoix(const travail::Sortie& sortie) {
    // Every field that changes the bytes, named, so that a choice added later is a new text.
    QString texte = QStringLiteral("regle=%1 taille=%2 lisse=%3 qualite=%4 poids=%5 format=%6 "
                                   "metadonnees=%7")
                        .arg(int(sortie.regle))
                        .arg(sortie.largeur)
                        .arg(int(sortie.lisse))
                        .arg(sortie.qualite)
                        .arg(sortie.poidsKo)
                        .arg(travail::EcrivainDe(sortie.format).extension.mid(1))
                        .arg(int(sortie.metadonnees));
    // Only where they are used, so that the records of the earlier rules keep their text.
    if (sortie.regle == travail::Regle::Boite || sortie.regle == travail::Regle::Remplir)
        texte += QStringLiteral(" hauteur=%1").arg(sortie.hauteur);
    // Last: the template is any text but a line's end (RefusModele).
    if (sortie.modele != QStringView(travail::kModeleParDefaut))
        texte += QStringLiteral(" modele=") + sortie.modele;
    return texte.toUtf8();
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
    // Four ended lines split into five pieces, the last one empty. A text cut before its final
    // line feed lacks that piece and is refused.
    if (lignes.size() != 5 || lignes[0] != kEnTeteFiche || !lignes[4].isEmpty() ||
        !lignes[1].startsWith("origine ") || !lignes[2].startsWith("choix ") ||
        !lignes[3].startsWith("octets "))
        return std::nullopt;
    const QList<QByteArray> origine = lignes[1].mid(8).split(' ');
    if (origine.size() != 4)
        return std::nullopt;
    // A failed conversion gives 0, which could pass for a real value; these flags tell them apart,
    // and one left false refuses the whole note.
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
    // A note found but not in this layout leaves fiche empty while etat says Found, so callers
    // have to test fiche itself.
    if (note.state == plateforme::ReadNote::State::Found)
        lue.fiche = LireFiche(note.value);
    return lue;
}

} // namespace lot
