#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace plateforme {
class TJPEGImage;
}

// The picture job, with no window: reading a picture file, the reduction for saving and the
// JPEG file it gives. The main window, the job driver, the benchmark and the fuzz targets all go
// through here, so the same picture at the same width always gives the same bytes.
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

// The extension as the load command sees it: from the last "." after the last path separator
// ("/", "\" or ":"), lower-cased in ASCII; empty when there is none.
QString Extension(const QString& path);

// Whether the extension rule hands the file to the BMP reader (else to the JPEG reader).
bool EstBitmap(const QString& path);

// The picture of a file, read by the extension rule and decoded, or nothing when the file is not
// a picture of its kind (an invalid-picture error). Other errors are raised.
std::optional<QImage> LireImage(const QString& path);

// The width the save reduces to: the option's width, or the picture's own when it is at most
// kLargeurMinimale wide.
int LargeurCible(int largeurImage, int largeurSortie);

// The size the resize gives a picture of size `source` (not empty) for `target` (at least 1):
// its larger side is the target, and neither side is less than one pixel.
QSize TailleReduite(QSize source, int target);

// A new JPEG image object holding a copy of the picture (pixels shared until written).
std::unique_ptr<plateforme::TJPEGImage> ImageVersJpeg(const QImage& picture);

// Gives `destination` the source scaled so that its larger side is `target`, nearest
// neighbour, as a 24-bit picture; nothing happens for an empty source or a target below 1.
void Redimensionne(plateforme::TJPEGImage& source, plateforme::TJPEGImage& destination, int target);

// The saved file's bytes: the picture reduced for `largeurSortie` and encoded at
// kQualiteSauvegarde. Every picture file the program writes comes from here.
QByteArray JpegReduit(const QImage& picture, int largeurSortie);

// JpegReduit of the picture in a file, read by the extension rule, or nothing when the file is
// not a picture of its kind; `taille` receives the picture's size. A JPEG file is decoded row by
// row into the reduced picture alone. Before decoding, `reserver` (when given) is told about how
// many bytes the work will hold. Other errors are raised.
std::optional<QByteArray> JpegReduitFichier(const QString& path, int largeurSortie, QSize* taille,
                                            const std::function<void(qint64)>& reserver = {});

// The save command's writing: makes the file's folder the current directory, then writes
// JpegReduit to `path` unless the name is taken (false, writing nothing).
bool EcrireImage(const QImage& picture, const QString& path, int largeurSortie);

} // namespace travail
