#include "coeur/Travail.h"

#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/Graphics.h"
#include "plateforme/JPEGImage.h"
#include "plateforme/Resample.h"

#include <QDir>
#include <QFileInfo>

namespace travail {

QImage Redimensionne(const QImage& image, const Sortie& sortie) {
    return ReduitA(image, TailleSauvee(image.size(), sortie), sortie);
}

QImage ReduitA(const QImage& image, QSize taille, const Sortie& sortie) {
    // Refused before the reduction allocates a picture that could not be saved anyway.
    plateforme::CheckJpegSize(taille);
    if (sortie.lisse)
        return plateforme::ResampleLanczos3(image, taille);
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
    // A smooth reduction is read decoded reduced, and filtered here to the size rule's size for
    // the full picture.
    JpegSortie fichier =
        sortie.lisse ? Encode(ReduitA(lue->image, TailleSauvee(lue->taille, sortie), sortie))
                     : Encode(lue->image);
    fichier.incomplet = lue->incomplet;
    return fichier;
}

namespace {

// A smooth reduction is made from the file itself while it still holds the shown picture, so
// that the window writes what the batch writes; else from the shown picture.
QByteArray OctetsSauves(const QImage& image, const Sortie& sortie, const QString& source) {
    if (sortie.lisse && !source.isEmpty()) {
        try {
            QSize taille;
            const std::optional<JpegSortie> fichier = JpegReduitFichier(source, sortie, &taille);
            if (fichier && taille == image.size())
                return fichier->octets;
        } catch (const plateforme::Exception&) {
            // Gone or changed meanwhile: the shown picture is what there is.
        }
    }
    return JpegReduit(image, sortie).octets;
}

} // namespace

bool EcrireImage(const QImage& image, const QString& chemin, const Sortie& sortie,
                 const QString& source) {
    const QByteArray octets = OctetsSauves(image, sortie, source);
    const QFileInfo fichier(chemin);
    QDir::setCurrent(fichier.absolutePath());
    // An exact look-up (no wildcards), then an exclusive creation: nothing is ever overwritten.
    if (fichier.exists() || fichier.isSymLink())
        return false;
    return plateforme::WriteNewFile(fichier.absoluteFilePath(), octets);
}

} // namespace travail
