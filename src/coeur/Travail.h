#pragma once

#include "coeur/Lecture.h"
#include "coeur/Sortie.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Threads.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// The picture job, with no window: the reduction for saving and the file it gives, in the format
// the request names. The main window, the batch, the job driver, the benchmark and the fuzz
// targets all go through here, so the same picture for the same output always gives the same
// bytes.
namespace travail {

// A saved file's bytes, and the size of the picture they hold.
struct Sauvegarde {
    QByteArray octets;
    QSize taille;
    // Made from a file that ended before its picture did (SauvegardeDuFichier).
    bool incomplet = false;
    // Made from the first frame of an animation (SauvegardeDuFichier).
    bool animee = false;
    // The quality it was encoded at: the one asked for, or the one a weight bound chose; 0 for
    // a lossless format, which has none.
    int qualite = kQualiteSauvegarde;
    // Heavier than the weight asked for even at the lowest quality (then encoded at that).
    bool tropLourde = false;
    // The original's EXIF could not be read: the file goes without it.
    bool metadonneesIllisibles = false;
};

// The picture reduced to its saved size for `sortie` (TailleSauvee): nearest neighbour, in its
// own pixel format (1-bit pictures come back 8-bit indexed), or smoothly, in 24-bit colour.
// plateforme::ESideTooLong when that size cannot be saved in the format asked for.
QImage Redimensionne(const QImage& image, const Sortie& sortie);

// The same to a given size (a picture decoded reduced keeps the size rule of its full size), the
// smooth filter on `fils` threads (the same pixels on any number).
QImage ReduitA(const QImage& image, QSize taille, const Sortie& sortie,
               int fils = plateforme::Cores());

// The saved file of a picture already at its saved size: encoded at the quality `sortie` asks
// for; under a weight bound, at the highest quality not above it whose file fits, found by
// encoding in memory (the lowest quality when none fits). `exif` and `xmp`, the block and the
// packet the file carries (ExifSortie, XmpSortie), count in its weight. The encoder may take
// `fils` threads where its library divides its work.
Sauvegarde Encode(const QImage& reduite, const Sortie& sortie, const QByteArray& exif = {},
                  const QByteArray& xmp = {}, int fils = plateforme::Cores());

// Encode's choice of quality alone, over `encoder` (the file at a quality): the file at
// `sortie.qualite`, or under `sortie.poidsKo` the highest quality not above it whose file fits,
// even where a file's weight dips as its quality grows; `avecPerte` false for a format that has no
// quality. `taille` is the picture's.
Sauvegarde ChoisirQualite(const std::function<QByteArray(int qualite)>& encoder, QSize taille,
                          const Sortie& sortie, bool avecPerte);

// The EXIF block a picture saved at `sauvee` carries for `sortie`, from the original's `exif`
// (ImageLue::exif): none for Metadonnees::Aucune; `illisible`, when given, is set when the
// original's block cannot be read.
QByteArray ExifSortie(const QByteArray& exif, const Sortie& sortie, QSize sauvee, bool* illisible);

// The XMP packet a picture saved at `sauvee` carries for `sortie`, from the original's `xmp`
// (ImageLue::xmp): only for Metadonnees::Toutes; `illisible`, when given, is set (never cleared)
// when the original's packet cannot be read.
QByteArray XmpSortie(const QByteArray& xmp, const Sortie& sortie, QSize sauvee, bool* illisible);

// The saved file's bytes: the picture reduced for `sortie` and encoded. Every picture file the
// program writes comes from here, or from SauvegardeDuFichier, which gives the same bytes.
Sauvegarde SauvegardeDe(const QImage& image, const Sortie& sortie);

// SauvegardeDe the picture in a file, read by the one reader for a reduction (only the pixels
// it samples) at the display depth `profondeur`, or nothing when the file is not a picture of its
// kind (EPasUneImage when it is one cut short); `taille` receives the picture's size.
// FormatSortie::Origine is resolved for the file (PourLeFichier). Before decoding, `reserver`
// (when given) is told about how many bytes the work will hold. Other errors are raised. The
// decoding, the filter and the encoding take up to `fils` threads.
std::optional<Sauvegarde> SauvegardeDuFichier(const QString& chemin, const Sortie& sortie,
                                              QSize* taille,
                                              const std::function<void(qint64)>& reserver = {},
                                              int profondeur = 24, int fils = plateforme::Cores());

// The smooth save of a picture shown as its file holds it, made from the file as
// SauvegardeDuFichier makes it, so that the window writes the batch's bytes. The file is read for
// it ahead, on a thread of its own, from the moment the picture is loaded or the output changes:
// the save itself then only filters and encodes a small picture.
class LissageFenetre {
public:
    // For `chemin`, which the window is about to read and show whole at the display depth
    // `profondeur`.
    LissageFenetre(const QString& chemin, const Sortie& sortie, int profondeur);
    // Abandons the reading under way.
    ~LissageFenetre();
    LissageFenetre(const LissageFenetre&) = delete;
    LissageFenetre& operator=(const LissageFenetre&) = delete;

    // The output in force: when it asks for a smooth reduction that was not read ahead, the
    // reading for it starts (the former one is abandoned).
    void Preparer(const Sortie& sortie);

    // The smooth save's bytes for `montree`, the picture shown from the file: from the reading
    // ahead for `sortie` (waiting for its end), else read now (as when the reading ahead failed,
    // or would have held more than 128 MiB beside the window's). Nothing when the file cannot be
    // read, or is no longer the one the window read (another device, inode, size or time of
    // modification: an editor, a sync client or a camera import changed it): the shown picture
    // is then what there is.
    std::optional<QByteArray> Octets(const QImage& montree, const Sortie& sortie);

private:
    // A reading for a smooth save: the picture decoded reduced, or, where the format decodes
    // only whole, word that it would be the shown picture itself.
    struct Lisse {
        QSize taille;
        std::optional<ImageLue> lue;
    };
    // Nothing when the file cannot be read. `annuler` is given for a reading ahead, which it
    // abandons, and which gives up past 128 MiB.
    std::optional<Lisse> Lire(const Sortie& sortie, const std::atomic<bool>* annuler) const;
    void Abandonner();

    const QString chemin_;
    const int profondeur_;
    // The file as the window read it.
    const std::optional<plateforme::FileStamp> empreinte_;
    // The output read ahead for; none before the first smooth one, or when no thread was had.
    std::optional<Sortie> preparee_;
    std::thread fil_;
    std::atomic<bool> annuler_{false};
    // Written by fil_, read once it is joined.
    std::optional<Lisse> lue_;
};

// The save command's writing: SauvegardeDe to `chemin`, unless the name is taken (false, writing
// nothing). A smooth reduction
// comes from `lissage`, when given, for a picture shown as its file holds it.
bool EcrireImage(const QImage& image, const QString& chemin, const Sortie& sortie,
                 LissageFenetre* lissage = nullptr);

} // namespace travail
