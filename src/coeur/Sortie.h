#pragma once

#include <QSize>
#include <QString>

#include <array>

// What a saved file is asked to be, and the size rule that follows from it.
namespace travail {

// One choice of the width option: the saved width and the limits of the display fit.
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

inline constexpr int kQualiteSauvegarde = 50;
// Pictures at most this wide are saved at their own width whatever the option.
inline constexpr int kLargeurMinimale = 300;

// The output request every route hands down: the width, one of kOptionsLargeur, and how the
// picture is reduced: one source pixel per saved pixel (as always), or smoothly.
struct Sortie {
    int largeur = kOptionsLargeur.back().largeur;
    bool lisse = false;
};

// The index of `largeur` among kOptionsLargeur, or -1 when it is not offered.
int IndexLargeur(int largeur);

// The widths offered, in words: "300, 400 ou 500".
QString TexteLargeurs();

// The width the save reduces to: the option's width, or the picture's own when it is at most
// kLargeurMinimale wide.
int LargeurCible(int largeurImage, int largeurSortie);

// The size the resize gives a picture of size `source` (not empty) for `target` (at least 1):
// its larger side is the target, and neither side is less than one pixel.
QSize TailleReduite(QSize source, int target);

// The size a picture of size `taille` is saved at for `sortie`.
QSize TailleSauvee(QSize taille, const Sortie& sortie);

} // namespace travail
