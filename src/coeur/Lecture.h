#pragma once

#include "coeur/Sortie.h"
#include "plateforme/formats/Readers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Threads.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

// The one reader of picture files: every route (the window's load, the dialogs' preview, the
// About banner, the batch, the headless batch, the job driver, the tests, the fuzz targets, the
// benchmarks) reads through it. It alone picks the format from its table, reads the header once,
// judges the bounds once from it, decodes, and tells a file that is not a picture of its kind
// from one that cannot be read.
namespace travail {

// A row of the table of formats: all the program knows of a format. The open dialog's filter,
// the launcher's MIME types and the package's description are checked against the table.
struct Format {
    // As the program names it to the user ("JPEG", "PNG"…).
    QString nom;
    // Lower-cased, with their dot.
    QStringList extensions;
    // As the launcher lists them.
    QStringList types;
    // Whether a file's first bytes (plateforme::kSignatureBytes of them) are of this format.
    bool (*reconnait)(QByteArrayView debut);
    // Opens the file's decoder, its header read.
    plateforme::DecoderOpener ouvrir;
    // What FormatSortie::Origine writes a file of this format as: its own format where the
    // program writes it, else the nearest one everybody opens.
    FormatSortie origine;
    // Read as this format when neither the content nor the name names one.
    bool parDefaut = false;
};

// The table, in the order the dialog's "Autres images" entry and the launcher list them.
const std::vector<Format>& Formats();

// What the caller wants of the file.
enum class But {
    Fenetre, // the whole picture, as the window shows it
    Apercu,  // a picture for a preview, decoded reduced where the format can
    // Only the pixels that the reduction for `sortie` samples; for a smooth one, the picture
    // decoded reduced where the format can (1/2, 1/4, 1/8), keeping at least twice the saved
    // size on both sides (beyond the main window's widths, 1/2 as soon as it keeps the saved
    // size), for the job to filter.
    Reduction,
};

struct Lecture {
    But but = But::Fenetre;
    // Apercu: the side the preview fills; the picture is decoded no smaller than that.
    int cote = 0;
    // Reduction: the output asked for, its format resolved (never FormatSortie::Origine). A
    // format that keeps transparency reads a picture with some in 8-bit RGBA (straight alpha),
    // every other reading on white.
    Sortie sortie;
    // The display's bits per pixel, as seen at start-up: at 8 or fewer a JPEG file is read in 236
    // colours, as the window shows it. Routes without a display read at 24.
    int profondeur = 24;
    // Told the bytes the decoding will hold at its peak, the source's window and the pictures
    // made on the way included, before it starts (the batch's reduction may wait there); for a
    // Reduction, the most that the file holds until its output is made, its filtering and
    // encoding (a weight search's files too) included.
    std::function<void(qint64)> reserver;
    // Told the picture's size as soon as its header is read, before the bounds are judged.
    std::function<void(QSize)> taille;
    // Apercu and a smooth Reduction: setting it abandons the decoding (EAbandoned).
    const std::atomic<bool>* annuler = nullptr;
    // The threads the decoding and a smooth reduction's filter may take: every core for a
    // picture alone, the batch's share for each of its files.
    int fils = plateforme::Cores();
    // A smooth Reduction filtered to its saved size as it is read, where that gives the same
    // bytes (a picture stored upright, in sRGB, not cut): ImageLue::reduite says when it was.
    bool filtrer = false;
};

struct ImageLue {
    // The whole picture, the preview or the reduced picture; null for an empty bitmap file.
    QImage image;
    // The picture's full size, as its header gives it.
    QSize taille;
    // The file ended before the picture did: the rest is filled as the window shows it.
    bool incomplet = false;
    // The file is an animation, of which only the first frame was read.
    bool animee = false;
    // `image` is already the smooth reduction at its saved size (Lecture::filtrer).
    bool reduite = false;
    // The file's EXIF block as its reader gives it (plateforme::PictureDecoder::Exif), empty for
    // none.
    QByteArray exif;
    // Its XMP packet likewise (plateforme::PictureDecoder::Xmp), read only when the reading's
    // output keeps everything (Metadonnees::Toutes).
    QByteArray xmp;
};

// A file that is not a picture of the kind its first bytes or its name say: its reader refused
// its signature or its header. Message() is the reader's own French words ("Image PNG
// incorrecte", "Erreur JPEG #53"). The load command passes over it in silence; from outside,
// Explication() tells the user which case it is.
class EPasUneImage : public plateforme::Exception {
public:
    enum class Cas {
        PasUneImage, // nothing in its first bytes is a picture's
        Incomplete,  // a picture whose file ends inside its header
        Coupee,      // a picture whose file ends before its first pixels, its header whole
        Illisible,   // a picture of a known format whose header cannot be read
    };
    EPasUneImage(Cas cas, const QString& format, const QString& message)
        : Exception(message), cas_(cas), format_(format) {}
    Cas Quoi() const { return cas_; }
    // The format the file was read as (Format::nom).
    const QString& Format() const { return format_; }
    // In French, for a box that names the file: "ce fichier n'est pas une image", …
    QString Explication() const;

private:
    Cas cas_;
    QString format_;
};

// The extension as the load command sees it: from the last "." after the last path separator
// ("/", "\" or ":"), lower-cased in ASCII; empty when there is none.
QString Extension(const QString& chemin);

// Whether `extension` (as Extension gives it) is one of a row of the table of formats.
bool ExtensionDImage(const QString& extension);

// The row a file is read as (its first bytes, else its name, else JPEG), as LireImage picks it.
// The file's errors are raised.
const Format& FormatDuFichier(const QString& chemin);

// Reads a picture file for `lecture`, its format the one its first bytes show (whatever its
// name), else the one its extension names, else JPEG. EPasUneImage when the file is not a
// picture of its kind (its signature or header refused); past the bounds (pixels, and for the
// window and the preview the memory budget beside the pictures held) EPictureTooLarge; other
// errors (the file cannot be opened or read, its data cannot be decoded) are raised as they
// come. The picture is null for an empty bitmap file, which holds none.
ImageLue LireImage(const QString& chemin, const Lecture& lecture = {});

// The same for a file's bytes already in memory, named `nom` for the extension rule.
ImageLue LireDonnees(const QString& nom, const QByteArray& donnees, const Lecture& lecture = {});

// The batch's refusals that are no error of their own, in French.
inline QString RefusVide() {
    return QStringLiteral("fichier vide");
}
inline QString RefusIllisible() {
    return QStringLiteral("ce n'est pas une image lisible");
}

// What a file's header says, read alone (no pixel decoded): the picture's size as shown, or in
// French why the batch would refuse it (RefusVide, RefusIllisible, past the bounds of a picture
// alone, a file that cannot be opened).
struct Entete {
    QSize taille;
    QString refus;
    // For a smooth Reduction: the format decodes no smaller for it, so that its reading would be
    // the window's own whole picture.
    bool lisseEntiere = false;
    // What FormatSortie::Origine writes the file as (its row's Format::origine).
    FormatSortie origine = FormatSortie::Jpeg;
};
Entete LireEntete(const QString& chemin, const Lecture& lecture = {});

} // namespace travail
