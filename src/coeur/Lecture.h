#pragma once

#include "coeur/Sortie.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// The one reader of picture files: every route (the window's load, the dialogs' preview, the
// batch, the headless batch, the job driver, the fuzz targets) reads through it. It alone picks
// the format, reads the header once, judges the bounds once from it, decodes, and tells a file
// that is not a picture of its kind from one that cannot be read.
namespace travail {

// What the caller wants of the file.
enum class But {
    Fenetre, // the whole picture, as the window shows it
    Apercu,  // a picture for a preview, decoded reduced where the format can
    // Only the pixels that the reduction for `sortie` samples; for a smooth one, the picture
    // decoded reduced where the format can (1/2, 1/4, 1/8), keeping at least twice the saved
    // size on both sides, for the job to filter.
    Reduction,
};

struct Lecture {
    But but = But::Fenetre;
    // Apercu: the side the preview fills; the picture is decoded no smaller than that.
    int cote = 0;
    // Reduction: the output asked for.
    Sortie sortie;
    // Reduction: told the bytes the decoding will hold, before it starts (it may wait there).
    std::function<void(qint64)> reserver;
    // Told the picture's size as soon as its header is read, before the bounds are judged.
    std::function<void(QSize)> taille;
    // Apercu and a smooth Reduction: setting it abandons the decoding (EAbandoned).
    const std::atomic<bool>* annuler = nullptr;
    // A smooth Reduction for a picture the caller shows whole as LireImage read it for the
    // window: where the format would decode it whole anyway, nothing is decoded, and ImageLue
    // says that the shown picture is that very reading.
    bool montreeTenue = false;
};

struct ImageLue {
    // The whole picture, the preview or the reduced picture; null for an empty bitmap file.
    QImage image;
    // The picture's full size, as its header gives it.
    QSize taille;
    // The file ended before the picture did: the rest is filled as the window shows it.
    bool incomplet = false;
    // Lecture::montreeTenue: the reading would be the window's whole picture; `image` is null.
    bool commeMontree = false;
};

// The extension as the load command sees it: from the last "." after the last path separator
// ("/", "\" or ":"), lower-cased in ASCII; empty when there is none.
QString Extension(const QString& chemin);

// Reads a picture file for `lecture`, its format the one its extension names (whatever the
// content), else the one its first bytes show, else JPEG. Nothing
// when the file is not a picture of its kind (an invalid-picture error in its signature or
// header), and, for a reduction, when it holds no picture. Past the bounds (pixels, and for the
// window and the preview the memory budget beside the pictures held) EPictureTooLarge; other
// errors (the file cannot be opened or read, its data cannot be decoded) are raised.
std::optional<ImageLue> LireImage(const QString& chemin, const Lecture& lecture = {});

// The same for a file's bytes already in memory, named `nom` for the extension rule.
std::optional<ImageLue> LireDonnees(const QString& nom, const QByteArray& donnees,
                                    const Lecture& lecture = {});

// What a file's header says, read alone (no pixel decoded): the picture's size as shown, or in
// French why the batch would refuse it (not a picture of its kind, an empty file, past the
// bounds of a picture alone, a file that cannot be opened).
struct Entete {
    QSize taille;
    QString refus;
};
Entete LireEntete(const QString& chemin);

} // namespace travail
