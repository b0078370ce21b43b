/*
 * Pairs the shown picture with a reader of its file for smooth saves, until a turn separates them.
 */
#include "coeur/TravailFenetre.h"

#include "coeur/outils.h"

namespace travail {

void TravailFenetre::Charger(const QString& chemin, const Lecture& lecture, const Sortie& sortie) {
    // A smooth save's reading starts now, on the other core, beside the window's.
    auto lissage = std::make_unique<LissageFenetre>(chemin, sortie, lecture.profondeur);
    ImageLue lue = LireImage(chemin, lecture);
    // Both members change only once the read has succeeded, so a throw leaves the old pair intact.
    image_ = std::move(lue.image);
    lissage_ = std::move(lissage);
}

void TravailFenetre::Tourner(int degres) {
    int largeur = image_.width();
    int hauteur = image_.height();
    TOutils::PivoteImage(image_, largeur, hauteur, RadiansDe(degres));
    // With no reader, a smooth save reduces the turned image_ rather than the unturned file.
    lissage_.reset();
}

void TravailFenetre::Preparer(const Sortie& sortie) {
    if (lissage_)
        lissage_->Preparer(sortie);
}

bool TravailFenetre::Enregistrer(const QString& chemin, const Sortie& sortie) {
    return EcrireImage(image_, chemin, sortie, lissage_.get());
}

} // namespace travail
