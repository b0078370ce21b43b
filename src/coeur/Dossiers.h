#pragma once

#include "coeur/Lot.h"

#include <QList>
#include <QString>
#include <QStringList>

// Folders given to the batch: the pictures they hold, without what an earlier run made of them.
namespace lot {

// What a list of files and folders comes to.
struct Contenu {
    // The files as given, each folder replaced by its pictures in name order (with those of its
    // subfolders after them, folder by folder, when recursive).
    QStringList fichiers;
    // The folders that could not be read, each refused with its reason.
    QList<Resultat> refus;
};

// Which entries of a folder are pictures: a file whose extension is one of the table of formats'
// (whatever it holds: a damaged one is refused with its reason), or that has no extension (or
// ends in a bare dot, "photo.") and whose first bytes a row recognises. A file with another
// extension (a sidecar, a video, a backup "photo.jpg_original", a temporary file left by an
// interrupted run) is not, nor a hidden one, nor a file an earlier run wrote (EstUneReduction).
Contenu Developper(const QStringList& chemins, bool recursif);

} // namespace lot
