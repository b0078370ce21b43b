#pragma once

#include "coeur/Sortie.h"
#include "plateforme/io/FileStream.h"

#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// The names of the batch's outputs: the one place that makes them and knows them again, from one
// description of what a name holds.
namespace lot {

// The longest output name, in bytes: what a name may have (NAME_MAX), less the suffix of the
// temporary file it is first written as (".XXXXXX.tmp").
inline constexpr qsizetype kNomMaximal = 255 - 11;

// What an output's name holds: its template (travail::Sortie::modele) filled in, then
// "[-<rang>]<extension>"; under the default one "<tige>_<taille>[-<rang>]<extension>",
// "photo_1600-2.jpg".
struct Nom {
    // The original's name without its extension, shortened when the whole would be too long.
    QString tige;
    // What the size rule says (TexteTaille).
    QString taille;
    // Which try: 1, then 2, 3… when a name is taken ("-2" from the second on).
    int rang = 1;
    // The output format's, with its dot.
    QString extension;
    QString modele = QString::fromUtf16(travail::kModeleParDefaut);
    // The saved picture's size, for "{largeur}" and "{hauteur}"; empty when the template has
    // neither.
    QSize sauvee;

    bool operator==(const Nom&) const = default;
};

// The size as an output's name says it: "1600", "1600x1200" for a box, "50pc" for a percentage.
QString TexteTaille(const travail::Sortie& sortie);

// Why the name template `modele` cannot name outputs, in French; empty when it can: a "/"
// (outside the output folder), a leading "." (a hidden file, which no folder listing shows), a
// word between braces it does not know, a character no file name should hold, nothing at all.
QString RefusModele(const QString& modele);

// Whether names of `modele` say the saved picture's size ("{largeur}", "{hauteur}"), known only
// once its header is read.
bool ModeleDitLaTaille(const QString& modele);

// Whether `modele` names each original apart ("{nom}"): without it, two pictures written into one
// folder would take one name.
bool ModeleDitLeNom(const QString& modele);

// The description of the `rang`-th name of `source`'s output for `sortie`, its stem whole, for a
// picture saved at `sauvee` (needed by ModeleDitLaTaille's templates alone).
Nom NomDe(const QString& source, const travail::Sortie& sortie, int rang, QSize sauvee = {});

// The file name `nom` describes. A stem that would make it longer than kNomMaximal bytes loses
// whole characters off its end until it fits.
QString Ecrire(const Nom& nom);

// What a file name holds when it is one Ecrire makes under the default template (Ecrire gives it
// back letter for letter); nothing for any other name. Outputs of another template are known by
// their record alone (Fiche).
std::optional<Nom> Lire(const QString& nom);

// The output of `source` for `sortie`, for its `rang`-th try (1, 2, 3…): "photo.jpg" at 500 gives
// "photo_500.jpg", then "photo_500-2.jpg", "photo_500-3.jpg"… in `dossier`, or beside the
// original when `dossier` is empty; `sauvee` as for NomDe.
QString NomSortie(const QString& source, const travail::Sortie& sortie, const QString& dossier,
                  int rang, QSize sauvee = {});

// The stems of the pictures among a folder's entries ("photo" for "photo.jpg"), made once for the
// folder so that knowing its outputs by their names costs a look-up a name.
QSet<QString> TigesDImages(const QStringList& noms);

// Whether `nom`, in a folder whose pictures have the stems `tiges` (TigesDImages), is a file the
// batch wrote: Lire knows it, and a picture "<tige>.<extension>" stands beside it.
bool EstUneReduction(const QString& nom, const QSet<QString>& tiges);

// What an output says of itself, kept with it as a note (plateforme::FileNote): the original it
// was made from, as that file was then, the choices that made its bytes, and how many bytes it
// has, so that an output cut short is known.
struct Fiche {
    plateforme::FileStamp origine;
    QByteArray choix; // TexteChoix
    qint64 octets = 0;

    bool operator==(const Fiche&) const = default;
};

// The note's name.
inline constexpr char kNomFiche[] = "user.kelmo.origine";

// The choices of `sortie` that change an output's bytes, as one canonical text.
QByteArray TexteChoix(const travail::Sortie& sortie);

// The note of a Fiche, and back; nothing for a text no Fiche gives.
plateforme::FileNote NoteDe(const Fiche& fiche);
std::optional<Fiche> LireFiche(const QByteArray& texte);

// The record kept with the file `chemin`: found, none (a file no run of ours wrote), or unknown
// where its file system keeps no notes.
struct FicheDe {
    plateforme::ReadNote::State etat = plateforme::ReadNote::State::Absent;
    std::optional<Fiche> fiche; // when found and one of ours
};
FicheDe FicheDuFichier(const QString& chemin);

} // namespace lot
