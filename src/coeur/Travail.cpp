#include "coeur/Travail.h"

#include "coeur/Ecriture.h"

#include "plateforme/formats/Exif.h"
#include "plateforme/formats/Xmp.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Threads.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/Resample.h"

#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace travail {

QImage Redimensionne(const QImage& image, const Sortie& sortie) {
    return ReduitA(image, TailleSauvee(image.size(), sortie), sortie);
}

QImage ReduitA(const QImage& image, QSize taille, const Sortie& sortie, int fils) {
    // Refused before the reduction allocates a picture that could not be saved anyway.
    VerifierTaille(taille, sortie);
    // Cut first, from the picture as given, whole or decoded reduced: the part keeps the box's
    // shape at any scale, so that every route cuts the same part.
    const QRect part = Recadrage(image.size(), sortie);
    if (part.size() != image.size()) {
        if (sortie.lisse)
            return plateforme::ResampleLanczos3(image.copy(part), taille, fils);
        return plateforme::Sample(image, plateforme::SampleGrid::Stretch(part, taille));
    }
    if (sortie.lisse)
        return plateforme::ResampleLanczos3(image, taille, fils);
    return plateforme::StretchNearest(image, taille.width(), taille.height());
}

namespace {

// How many qualities past the bisection's answer are tried: the dips seen in a file's weight
// span fewer.
constexpr int kEssaisAuDessus = 6;

QByteArray Encoder(const QImage& reduite, const Sortie& sortie, int qualite, const QByteArray& exif,
                   const QByteArray& xmp, int fils) {
    return EcrivainDe(sortie.format)
        .encoder(reduite, plateforme::EncodeOptions{
                              .quality = qualite, .exif = exif, .xmp = xmp, .threads = fils});
}

} // namespace

QByteArray ExifSortie(const QByteArray& exif, const Sortie& sortie, QSize sauvee, bool* illisible) {
    if (sortie.metadonnees == Metadonnees::Aucune)
        return {};
    const plateforme::FilteredExif filtre = plateforme::FilterExif(
        exif,
        sortie.metadonnees == Metadonnees::Toutes ? plateforme::ExifKeep::All
                                                  : plateforme::ExifKeep::Essential,
        sauvee);
    if (illisible != nullptr)
        *illisible = filtre.unreadable;
    return filtre.tiff;
}

QByteArray XmpSortie(const QByteArray& xmp, const Sortie& sortie, QSize sauvee, bool* illisible) {
    if (sortie.metadonnees != Metadonnees::Toutes)
        return {};
    const plateforme::FilteredXmp filtre = plateforme::FilterXmp(xmp, sauvee);
    if (illisible != nullptr && filtre.unreadable)
        *illisible = true;
    return filtre.packet;
}

Sauvegarde Encode(const QImage& reduite, const Sortie& sortie, const QByteArray& exif,
                  const QByteArray& xmp, int fils) {
    return ChoisirQualite(
        [&](int qualite) { return Encoder(reduite, sortie, qualite, exif, xmp, fils); },
        reduite.size(), sortie, EcrivainDe(sortie.format).avecPerte);
}

Sauvegarde ChoisirQualite(const std::function<QByteArray(int)>& encoder, QSize taille,
                          const Sortie& sortie, bool avecPerte) {
    Sauvegarde fichier{encoder(sortie.qualite), taille};
    fichier.qualite = avecPerte ? sortie.qualite : 0;
    const qint64 limite = qint64(sortie.poidsKo) * kOctetsParKo;
    if (limite <= 0 || fichier.octets.size() <= limite)
        return fichier;
    // A lossless file weighs what it weighs, whatever the quality.
    if (sortie.qualite <= kQualiteMinimale || !avecPerte) {
        fichier.tropLourde = true;
        return fichier;
    }
    // Too heavy, and never given back from here on: its memory goes before the search, which
    // holds the best file found and the one being made (OctetsEncodage).
    fichier = {};
    // A file mostly grows with its quality: bisection between a quality that fits and one that
    // does not, the lowest tried first, so that a hopeless bound costs two encodings.
    Sauvegarde plusBasse{encoder(kQualiteMinimale), taille};
    plusBasse.qualite = kQualiteMinimale;
    if (plusBasse.octets.size() > limite) {
        plusBasse.tropLourde = true;
        return plusBasse;
    }
    const auto essayer = [&](int qualite) {
        QByteArray essai = encoder(qualite);
        if (essai.size() > limite)
            return false;
        plusBasse.octets = std::move(essai);
        plusBasse.qualite = qualite;
        return true;
    };
    int tient = kQualiteMinimale;
    int deborde = sortie.qualite;
    while (deborde - tient > 1) {
        const int milieu = tient + (deborde - tient) / 2;
        if (essayer(milieu))
            tient = milieu;
        else
            deborde = milieu;
    }
    // Not always: a palette picture's file may shrink a little from one quality to the next, so
    // the few qualities past the answer are tried too and the highest that fits is kept.
    const int derniere = std::min(plusBasse.qualite + kEssaisAuDessus, sortie.qualite - 1);
    for (int qualite = derniere; qualite > plusBasse.qualite; --qualite)
        if (qualite != deborde && essayer(qualite))
            break;
    return plusBasse;
}

Sauvegarde SauvegardeDe(const QImage& image, const Sortie& sortie) {
    // Nothing to reduce: the encoder says so.
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return Encode(image, sortie);
    return Encode(Redimensionne(image, sortie), sortie);
}

