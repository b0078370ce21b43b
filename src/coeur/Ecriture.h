#pragma once

#include "coeur/Sortie.h"
#include "plateforme/formats/Writers.h"

#include <QSize>
#include <QString>

#include <vector>

// The table of output formats: all the program knows of writing each, a row a format, as the
// table of formats (Lecture.h) is for reading. The request names a format; its row names the
// encoder.
namespace travail {

struct Ecrivain {
    FormatSortie format;
    // As the program names it to the user ("JPEG").
    QString nom;
    // The saved file's, lower-cased, with its dot.
    QString extension;
    // The longest side a file of the format holds.
    int coteMaximal;
    plateforme::Encoder encoder;
};

const std::vector<Ecrivain>& Ecrivains();

// The row of `format`.
const Ecrivain& EcrivainDe(FormatSortie format);

// Throws plateforme::ESideTooLong when a picture of size `taille` cannot be saved as `sortie`
// asks.
void VerifierTaille(QSize taille, const Sortie& sortie);

} // namespace travail
