#include "coeur/Lecture.h"

#include "plateforme/BmpReader.h"
#include "plateforme/ColourProfile.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/GifReader.h"
#include "plateforme/HeifReader.h"
#include "plateforme/JPEGImage.h"
#include "plateforme/Memory.h"
#include "plateforme/Orientation.h"
#include "plateforme/PngReader.h"
#include "plateforme/Resample.h"
#include "plateforme/TiffReader.h"
#include "plateforme/WebpReader.h"

#include <QByteArrayView>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <memory>

namespace travail {

namespace {

using plateforme::ByteSource;
using plateforme::PictureDecoder;

// The table of formats: how a file is recognised, and how its header is opened (which reads
// and checks it); the decoder then answers size and memory before decoding whole, reduced for a
// preview, or sampled for a reduction. A new format is a new row.
struct Format {
    // Lower-cased, with their dot.
    std::array<const char*, 3> extensions;
    // Whether a file's first bytes (kDebut of them, fewer for a shorter file) are of this
    // format: asked only when the extension names no row.
    bool (*reconnait)(QByteArrayView debut);
    std::unique_ptr<PictureDecoder> (*ouvrir)(const ByteSource& octets);
};

template <class Decodeur> std::unique_ptr<PictureDecoder> Ouvrir(const ByteSource& octets) {
    return std::make_unique<Decodeur>(octets);
}

constexpr qint64 kDebut = 64;
// The JPEG row, taken for a name and a content no row claims.
constexpr size_t kRangJpeg = 1;

// An ISO base media file (HEIF, AVIF) whose file-type box names one of the brands libheif reads.
bool ReconnaitHeif(QByteArrayView debut) {
    if (debut.size() < 16 || debut.sliced(4, 4) != "ftyp")
        return false;
    const quint32 boite = qFromBigEndian<quint32>(debut.data());
    const qsizetype fin = std::min<qsizetype>(debut.size(), boite);
    for (qsizetype at = 8; at + 4 <= fin; at += at == 8 ? 8 : 4) {
        const QByteArrayView marque = debut.sliced(at, 4);
        for (const char* connue :
             {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"})
            if (marque == connue)
                return true;
    }
    return false;
}

const std::array<Format, 7> kFormats{{
    {{".bmp", nullptr, nullptr},
     [](QByteArrayView debut) { return debut.startsWith("BM"); },
     Ouvrir<plateforme::BitmapDecoder>},
    {{".jpg", ".jpeg", nullptr},
     [](QByteArrayView debut) { return debut.startsWith("\xFF\xD8\xFF"); },
     [](const ByteSource& octets) -> std::unique_ptr<PictureDecoder> {
         return std::make_unique<plateforme::JpegDecoder>(octets,
                                                          plateforme::TJPEGImage::DisplayDepth());
     }},
    {{".png", nullptr, nullptr},
     [](QByteArrayView debut) { return debut.startsWith("\x89PNG\r\n\x1A\n"); },
     Ouvrir<plateforme::PngDecoder>},
    {{".webp", nullptr, nullptr},
     [](QByteArrayView debut) {
         return debut.size() >= 12 && debut.startsWith("RIFF") && debut.sliced(8, 4) == "WEBP";
     },
     Ouvrir<plateforme::WebpDecoder>},
    {{".tif", ".tiff", nullptr},
     [](QByteArrayView debut) {
         return debut.startsWith(QByteArrayView("II*\0", 4)) ||
                debut.startsWith(QByteArrayView("MM\0*", 4)) ||
                debut.startsWith(QByteArrayView("II+\0", 4)) ||
                debut.startsWith(QByteArrayView("MM\0+", 4));
     },
     Ouvrir<plateforme::TiffDecoder>},
    {{".gif", nullptr, nullptr},
     [](QByteArrayView debut) { return debut.startsWith("GIF87a") || debut.startsWith("GIF89a"); },
     Ouvrir<plateforme::GifDecoder>},
    {{".heic", ".heif", ".avif"}, ReconnaitHeif, Ouvrir<plateforme::HeifDecoder>},
}};

// The row for a file: the one its extension names; for any other name, the one its first
// bytes match; failing that, JPEG, as files of unknown names have always been read.
const Format& FormatDe(const QString& nom, const ByteSource& octets) {
    const QString extension = Extension(nom);
    for (const Format& format : kFormats)
        for (const char* e : format.extensions)
            if (e != nullptr && extension == QLatin1String(e))
                return format;
    ByteSource source = octets.Again();
    const qint64 longueur = std::min(source.Size(), kDebut);
    const QByteArrayView debut(source.At(0, longueur), longueur);
    for (const Format& format : kFormats)
        if (format.reconnait(debut))
            return format;
    return kFormats[kRangJpeg];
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
std::unique_ptr<PictureDecoder> Ouvre(const QString& nom, const ByteSource& octets) {
    try {
        return FormatDe(nom, octets).ouvrir(octets);
    } catch (const plateforme::EInvalidGraphic&) {
        return nullptr;
    }
}

// The stored picture turned whole is held twice for a moment.
qint64 OctetsCopie(QSize stockee, int orientation) {
    return orientation == 1 ? 0 : plateforme::PictureBytes(stockee.width(), stockee.height(), 24);
}

// What decoding the whole picture holds at its peak: the source's `tenus`, the decoding, and
// the turned copy.
qint64 OctetsEntiers(const PictureDecoder& decodeur, qint64 tenus) {
    return tenus + decodeur.DecodingBytes(1, true) +
           OctetsCopie(decodeur.Size(), decodeur.Orientation());
}

// `tenus`: the bytes the source holds meanwhile (a window of the file, or the data).
std::optional<ImageLue> Lire(const QString& nom, const ByteSource& octets, qint64 tenus,
                             const Lecture& lecture) {
    const std::unique_ptr<PictureDecoder> decodeur = Ouvre(nom, octets);
    if (!decodeur)
        return std::nullopt;
    // The picture is shown, previewed and reduced as every viewer shows it: turned and mirrored
    // as its file asks, once, before anything else sees it.
    const QSize stockee = decodeur->Size();
    const int orientation = decodeur->Orientation();
    ImageLue lue;
    lue.taille = plateforme::OrientedSize(stockee, orientation);
    if (lecture.taille)
        lecture.taille(lue.taille);
    const qint64 copie = OctetsCopie(stockee, orientation);
    switch (lecture.but) {
    case But::Fenetre:
        plateforme::CheckPictureBounds(stockee, OctetsEntiers(*decodeur, tenus));
        lue.image = plateforme::Orient(decodeur->Decode(1, nullptr), orientation);
        break;
    case But::Apercu: {
        const int denominateur = Denominateur(stockee, lecture.cote);
        plateforme::CheckPictureBounds(
            stockee, tenus + decodeur->DecodingBytes(denominateur, true) + copie / denominateur);
        lue.image =
            plateforme::Orient(decodeur->Decode(denominateur, lecture.annuler), orientation);
        break;
    }
    case But::Reduction: {
        // What the window would refuse alone is refused here too, for the same reason; what
        // the pictures in flight hold together is the batch's own account, in `reserver`.
        plateforme::CheckPictureBoundsAlone(stockee, OctetsEntiers(*decodeur, tenus));
        // An empty file has nothing to reduce (and a JPEG one fails as it decodes).
        const QSize sauvee = stockee.isEmpty() ? QSize() : TailleSauvee(lue.taille, lecture.sortie);
        if (lecture.sortie.lisse) {
            // Decoded reduced where the format can, still at least twice the saved size, then
            // turned whole: a small picture, for the job to filter.
            const int denominateur =
                sauvee.isEmpty()
                    ? 1
                    : DenominateurLisse(stockee, plateforme::OrientedSize(sauvee, orientation));
            const QSize decodee = decodeur->DecodedSize(denominateur);
            if (lecture.montreeTenue && decodee == stockee) {
                lue.commeMontree = true;
                return lue;
            }
            if (lecture.reserver)
                lecture.reserver(tenus + decodeur->DecodingBytes(denominateur, true) +
                                 copie / (denominateur * denominateur) +
                                 plateforme::ResampleBytes(decodee, sauvee));
            lue.image =
                plateforme::Orient(decodeur->Decode(denominateur, lecture.annuler), orientation);
        } else {
            if (lecture.reserver)
                lecture.reserver(tenus + decodeur->DecodingBytes(1, false));
            // Sampled straight from the stored picture, which is never turned whole.
            const plateforme::SampleGrid grille =
                sauvee.isEmpty() ? plateforme::SampleGrid{}
                                 : plateforme::OrientedGrid(stockee, orientation, sauvee);
            lue.image = plateforme::Orient(decodeur->DecodeSampled(grille), orientation);
        }
        if (lue.image.isNull())
            return std::nullopt;
        break;
    }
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

std::optional<ImageLue> LireImage(const QString& chemin, const Lecture& lecture) {
    const plateforme::FileReader fichier(chemin);
    return Lire(chemin, ByteSource(fichier), std::min(fichier.Size(), plateforme::kFileWindowBytes),
                lecture);
}

std::optional<ImageLue> LireDonnees(const QString& nom, const QByteArray& donnees,
                                    const Lecture& lecture) {
    return Lire(nom, ByteSource(donnees), donnees.size(), lecture);
}

Entete LireEntete(const QString& chemin) {
    Entete entete;
    try {
        const plateforme::FileReader fichier(chemin);
        if (fichier.Size() == 0) {
            entete.refus = QStringLiteral("fichier vide");
            return entete;
        }
        const std::unique_ptr<PictureDecoder> decodeur = Ouvre(chemin, ByteSource(fichier));
        if (!decodeur || decodeur->Size().isEmpty()) {
            entete.refus = QStringLiteral("ce n'est pas une image lisible");
            return entete;
        }
        entete.taille = plateforme::OrientedSize(decodeur->Size(), decodeur->Orientation());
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
