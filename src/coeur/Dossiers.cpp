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
#include <map>
#include <vector>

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

// A file of the list before the outputs are passed over.
struct Trouve {
    QString chemin;
    QString sousDossier; // relative to the folder given
    bool donne;          // named, not found in a folder
    bool parNom;         // a folder's entry that EstUneReduction knows by its name
};

void Parcourir(const QString& dossier, const QString& relatif, bool recursif, Contenu& contenu,
               std::vector<Trouve>& trouves) {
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
    const QSet<QString> tiges = TigesDImages(noms);
    QList<QString> sousDossiers;
    for (const plateforme::FolderEntry& entree : entrees) {
        if (entree.name.startsWith(u'.'))
            continue;
        const QString chemin = Dans(dossier, entree.name);
        if (entree.kind == plateforme::FolderEntry::Kind::Folder) {
            sousDossiers << entree.name;
            continue;
        }
        if (entree.kind != plateforme::FolderEntry::Kind::File)
            continue;
        // A name ending in a bare dot ("photo.") has no extension either.
        const QString extension = travail::Extension(entree.name);
        if (extension.size() <= 1 ? ContenuDImage(chemin) : travail::ExtensionDImage(extension))
            trouves.push_back({chemin, relatif, false, EstUneReduction(entree.name, tiges)});
    }
    if (recursif)
        for (const QString& nom : sousDossiers)
            Parcourir(Dans(dossier, nom), relatif.isEmpty() ? nom : relatif + u'/' + nom, recursif,
                      contenu, trouves);
}

} // namespace

Contenu Developper(const QStringList& chemins, bool recursif) {
    Contenu contenu;
    std::vector<Trouve> trouves;
    for (const QString& chemin : chemins) {
        if (plateforme::IsFolder(chemin))
            Parcourir(chemin, QString(), recursif, contenu, trouves);
        else
            trouves.push_back({chemin, QString(), true, false});
    }
    // Each file of the list by what it is, so that an output is known by its original's
    // identity, whichever name or folder either has.
    std::map<std::pair<quint64, quint64>, QString> originaux;
    for (const Trouve& trouve : trouves)
        if (const auto identite = plateforme::FileIdentity(trouve.chemin))
            originaux.try_emplace(*identite, trouve.chemin);
    for (const Trouve& trouve : trouves) {
        const FicheDe lue = FicheDuFichier(trouve.chemin);
        if (!trouve.sousDossier.isEmpty())
            contenu.sousDossiers.insert(trouve.chemin, trouve.sousDossier);
        if (lue.etat == plateforme::ReadNote::State::Unsupported) {
            if (!trouve.parNom)
                contenu.fichiers << trouve.chemin;
            continue;
        }
        const auto original =
            lue.fiche ? originaux.find({lue.fiche->origine.device, lue.fiche->origine.inode})
                      : originaux.end();
        if (original == originaux.end() ||
            plateforme::FileIdentity(trouve.chemin) == original->first) {
            contenu.fichiers << trouve.chemin;
            continue;
        }
        if (trouve.donne) {
            Resultat laissee;
            laissee.source = trouve.chemin;
            laissee.laissee = QStringLiteral("réduction de %1").arg(original->second);
            contenu.laissees << laissee;
        }
    }
    return contenu;
}

} // namespace lot
