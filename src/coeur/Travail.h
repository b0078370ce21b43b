#pragma once

#include "coeur/Lecture.h"
#include "coeur/Sortie.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

// The picture job, with no window: the reduction for saving and the JPEG file it gives. The
// main window, the batch, the job driver, the benchmark and the fuzz targets all go through
// here, so the same picture for the same output always gives the same bytes.
namespace travail {

// A saved file's bytes, and the size of the picture they hold.
struct JpegSortie {
    QByteArray octets;
    QSize taille;
    // Made from a file that ended before its picture did (JpegReduitFichier).
    bool incomplet = false;
};

// The picture reduced to its saved size for `sortie` (TailleSauvee): nearest neighbour, in its
// own pixel format (1-bit pictures come back 8-bit indexed), or smoothly, in 24-bit colour.
// EJpegSideTooLong when that size cannot be saved.
QImage Redimensionne(const QImage& image, const Sortie& sortie);

// The same to a given size (a picture decoded reduced keeps the size rule of its full size).
QImage ReduitA(const QImage& image, QSize taille, const Sortie& sortie);

// The saved file of a picture already at its saved size: encoded at kQualiteSauvegarde.
JpegSortie Encode(const QImage& reduite);

// The saved file's bytes: the picture reduced for `sortie` and encoded. Every picture file the
// program writes comes from here, or from JpegReduitFichier, which gives the same bytes.
JpegSortie JpegReduit(const QImage& image, const Sortie& sortie);

// JpegReduit of the picture in a file, read by the one reader for a reduction (only the pixels
// it samples), or nothing when the file is not a picture of its kind; `taille` receives the
// picture's size. Before decoding, `reserver` (when given) is told about how many bytes the work
// will hold. Other errors are raised.
std::optional<JpegSortie> JpegReduitFichier(const QString& chemin, const Sortie& sortie,
                                            QSize* taille,
                                            const std::function<void(qint64)>& reserver = {});

// The save command's writing: makes the file's folder the current directory, then writes
// JpegReduit to `chemin` unless the name is taken (false, writing nothing). A smooth reduction
// is made by JpegReduitFichier from `source`, the file the picture was read from when it is
// shown untouched, so that the window writes the batch's bytes.
bool EcrireImage(const QImage& image, const QString& chemin, const Sortie& sortie,
                 const QString& source = {});

} // namespace travail
