#include "coeur/Lecture.h"

#include "coeur/Ecriture.h"

#include "plateforme/formats/Readers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/ColourProfile.h"
#include "plateforme/pixels/Orientation.h"
#include "plateforme/pixels/Resample.h"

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
         FormatSortie::Jpeg,
         true},
        {QStringLiteral("BMP"),
         {QStringLiteral(".bmp")},
         {QStringLiteral("image/bmp")},
         plateforme::IsBmp,
         plateforme::OpenBmp,
         FormatSortie::Png},
        {QStringLiteral("PNG"),
         {QStringLiteral(".png")},
         {QStringLiteral("image/png")},
         plateforme::IsPng,
         plateforme::OpenPng,
         FormatSortie::Png},
        {QStringLiteral("WebP"),
         {QStringLiteral(".webp")},
         {QStringLiteral("image/webp")},
         plateforme::IsWebp,
         plateforme::OpenWebp,
         FormatSortie::Webp},
        {QStringLiteral("TIFF"),
         {QStringLiteral(".tif"), QStringLiteral(".tiff")},
         {QStringLiteral("image/tiff")},
         plateforme::IsTiff,
         plateforme::OpenTiff,
         FormatSortie::Jpeg},
        {QStringLiteral("HEIC"),
         {QStringLiteral(".heic"), QStringLiteral(".heif")},
         {QStringLiteral("image/heic"), QStringLiteral("image/heif")},
         plateforme::IsHeic,
         plateforme::OpenHeif,
         FormatSortie::Jpeg},
        {QStringLiteral("AVIF"),
         {QStringLiteral(".avif")},
         {QStringLiteral("image/avif")},
         plateforme::IsAvif,
         plateforme::OpenHeif,
         FormatSortie::Avif},
        {QStringLiteral("GIF"),
         {QStringLiteral(".gif")},
         {QStringLiteral("image/gif")},
         plateforme::IsGif,
         plateforme::OpenGif,
         FormatSortie::Png},
    };
    return formats;
}

