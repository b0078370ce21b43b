#include "coeur/Travail.h"

#include "plateforme/FileStream.h"
#include "plateforme/Graphics.h"
#include "plateforme/JPEGImage.h"

#include <QDir>
#include <QFileInfo>

namespace travail {

QImage Redimensionne(const QImage& image, const Sortie& sortie) {
    const QSize taille = TailleSauvee(image.size(), sortie);
    // Refused before the stretch allocates a picture that could not be saved anyway.
    plateforme::CheckJpegSize(taille);
    return plateforme::StretchNearest(image, taille.width(), taille.height());
}

JpegSortie Encode(const QImage& reduite) {
    return {plateforme::EncodeJpeg(reduite, kQualiteSauvegarde), reduite.size()};
}

JpegSortie JpegReduit(const QImage& image, const Sortie& sortie) {
    // Nothing to reduce: the encoder says so.
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return Encode(image);
    return Encode(Redimensionne(image, sortie));
}

std::optional<JpegSortie> JpegReduitFichier(const QString& chemin, const Sortie& sortie,
                                            QSize* taille,
                                            const std::function<void(qint64)>& reserver) {
    Lecture lecture;
    lecture.but = But::Reduction;
    lecture.sortie = sortie;
    lecture.reserver = reserver;
    lecture.taille = [taille](QSize lue) { *taille = lue; };
    const std::optional<ImageLue> lue = LireImage(chemin, lecture);
    if (!lue)
        return std::nullopt;
    return Encode(lue->image);
}

bool EcrireImage(const QImage& image, const QString& chemin, const Sortie& sortie) {
    const QByteArray octets = JpegReduit(image, sortie).octets;
    const QFileInfo fichier(chemin);
    QDir::setCurrent(fichier.absolutePath());
    // An exact look-up (no wildcards), then an exclusive creation: nothing is ever overwritten.
    if (fichier.exists() || fichier.isSymLink())
        return false;
    return plateforme::WriteNewFile(fichier.absoluteFilePath(), octets);
}

} // namespace travail
