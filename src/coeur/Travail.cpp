#include "coeur/Travail.h"

#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/Graphics.h"
#include "plateforme/JPEGImage.h"
#include "plateforme/Resample.h"
#include "plateforme/Threads.h"

#include <QDir>
#include <QFileInfo>

#include <system_error>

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

namespace {

constexpr qint64 kOctetsLectureAvance = qint64(128) << 20;

// The file of a reading for a smooth reduction: filtered to the size rule's size for the full
// picture.
JpegSortie ReduitLue(const ImageLue& lue, const Sortie& sortie) {
    return Encode(ReduitA(lue.image, TailleSauvee(lue.taille, sortie), sortie));
}

} // namespace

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
    // A smooth reduction is read decoded reduced.
    JpegSortie fichier = sortie.lisse ? ReduitLue(*lue, sortie) : Encode(lue->image);
    fichier.incomplet = lue->incomplet;
    return fichier;
}

LissageFenetre::LissageFenetre(const QString& chemin, const Sortie& sortie) : chemin_(chemin) {
    Preparer(sortie);
}

LissageFenetre::~LissageFenetre() {
    Abandonner();
}

void LissageFenetre::Abandonner() {
    annuler_ = true;
    if (fil_.joinable())
        fil_.join();
    annuler_ = false;
    preparee_.reset();
    lue_.reset();
}

void LissageFenetre::Preparer(const Sortie& sortie) {
    if (!sortie.lisse || (preparee_ && preparee_->largeur == sortie.largeur))
        return;
    Abandonner();
    try {
        fil_ = plateforme::NewThread([this, sortie] { lue_ = Lire(chemin_, sortie, &annuler_); });
        preparee_ = sortie;
    } catch (const std::system_error&) {
        // No thread to spare: the save reads the file itself.
    }
}

std::optional<ImageLue> LissageFenetre::Lire(const QString& chemin, const Sortie& sortie,
                                             const std::atomic<bool>* annuler) {
    // On its own thread, nothing may escape: a reading that fails is made again by the save.
    try {
        Lecture lecture;
        lecture.but = But::Reduction;
        lecture.sortie = sortie;
        lecture.annuler = annuler;
        lecture.montreeTenue = true;
        if (annuler != nullptr)
            // Read ahead beside the window's own loading, which judged its memory without it:
            // only what the program's margin over the budget holds (a progressive photo's
            // coefficients are kept whole at any scale).
            lecture.reserver = [](qint64 octets) {
                if (octets > kOctetsLectureAvance)
                    throw plateforme::EAbandoned();
            };
        return LireImage(chemin, lecture);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> LissageFenetre::Octets(const QImage& montree, const Sortie& sortie) {
    std::optional<ImageLue> lue;
    if (preparee_ && preparee_->largeur == sortie.largeur) {
        if (fil_.joinable())
            fil_.join();
        lue = lue_;
    }
    if (!lue)
        lue = Lire(chemin_, sortie, nullptr);
    // Gone or changed meanwhile: the shown picture is what there is.
    if (!lue || lue->taille != montree.size())
        return std::nullopt;
    if (lue->commeMontree)
        return JpegReduit(montree, sortie).octets;
    return ReduitLue(*lue, sortie).octets;
}

bool EcrireImage(const QImage& image, const QString& chemin, const Sortie& sortie,
                 LissageFenetre* lissage) {
    std::optional<QByteArray> octets;
    if (sortie.lisse && lissage != nullptr)
        octets = lissage->Octets(image, sortie);
    if (!octets)
        octets = JpegReduit(image, sortie).octets;
    const QFileInfo fichier(chemin);
    QDir::setCurrent(fichier.absolutePath());
    // An exact look-up (no wildcards), then an exclusive creation: nothing is ever overwritten.
    if (fichier.exists() || fichier.isSymLink())
        return false;
    return plateforme::WriteNewFile(fichier.absoluteFilePath(), *octets);
}

} // namespace travail
