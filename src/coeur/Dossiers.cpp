#include "coeur/Dossiers.h"

#include "coeur/Lecture.h"
#include "coeur/Noms.h"
#include "coeur/Sortie.h"
#include "plateforme/formats/Readers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Folder.h"

#include <algorithm>
#include <exception>

namespace lot {

namespace {

// A file with no extension, told by its first bytes.
bool ContenuDImage(const QString& chemin) {
    try {
        const plateforme::FileReader fichier(chemin);
        const QByteArray debut = fichier.Read(0, plateforme::kSignatureBytes);
        for (const travail::Format& format : travail::Formats())
            if (format.reconnait(debut))
                return true;
    } catch (...) {
        // Unreadable: not taken, as any other file that is no picture.
    }
    return false;
}

QString Dans(const QString& dossier, const QString& nom) {
    return dossier.endsWith(u'/') ? dossier + nom : dossier + u'/' + nom;
}

void Parcourir(const QString& dossier, bool recursif, Contenu& contenu) {
    std::vector<plateforme::FolderEntry> entrees;
    try {
        entrees = plateforme::ListFolder(dossier);
    } catch (...) {
        Resultat refus;
        refus.source = dossier;
        refus.raison = plateforme::MessageOf(std::current_exception());
        contenu.refus << refus;
        return;
    }
    std::sort(entrees.begin(), entrees.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    QStringList noms;
    for (const plateforme::FolderEntry& entree : entrees)
        noms << entree.name;
    QStringList sousDossiers;
    for (const plateforme::FolderEntry& entree : entrees) {
        if (entree.name.startsWith(u'.'))
            continue;
        const QString chemin = Dans(dossier, entree.name);
        if (entree.kind == plateforme::FolderEntry::Kind::Folder) {
            sousDossiers << chemin;
            continue;
        }
        if (entree.kind != plateforme::FolderEntry::Kind::File ||
            EstUneReduction(entree.name, noms))
            continue;
        // A name ending in a bare dot ("photo.") has no extension either.
        const QString extension = travail::Extension(entree.name);
        if (extension.size() <= 1 ? ContenuDImage(chemin) : travail::ExtensionDImage(extension))
            contenu.fichiers << chemin;
    }
    if (recursif)
        for (const QString& sousDossier : sousDossiers)
            Parcourir(sousDossier, recursif, contenu);
}

} // namespace

Contenu Developper(const QStringList& chemins, bool recursif) {
    Contenu contenu;
    for (const QString& chemin : chemins) {
        if (plateforme::IsFolder(chemin))
            Parcourir(chemin, recursif, contenu);
        else
            contenu.fichiers << chemin;
    }
    return contenu;
}

} // namespace lot
