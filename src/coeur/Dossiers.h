#pragma once

#include "coeur/Lot.h"

#include <QHash>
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
    // The files given by name that are outputs of another file of the list, each left with
    // Resultat::laissee saying whose ("réduction de photo.jpg").
    QList<Resultat> laissees;
    // The folder of each file found below a folder given, relative to it ("jour1", "a/b"), so
    // that an output folder can keep the tree; the files given or found directly inside have
    // none.
    QHash<QString, QString> sousDossiers;
};

// Which entries of a folder are pictures: a file whose extension is one of the table of formats'
// (whatever it holds: a damaged one is refused with its reason), or that has no extension (or
// ends in a bare dot, "photo.") and whose first bytes a row recognises. A file with another
// extension (a sidecar, a video, a backup "photo.jpg_original", a temporary file left by an
// interrupted run) is not, nor a hidden one. A file an earlier run wrote from a file of the list
// (its Fiche names it) is passed over, and told when it was given by name; any other file is a
// photo, whatever its name. Where the file system keeps no notes, a folder's entry is passed over
// by its name (EstUneReduction).
Contenu Developper(const QStringList& chemins, bool recursif);

} // namespace lot