namespace {

constexpr qint64 kOctetsLectureAvance = qint64(128) << 20;

// The file of a reading for a smooth reduction: filtered to the size rule's size for the full
// picture.
Sauvegarde ReduitLue(const ImageLue& lue, const Sortie& sortie, const QByteArray& exif = {},
                     const QByteArray& xmp = {}, int fils = plateforme::Cores()) {
    return Encode(lue.reduite ? lue.image
                              : ReduitA(lue.image, TailleSauvee(lue.taille, sortie), sortie, fils),
                  sortie, exif, xmp, fils);
}

} // namespace

std::optional<Sauvegarde> SauvegardeDuFichier(const QString& chemin, const Sortie& demandee,
                                              QSize* taille,
                                              const std::function<void(qint64)>& reserver,
                                              int profondeur, int fils) {
    const Sortie sortie = PourLeFichier(demandee, chemin);
    Lecture lecture;
    lecture.but = But::Reduction;
    lecture.sortie = sortie;
    lecture.profondeur = profondeur;
    lecture.reserver = reserver;
    lecture.fils = fils;
    lecture.filtrer = true;
    lecture.taille = [taille](QSize lue) { *taille = lue; };
    ImageLue lue;
    try {
        lue = LireImage(chemin, lecture);
    } catch (const EPasUneImage& refus) {
        // A picture cut short is told as such by the caller, not passed over.
        if (refus.Quoi() == EPasUneImage::Cas::Incomplete ||
            refus.Quoi() == EPasUneImage::Cas::Coupee)
            throw;
        return std::nullopt;
    }
    if (lue.image.isNull())
        return std::nullopt;
    bool illisible = false;
    const QSize sauvee = sortie.lisse ? TailleSauvee(lue.taille, sortie) : lue.image.size();
    const QByteArray exif = ExifSortie(lue.exif, sortie, sauvee, &illisible);
    const QByteArray xmp = XmpSortie(lue.xmp, sortie, sauvee, &illisible);
    // A smooth reduction is read decoded reduced.
    Sauvegarde fichier = sortie.lisse ? ReduitLue(lue, sortie, exif, xmp, fils)
                                      : Encode(lue.image, sortie, exif, xmp, fils);
    fichier.incomplet = lue.incomplet;
    fichier.animee = lue.animee;
    fichier.metadonneesIllisibles = illisible;
    return fichier;
}

LissageFenetre::LissageFenetre(const QString& chemin, const Sortie& sortie, int profondeur)
    : chemin_(chemin), profondeur_(profondeur), empreinte_(plateforme::StampOf(chemin)) {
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
    if (!sortie.lisse || (preparee_ && MemeLecture(*preparee_, sortie)))
        return;
    Abandonner();
    try {
        fil_ = plateforme::NewThread([this, sortie] { lue_ = Lire(sortie, &annuler_); });
        preparee_ = sortie;
    } catch (const std::system_error&) {
        // No thread to spare: the save reads the file itself.
    }
}

std::optional<LissageFenetre::Lisse> LissageFenetre::Lire(const Sortie& sortie,
                                                          const std::atomic<bool>* annuler) const {
    // On its own thread, nothing may escape: a reading that fails is made again by the save.
    // Only a reading of the very file the window read counts, unchanged from before to after.
    const auto inchange = [this] {
        return empreinte_ && plateforme::StampOf(chemin_) == empreinte_;
    };
    if (!inchange())
        return std::nullopt;
    try {
        Lecture lecture;
        lecture.but = But::Reduction;
        lecture.sortie = sortie;
        lecture.profondeur = profondeur_;
        lecture.annuler = annuler;
        // A format that decodes no smaller for this output would read the very picture the
        // window holds: it is not read a second time.
        const Entete entete = LireEntete(chemin_, lecture);
        if (!entete.refus.isEmpty())
            return std::nullopt;
        if (entete.lisseEntiere)
            return inchange() ? std::optional(Lisse{entete.taille, std::nullopt}) : std::nullopt;
        if (annuler != nullptr)
            // Read ahead beside the window's own loading, which judged its memory without it:
            // only what the program's margin over the budget holds (a progressive photo's
            // coefficients are kept whole at any scale).
            lecture.reserver = [](qint64 octets) {
                if (octets > kOctetsLectureAvance)
                    throw plateforme::EAbandoned();
            };
        ImageLue lue = LireImage(chemin_, lecture);
        if (lue.image.isNull() || !inchange())
            return std::nullopt;
        const QSize taille = lue.taille;
        return Lisse{taille, std::move(lue)};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> LissageFenetre::Octets(const QImage& montree, const Sortie& sortie) {
    std::optional<Lisse> lisse;
    if (preparee_ && MemeLecture(*preparee_, sortie)) {
        if (fil_.joinable())
            fil_.join();
        lisse = lue_;
    }
    if (!lisse)
        lisse = Lire(sortie, nullptr);
    // Gone or changed meanwhile: the shown picture is what there is.
    if (!lisse || lisse->taille != montree.size() || plateforme::StampOf(chemin_) != empreinte_)
        return std::nullopt;
    if (!lisse->lue)
        return SauvegardeDe(montree, sortie).octets;
    return ReduitLue(*lisse->lue, sortie).octets;
}

bool EcrireImage(const QImage& image, const QString& chemin, const Sortie& sortie,
                 LissageFenetre* lissage) {
    std::optional<QByteArray> octets;
    if (sortie.lisse && lissage != nullptr)
        octets = lissage->Octets(image, sortie);
    if (!octets)
        octets = SauvegardeDe(image, sortie).octets;
    const QFileInfo fichier(chemin);
    // An exact look-up (no wildcards), then an exclusive creation: nothing is ever overwritten.
    if (fichier.exists() || fichier.isSymLink())
        return false;
    return plateforme::WriteNewFile(fichier.absoluteFilePath(), *octets);
}

} // namespace travail
