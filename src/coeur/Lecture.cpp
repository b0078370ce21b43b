#include "coeur/Lecture.h"

#include "plateforme/ColourProfile.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/Memory.h"
#include "plateforme/Orientation.h"
#include "plateforme/Readers.h"
#include "plateforme/Resample.h"

#include <algorithm>
#include <memory>

namespace travail {

const std::vector<Format>& Formats() {
    // A new format is a new row, and its decoder in the picture layer.
    static const std::vector<Format> formats{
        {QStringLiteral("JPEG"),
         {QStringLiteral(".jpg"), QStringLiteral(".jpeg")},
         {QStringLiteral("image/jpeg")},
         plateforme::IsJpeg,
         plateforme::OpenJpeg,
         true},
        {QStringLiteral("BMP"),
         {QStringLiteral(".bmp")},
         {QStringLiteral("image/bmp")},
         plateforme::IsBmp,
         plateforme::OpenBmp},
        {QStringLiteral("PNG"),
         {QStringLiteral(".png")},
         {QStringLiteral("image/png")},
         plateforme::IsPng,
         plateforme::OpenPng},
        {QStringLiteral("WebP"),
         {QStringLiteral(".webp")},
         {QStringLiteral("image/webp")},
         plateforme::IsWebp,
         plateforme::OpenWebp},
        {QStringLiteral("TIFF"),
         {QStringLiteral(".tif"), QStringLiteral(".tiff")},
         {QStringLiteral("image/tiff")},
         plateforme::IsTiff,
         plateforme::OpenTiff},
        {QStringLiteral("HEIC"),
         {QStringLiteral(".heic"), QStringLiteral(".heif")},
         {QStringLiteral("image/heic"), QStringLiteral("image/heif")},
         plateforme::IsHeic,
         plateforme::OpenHeif},
        {QStringLiteral("AVIF"),
         {QStringLiteral(".avif")},
         {QStringLiteral("image/avif")},
         plateforme::IsAvif,
         plateforme::OpenHeif},
        {QStringLiteral("GIF"),
         {QStringLiteral(".gif")},
         {QStringLiteral("image/gif")},
         plateforme::IsGif,
         plateforme::OpenGif},
    };
    return formats;
}

namespace {

using plateforme::ByteSource;
using plateforme::PictureDecoder;

// The row for a file: the one its extension names; for any other name, the one its first
// bytes match; failing that, JPEG, as files of unknown names have always been read.
const Format& FormatDe(const QString& nom, const ByteSource& octets) {
    const QString extension = Extension(nom);
    for (const Format& format : Formats())
        if (format.extensions.contains(extension))
            return format;
    ByteSource source = octets.Again();
    const QByteArrayView debut = plateforme::Head(source);
    for (const Format& format : Formats())
        if (format.reconnait(debut))
            return format;
    return *std::find_if(Formats().begin(), Formats().end(),
                         [](const Format& format) { return format.parDefaut; });
}

// The largest reduction that still gives a preview of at least `cote` on its shorter side.
int Denominateur(QSize taille, int cote) {
    int denominateur = 1;
    while (denominateur < 8 &&
           std::min(taille.width(), taille.height()) / (denominateur * 2) >= cote)
        denominateur *= 2;
    return denominateur;
}

// The largest reduction a decoder may make (1/2, 1/4 or 1/8) that keeps both sides of the
// stored picture at least twice those of `cible`, the saved picture in the stored orientation.
int DenominateurLisse(QSize stockee, QSize cible) {
    int denominateur = 1;
    while (denominateur < 8) {
        const int suivant = denominateur * 2;
        if ((stockee.width() + suivant - 1) / suivant < 2 * cible.width() ||
            (stockee.height() + suivant - 1) / suivant < 2 * cible.height())
            break;
        denominateur = suivant;
    }
    return denominateur;
}

// The decoder of the file's format, its header read; none when the file is not a picture of
// that format (an invalid-picture error).
std::unique_ptr<PictureDecoder> Ouvre(const QString& nom, const ByteSource& octets,
                                      int profondeur) {
    const Format& format = FormatDe(nom, octets);
    try {
        return format.ouvrir(octets, plateforme::DecodeOptions{profondeur});
    } catch (const plateforme::EInvalidGraphic& refus) {
        throw EPasUneImage(format.nom, refus.Message());
    }
}

// The stored picture and its turned copy (made in one pass) are both held for a moment.
qint64 OctetsCopie(QSize stockee, int orientation) {
    return orientation == 1 ? 0 : plateforme::PictureBytes(stockee.width(), stockee.height(), 24);
}

// What decoding the whole picture holds at its peak: the source's `tenus`, the decoding, and
// the turned copy.
qint64 OctetsEntiers(const PictureDecoder& decodeur, qint64 tenus) {
    return tenus + decodeur.DecodingBytes(1, true) +
           OctetsCopie(decodeur.Size(), decodeur.Orientation());
}

// Judges the bounds for `octets` beside the pictures held, and tells the caller.
void Reserve(const PictureDecoder& decodeur, qint64 octets, const Lecture& lecture) {
    plateforme::CheckPictureBounds(decodeur.Size(), octets);
    if (lecture.reserver)
        lecture.reserver(octets);
}

// The whole picture, as the window shows it.
QImage LirePourFenetre(PictureDecoder& decodeur, qint64 tenus, const Lecture& lecture) {
    Reserve(decodeur, OctetsEntiers(decodeur, tenus), lecture);
    return plateforme::Orient(decodeur.Decode(1, nullptr), decodeur.Orientation());
}

// A picture for a preview of at least `cote` on its shorter side, decoded reduced where the
// format can.
QImage LirePourApercu(PictureDecoder& decodeur, qint64 tenus, const Lecture& lecture) {
    const QSize stockee = decodeur.Size();
    const int denominateur = Denominateur(stockee, lecture.cote);
    Reserve(decodeur,
            tenus + decodeur.DecodingBytes(denominateur, true) +
                OctetsCopie(decodeur.DecodedSize(denominateur), decodeur.Orientation()),
            lecture);
    return plateforme::Orient(decodeur.Decode(denominateur, lecture.annuler),
                              decodeur.Orientation());
}

// The scale a smooth reduction of a picture shown at `montree` decodes at for `sortie`.
int DenominateurPourLisse(const PictureDecoder& decodeur, QSize montree, const Sortie& sortie) {
    const QSize stockee = decodeur.Size();
    if (stockee.isEmpty())
        return 1;
    return DenominateurLisse(
        stockee, plateforme::OrientedSize(TailleSauvee(montree, sortie), decodeur.Orientation()));
}

// What a reduction for `lecture.sortie` needs, turned as shown: the sampled pixels, or for a
// smooth one the picture decoded reduced. A null picture when the file holds none.
QImage LirePourReduction(PictureDecoder& decodeur, qint64 tenus, QSize montree,
                         const Lecture& lecture) {
    const QSize stockee = decodeur.Size();
    const int orientation = decodeur.Orientation();
    // What the window would refuse alone is refused here too, for the same reason; what the
    // pictures in flight hold together is the batch's own account, in `reserver`.
    plateforme::CheckPictureBoundsAlone(stockee, OctetsEntiers(decodeur, tenus));
    // An empty file has nothing to reduce (and a JPEG one fails as it decodes).
    const QSize sauvee = stockee.isEmpty() ? QSize() : TailleSauvee(montree, lecture.sortie);
    if (lecture.sortie.lisse) {
        // Decoded reduced where the format can, still at least twice the saved size, then
        // turned whole: a small picture, for the job to filter.
        const int denominateur = DenominateurPourLisse(decodeur, montree, lecture.sortie);
        if (lecture.reserver)
            lecture.reserver(tenus + decodeur.DecodingBytes(denominateur, true) +
                             OctetsCopie(decodeur.DecodedSize(denominateur), orientation) +
                             plateforme::ResampleBytes(decodeur.DecodedSize(denominateur), sauvee));
        return plateforme::Orient(decodeur.Decode(denominateur, lecture.annuler), orientation);
    }
    if (lecture.reserver)
        lecture.reserver(tenus + decodeur.DecodingBytes(1, false));
    // Sampled straight from the stored picture, which is never turned whole.
    const plateforme::SampleGrid grille =
        sauvee.isEmpty() ? plateforme::SampleGrid{}
                         : plateforme::OrientedGrid(stockee, orientation, sauvee);
    return plateforme::Orient(decodeur.DecodeSampled(grille), orientation);
}

// `tenus`: the bytes the source holds meanwhile (a window of the file, or the data).
ImageLue Lire(const QString& nom, const ByteSource& octets, qint64 tenus, const Lecture& lecture) {
    const std::unique_ptr<PictureDecoder> decodeur = Ouvre(nom, octets, lecture.profondeur);
    // The picture is shown, previewed and reduced as every viewer shows it: turned and mirrored
    // as its file asks, once, before anything else sees it.
    ImageLue lue;
    lue.taille = plateforme::OrientedSize(decodeur->Size(), decodeur->Orientation());
    if (lecture.taille)
        lecture.taille(lue.taille);
    switch (lecture.but) {
    case But::Fenetre:
        lue.image = LirePourFenetre(*decodeur, tenus, lecture);
        break;
    case But::Apercu:
        lue.image = LirePourApercu(*decodeur, tenus, lecture);
        break;
    case But::Reduction:
        lue.image = LirePourReduction(*decodeur, tenus, lue.taille, lecture);
        break;
    }
    lue.incomplet = decodeur->Incomplete();
    // In true colours: the saved file carries no profile, so its pixels must be sRGB's. Each
    // pixel is converted on its own, so that converting the batch's few pixels gives the
    // window's bytes.
    lue.image = plateforme::ToSrgb(std::move(lue.image), decodeur->IccProfile());
    return lue;
}

} // namespace

QString Extension(const QString& chemin) {
    const qsizetype separateur =
        std::max({chemin.lastIndexOf(u'/'), chemin.lastIndexOf(u'\\'), chemin.lastIndexOf(u':')});
    const qsizetype point = chemin.lastIndexOf(u'.');
    if (point <= separateur)
        return QString();
    QString extension = chemin.mid(point);
    for (QChar& c : extension)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return extension;
}

ImageLue LireImage(const QString& chemin, const Lecture& lecture) {
    const plateforme::FileReader fichier(chemin);
    return Lire(chemin, ByteSource(fichier), std::min(fichier.Size(), plateforme::kFileWindowBytes),
                lecture);
}

ImageLue LireDonnees(const QString& nom, const QByteArray& donnees, const Lecture& lecture) {
    return Lire(nom, ByteSource(donnees), donnees.size(), lecture);
}

Entete LireEntete(const QString& chemin, const Lecture& lecture) {
    Entete entete;
    try {
        const plateforme::FileReader fichier(chemin);
        if (fichier.Size() == 0) {
            entete.refus = RefusVide();
            return entete;
        }
        std::unique_ptr<PictureDecoder> decodeur;
        try {
            decodeur = Ouvre(chemin, ByteSource(fichier), lecture.profondeur);
        } catch (const EPasUneImage&) {
            entete.refus = RefusIllisible();
            return entete;
        }
        if (decodeur->Size().isEmpty()) {
            entete.refus = RefusIllisible();
            return entete;
        }
        entete.taille = plateforme::OrientedSize(decodeur->Size(), decodeur->Orientation());
        if (lecture.but == But::Reduction && lecture.sortie.lisse)
            entete.lisseEntiere =
                decodeur->DecodedSize(DenominateurPourLisse(*decodeur, entete.taille,
                                                            lecture.sortie)) == decodeur->Size();
        // The reduction's own bound, as LireImage judges it.
        plateforme::CheckPictureBoundsAlone(
            decodeur->Size(),
            OctetsEntiers(*decodeur, std::min(fichier.Size(), plateforme::kFileWindowBytes)));
    } catch (...) {
        entete.refus = plateforme::MessageOf(std::current_exception());
    }
    return entete;
}

} // namespace travail
