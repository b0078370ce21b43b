#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <array>

// What a saved file is asked to be, and the size rule that follows from it.
namespace travail {

// One choice of the main window's width option: the saved width and the limits of the display
// fit.
struct OptionLargeur {
    int largeur;
    int limiteLargeur;
    int limiteHauteur;
};
inline constexpr std::array<OptionLargeur, 3> kOptionsLargeur{{
    {300, 300, 300},
    {400, 400, 375},
    {500, 500, 375},
}};

// The sizes the batch offers by name: the main window's three, then today's sizes for mail, chat
// and web pages.
inline constexpr std::array<int, 8> kTaillesLot{300, 400, 500, 800, 1024, 1280, 1600, 2048};
// Any other size may be asked for within these bounds.
inline constexpr int kTailleMinimale = 16;
inline constexpr int kTailleMaximale = 8192;

inline constexpr int kQualiteSauvegarde = 50;
inline constexpr int kQualiteMinimale = 1;
inline constexpr int kQualiteMaximale = 100;
// The quality a weight bound starts from when no quality is asked: high enough for a photo to
// look as its original does, below the qualities whose files grow much for no visible gain.
inline constexpr int kQualitePlafondPoids = 92;
// Pictures at most this wide are saved at their own width at the main window's three widths.
inline constexpr int kLargeurMinimale = 300;
// A weight in Ko counts this many bytes: a file within N of them is within N Ko whichever
// kilo the mail server means.
inline constexpr qint64 kOctetsParKo = 1000;
// 100 Mo: no picture the program saves weighs more.
inline constexpr int kPoidsMaximalKo = 100'000;

// How the saved size follows from the picture's: a named rule, never a meaning read off a
// number's value.
enum class Regle {
    // The main window's rule at one of kOptionsLargeur's widths (LargeurCible, then the larger
    // side at that target): a picture narrower than the option is enlarged to it.
    Fenetre,
    // The larger side at `largeur` when the picture is larger; a picture already within it is
    // saved at its own size, never enlarged.
    PlusGrandCote,
    // Within a box of `largeur` × `hauteur`, the shape kept; a picture already within it is
    // saved at its own size.
    Boite,
    // `largeur` percent of each side (1 to 100).
    Pourcent,
    // Exactly `largeur` × `hauteur`: reduced to cover the box, then cut to it, centred. A
    // picture too small to cover it is not enlarged: it is cut to the box's shape alone.
    Remplir,
};

// The percentages a frame may take.
inline constexpr int kPourcentMinimal = 1;
inline constexpr int kPourcentMaximal = 100;

// What an output's name is made of when none is asked for: today's "photo_1600".
inline constexpr char16_t kModeleParDefaut[] = u"{nom}_{taille}";

// The formats a saved file can have (their rows: Ecriture.h).
enum class FormatSortie {
    Jpeg,
    Png,
    Webp,
    Avif,
    // Each file's own format where the program writes it, else the one its row of the table of
    // formats names (Format::origine): resolved per file before anything is named or read.
    Origine,
};

// What the saved file carries of the original's EXIF.
enum class Metadonnees {
    // Nothing: the bare file the main window writes.
    Aucune,
    // The photo's story without its place: dates, camera, exposure, author, rights, description.
    Essentielles,
    // Everything but the thumbnail and the maker notes, the position included.
    Toutes,
};

// The output request every route hands down. The main window asks for one of kOptionsLargeur
// at kQualiteSauvegarde; the batch for any size within the bounds, any quality, and at most a
// weight.
struct Sortie {
    Regle regle = Regle::Fenetre;
    // The width of the main window's rule, or the larger side's bound.
    int largeur = kOptionsLargeur.back().largeur;
    // One source pixel per saved pixel (as always), or smoothly.
    bool lisse = false;
    int qualite = kQualiteSauvegarde;
    // At most this many Ko (kOctetsParKo bytes each): the highest quality not above `qualite`
    // whose file fits; 0 for no bound.
    int poidsKo = 0;
    FormatSortie format = FormatSortie::Jpeg;
    Metadonnees metadonnees = Metadonnees::Aucune;
    // The saved file is given the original's modification time, so that pictures without EXIF
    // keep their place in a timeline (the batch's files only).
    bool dateOriginale = false;
    // The box's height for Boite and Remplir (`largeur` is its width); 0 for the other rules.
    int hauteur = 0;
    // How the output is named (lot::Ecrire): "{nom}", "{taille}", "{largeur}", "{hauteur}" and
    // any other text.
    QString modele = QString::fromUtf16(kModeleParDefaut);

    bool operator==(const Sortie&) const = default;
};

// The rule of the batch's size `largeur`: the main window's at its three widths, so that the
// batch saves there what the window saves, else the larger side.
Regle RegleLargeur(int largeur);

// Whether the batch reduces smoothly under `regle` unless told otherwise: beyond the main
// window's widths, where one source pixel per saved pixel misreads small text ("150" for "160")
// and dots fine lines; at those widths it keeps the window's rule and bytes.
bool LisseParDefaut(Regle regle);

// The output the batch asks for at size `largeur`, under RegleLargeur's rule, with the
// metadata MetadonneesPour gives.
Sortie SortiePour(int largeur, bool lisse = false, int qualite = kQualiteSauvegarde,
                  int poidsKo = 0);

// What the batch keeps unless asked: nothing at the main window's widths, so that it writes the
// window's bytes there, else the essentials.
Metadonnees MetadonneesPour(Regle regle);

// Whether two outputs are read from a file alike (the same pixels sampled, or the same scale
// decoded for a smooth reduction, transparency kept by both or by neither): they differ at most
// in what the encoder is told.
bool MemeLecture(const Sortie& a, const Sortie& b);

// The index of `largeur` among kOptionsLargeur, or -1 when it is not one of the main window's.
int IndexLargeur(int largeur);

// The main window's widths, in words: "300, 400 ou 500".
QString TexteLargeurs();

// Whether `largeur` is a size the batch can save at (kTailleMinimale to kTailleMaximale).
bool TailleValide(int largeur);

// The width the save reduces to at one of the main window's widths: the option's width, or the
// picture's own when it is at most kLargeurMinimale wide.
int LargeurCible(int largeurImage, int largeurSortie);

// The size the resize gives a picture of size `source` (not empty) for `target` (at least 1):
// its larger side is the target, and neither side is less than one pixel.
QSize TailleReduite(QSize source, int target);

// The size of a picture of size `source` (not empty) whose larger side is `cote` exactly: the
// other side is rounded from that one, as vipsthumbnail and ImageMagick do, and where the main
// window's rule, rounding the width first, may miss the larger side by a pixel.
QSize TailleCote(QSize source, int cote);

// The size a picture of size `taille` is saved at for `sortie`, by its rule.
QSize TailleSauvee(QSize taille, const Sortie& sortie);

// The part of a picture of size `taille` that is saved: the whole picture, but under Remplir the
// largest centred part of the box's shape.
QRect Recadrage(QSize taille, const Sortie& sortie);

// The size the whole picture of size `taille` is reduced to before the cut (TailleSauvee but
// under Remplir, where the cut part alone is saved), for the decoding scale.
QSize TailleEntiere(QSize taille, const Sortie& sortie);

} // namespace travail
