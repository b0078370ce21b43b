#pragma once

#include "coeur/Lecture.h"
#include "coeur/Sortie.h"
#include "coeur/Travail.h"

#include <QImage>
#include <QString>

#include <memory>

namespace travail {

// What the main window works on: the picture shown, the file it was read from as long as it is
// shown untouched, and the smooth save's reading of that file. The window and the job driver
// both load, turn and save through here, so that the same steps give the same file whichever
// runs them.
class TravailFenetre {
public:
    // Reads `chemin` whole for the window (at `lecture`'s display depth); the smooth save's
    // reading for `sortie` starts beside it. Raises as LireImage does, the picture shown so far
    // staying as it was.
    void Charger(const QString& chemin, const Lecture& lecture, const Sortie& sortie);

    // The picture shown: null before anything is loaded.
    const QImage& Image() const { return image_; }

    // Turns the picture by `degres` (positive turns clockwise) with TOutils::PivoteImage. Turned,
    // it is no longer its file's.
    void Tourner(int degres);

    // The output in force changed: the smooth save's reading for it starts.
    void Preparer(const Sortie& sortie);

    // Writes the picture's saved file for `sortie` to `chemin`, unless the name is taken (false,
    // writing nothing).
    bool Enregistrer(const QString& chemin, const Sortie& sortie);

private:
    QImage image_;
    std::unique_ptr<LissageFenetre> lissage_;
};

} // namespace travail