namespace {

using plateforme::ByteSource;
using plateforme::PictureDecoder;

// The row for a file, and whether its content named it: the one its first bytes match, whatever
// its name (a download saved under the wrong name is still the picture it holds); when they match
// none, the one its extension names; failing that, JPEG, as files of other names have always been
// read.
std::pair<const Format*, bool> FormatDe(const QString& nom, const ByteSource& octets) {
    ByteSource source = octets.Again();
    const QByteArrayView debut = plateforme::Head(source);
    for (const Format& format : Formats())
        if (format.reconnait(debut))
            return {&format, true};
    const QString extension = Extension(nom);
    for (const Format& format : Formats())
        if (format.extensions.contains(extension))
            return {&format, false};
    return {&*std::find_if(Formats().begin(), Formats().end(),
                           [](const Format& format) { return format.parDefaut; }),
            false};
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
// stored picture at least twice those of `cible`, the saved picture in the stored orientation, as
// libvips's shrink-on-load keeps them: 1/4 and 1/8 keep little more than each block's average.
// With `demi`, 1/2 is taken as soon as it gives at least `cible`: the half-size transform keeps
// each block's lower frequencies, as close to the whole picture filtered as the filter itself
// (docs/performance.md), and a large output then never decodes the whole photo.
int DenominateurLisse(QSize stockee, QSize cible, bool demi) {
    const auto garde = [&](int denominateur, int fois) {
        return (stockee.width() + denominateur - 1) / denominateur >= fois * cible.width() &&
               (stockee.height() + denominateur - 1) / denominateur >= fois * cible.height();
    };
    int denominateur = demi && garde(2, 1) ? 2 : 1;
    while (denominateur < 8 && garde(denominateur * 2, 2))
        denominateur *= 2;
    return denominateur;
}

// The decoder of the file's format, its header read; EPasUneImage when the file is not a picture
// of that format (cut short, unreadable, or no picture at all).
std::unique_ptr<PictureDecoder> Ouvre(const QString& nom, const ByteSource& octets,
                                      const Lecture& lecture) {
    const auto [format, parContenu] = FormatDe(nom, octets);
    using Cas = EPasUneImage::Cas;
    // Transparency is kept for an output that keeps it; the window shows it on white.
    const bool alpha = lecture.but == But::Reduction && GardeTransparence(lecture.sortie);
    try {
        return format->ouvrir(octets, plateforme::DecodeOptions{.displayDepth = lecture.profondeur,
                                                                .threads = lecture.fils,
                                                                .alpha = alpha});
    } catch (const plateforme::ENoPixels& refus) {
        throw EPasUneImage(parContenu ? Cas::Coupee : Cas::PasUneImage, format->nom,
                           refus.Message());
    } catch (const plateforme::EInvalidGraphic& refus) {
        const Cas cas = !parContenu         ? Cas::PasUneImage
                        : refus.Truncated() ? Cas::Incomplete
                                            : Cas::Illisible;
        throw EPasUneImage(cas, format->nom, refus.Message());
    } catch (const plateforme::EEndOfData& refus) {
        // A file its name calls a bitmap is one cut short, as bitmaps have always been read; one
        // that merely starts with "BM" (a note, "BMW X3 : …") is no picture.
        if (format->extensions.contains(Extension(nom)))
            throw;
        throw EPasUneImage(Cas::PasUneImage, format->nom, refus.Message());
    }
}

// The bits of a pixel the decoder gives.
int BitsDe(const PictureDecoder& decodeur) {
    return decodeur.HasAlpha() ? 32 : 24;
}

// The stored picture and its turned copy (made in one pass) are both held for a moment.
qint64 OctetsCopie(QSize stockee, const PictureDecoder& decodeur) {
    return decodeur.Orientation() == 1
               ? 0
               : plateforme::PictureBytes(stockee.width(), stockee.height(), BitsDe(decodeur));
}

// What decoding the whole picture holds at its peak: the source's `tenus`, the decoding, and
// the turned copy.
qint64 OctetsEntiers(const PictureDecoder& decodeur, qint64 tenus) {
    return tenus + decodeur.DecodingBytes(1, true) + OctetsCopie(decodeur.Size(), decodeur);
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
    return plateforme::Orient(decodeur.Decode(1, nullptr), decodeur.Orientation(), lecture.fils);
}

// A picture for a preview of at least `cote` on its shorter side, decoded reduced where the
// format can.
QImage LirePourApercu(PictureDecoder& decodeur, qint64 tenus, const Lecture& lecture) {
    const QSize stockee = decodeur.Size();
    const int denominateur = Denominateur(stockee, lecture.cote);
    Reserve(decodeur,
            tenus + decodeur.DecodingBytes(denominateur, true) +
                OctetsCopie(decodeur.DecodedSize(denominateur), decodeur),
            lecture);
    return plateforme::Orient(decodeur.Decode(denominateur, lecture.annuler),
                              decodeur.Orientation(), lecture.fils);
}

// The scale a smooth reduction of a picture shown at `montree` decodes at for `sortie`.
int DenominateurPourLisse(const PictureDecoder& decodeur, QSize montree, const Sortie& sortie) {
    const QSize stockee = decodeur.Size();
    if (stockee.isEmpty())
        return 1;
    // The main window's three widths keep the scale they always had, and so their bytes.
    // Under Remplir the part cut keeps twice its saved size, not the whole picture.
    return DenominateurLisse(
        stockee, plateforme::OrientedSize(TailleEntiere(montree, sortie), decodeur.Orientation()),
        sortie.regle != Regle::Fenetre);
}

// What a reduction for `lecture.sortie` needs, turned as shown: the sampled pixels, or for a
// smooth one the picture decoded reduced. A null picture when the file holds none.
QImage LirePourReduction(PictureDecoder& decodeur, qint64 tenus, QSize montree,
                         const Lecture& lecture, bool* reduite) {
    const QSize stockee = decodeur.Size();
    const int orientation = decodeur.Orientation();
    // What the window would refuse alone is refused here too, for the same reason; what the
    // pictures in flight hold together is the batch's own account, in `reserver`.
    plateforme::CheckPictureBoundsAlone(stockee, OctetsEntiers(decodeur, tenus));
    // An empty file has nothing to reduce (and a JPEG one fails as it decodes).
    const QSize sauvee = stockee.isEmpty() ? QSize() : TailleSauvee(montree, lecture.sortie);
    // A size the format cannot hold is refused before anything is decoded.
    VerifierTaille(sauvee, lecture.sortie);
    // Once read, the picture is held while it is encoded (and for a smooth one filtered into the
    // saved picture first): the reservation is the larger of the reading's peak and that one.
    const qint64 sauveeOctets =
        plateforme::PictureBytes(sauvee.width(), sauvee.height(), BitsDe(decodeur));
    const qint64 encodage = OctetsEncodage(sauvee, lecture.sortie, decodeur.HasAlpha());
    if (lecture.sortie.lisse) {
        // Decoded reduced where the format can, still at least twice the saved size, then
        // turned whole: a small picture, for the job to filter.
        const int denominateur = DenominateurPourLisse(decodeur, montree, lecture.sortie);
        const QSize decodee = decodeur.DecodedSize(denominateur);
        const qint64 lue =
            plateforme::PictureBytes(decodee.width(), decodee.height(), BitsDe(decodeur));
        // Under Remplir the part cut is copied before it is filtered.
        const QSize part =
            Recadrage(plateforme::OrientedSize(decodee, orientation), lecture.sortie).size();
        const qint64 copie =
            lecture.sortie.regle == Regle::Remplir
                ? plateforme::PictureBytes(part.width(), part.height(), BitsDe(decodeur))
                : 0;
        if (lecture.reserver)
            lecture.reserver(std::max(
                tenus + decodeur.DecodingBytes(denominateur, true) + OctetsCopie(decodee, decodeur),
                lue + copie + sauveeOctets +
                    std::max(
                        plateforme::ResampleBytes(part, sauvee, decodeur.HasAlpha(), lecture.fils),
                        encodage)));
        // Upright, in sRGB and whole, the rows are filtered as they are decoded: the same
        // bytes, without the decoded picture.
        if (lecture.filtrer && orientation == 1 && !decodeur.HasAlpha() &&
            decodeur.IccProfile().isEmpty() && part == decodee && !sauvee.isEmpty()) {
            *reduite = true;
            return decodeur.DecodeFiltered(denominateur, sauvee, lecture.fils, lecture.annuler);
        }
        return plateforme::Orient(decodeur.Decode(denominateur, lecture.annuler), orientation,
                                  lecture.fils);
    }
    // Sampled straight from the stored picture, which is never turned whole.
    const plateforme::SampleGrid grille =
        sauvee.isEmpty() ? plateforme::SampleGrid{}
                         : plateforme::OrientedGrid(stockee, orientation, sauvee,
                                                    Recadrage(montree, lecture.sortie));
    // The decoding, the sampled picture and its turned copy (an 8192 output is 200 MB each).
    const QSize echantillons = grille.Size();
    const qint64 echantillonsOctets =
        plateforme::PictureBytes(echantillons.width(), echantillons.height(), BitsDe(decodeur));
    if (lecture.reserver)
        lecture.reserver(std::max(tenus + decodeur.DecodingBytes(1, false) + echantillonsOctets +
                                      OctetsCopie(echantillons, decodeur),
                                  echantillonsOctets + encodage));
    return plateforme::Orient(decodeur.DecodeSampled(grille), orientation, lecture.fils);
}

// `tenus`: the bytes the source holds meanwhile (a window of the file, or the data).
ImageLue Lire(const QString& nom, const ByteSource& octets, qint64 tenus, const Lecture& lecture) {
    const std::unique_ptr<PictureDecoder> decodeur = Ouvre(nom, octets, lecture);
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
        lue.image = LirePourReduction(*decodeur, tenus, lue.taille, lecture, &lue.reduite);
        break;
    }
    lue.incomplet = decodeur->Incomplete();
    lue.animee = decodeur->Animated();
    lue.exif = decodeur->Exif();
    // Only everything kept carries the packet, and a PNG file's is looked for past its pixels.
    if (lecture.sortie.metadonnees == Metadonnees::Toutes)
        lue.xmp = decodeur->Xmp();
    // In true colours: the saved file carries no profile, so its pixels must be sRGB's. Each
    // pixel is converted on its own, so that converting the batch's few pixels gives the
    // window's bytes.
    lue.image = plateforme::ToSrgb(std::move(lue.image), decodeur->IccProfile());
    return lue;
}

} // namespace

