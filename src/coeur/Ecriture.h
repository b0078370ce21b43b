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
    // As the command line names it ("jpeg").
    QString mot;
    // The saved file's, lower-cased, with its dot.
    QString extension;
    // The longest side a file of the format holds.
    int coteMaximal;
    // Whether a quality is asked for, and so whether a weight bound can be sought; a lossless
    // format is encoded once, whatever the quality.
    bool avecPerte;
    // Whether the format keeps transparency: a picture with some is then read with its alpha,
    // else on white.
    bool transparence;
    plateforme::Encoder encoder;
    // The most the encoder holds at once for a picture of a size (with transparency to keep, or
    // not), its file included.
    qint64 (*memoire)(QSize taille, bool alpha);
};

// Every format but FormatSortie::Origine, which is none of its own.
const std::vector<Ecrivain>& Ecrivains();

// The row of `format`, which is not Origine (PourLeFichier resolves it).
const Ecrivain& EcrivainDe(FormatSortie format);

// `sortie` for the file `chemin`: under FormatSortie::Origine, the format its row of the table of
// formats writes it as (its first bytes read for it; their errors raised); otherwise `sortie`
// itself.
Sortie PourLeFichier(const Sortie& sortie, const QString& chemin);

// The most an encoding for `sortie` holds at once for a picture of size `taille`, beside the
// picture (`alpha`: one with an alpha channel): the encoder's own, and under a weight bound the
// best file found so far.
qint64 OctetsEncodage(QSize taille, const Sortie& sortie, bool alpha);

// Whether the output `sortie` asks for keeps transparency (its format resolved).
bool GardeTransparence(const Sortie& sortie);

// Throws plateforme::ESideTooLong when a picture of size `taille` cannot be saved as `sortie`
// asks.
void VerifierTaille(QSize taille, const Sortie& sortie);

} // namespace travail