QString EPasUneImage::Explication() const {
    switch (cas_) {
    case Cas::Incomplete:
        return QStringLiteral("l'image %1 est incomplète, le fichier s'arrête avant la fin de son "
                              "en-tête")
            .arg(format_);
    case Cas::Coupee:
        return QStringLiteral("l'image %1 est incomplète, le fichier s'arrête avant ses premiers "
                              "pixels")
            .arg(format_);
    case Cas::Illisible:
        return QStringLiteral("c'est une image %1, mais son en-tête ne peut pas être lu (%2)")
            .arg(format_, Message());
    case Cas::PasUneImage:
        break;
    }
    return QStringLiteral("ce fichier n'est pas une image");
}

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

bool ExtensionDImage(const QString& extension) {
    return std::any_of(Formats().begin(), Formats().end(),
                       [&](const Format& format) { return format.extensions.contains(extension); });
}

const Format& FormatDuFichier(const QString& chemin) {
    const plateforme::FileReader fichier(chemin);
    return *FormatDe(chemin, ByteSource(fichier)).first;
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
            decodeur = Ouvre(chemin, ByteSource(fichier), lecture);
        } catch (const EPasUneImage&) {
            entete.refus = RefusIllisible();
            return entete;
        }
        if (decodeur->Size().isEmpty()) {
            entete.refus = RefusIllisible();
            return entete;
        }
        entete.taille = plateforme::OrientedSize(decodeur->Size(), decodeur->Orientation());
        entete.origine = FormatDe(chemin, ByteSource(fichier)).first->origine;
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
