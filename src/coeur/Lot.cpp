#include "coeur/Lot.h"

#include "coeur/Ecriture.h"
#include "coeur/Lecture.h"
#include "coeur/Noms.h"
#include "coeur/Travail.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Folder.h"
#include "plateforme/io/Memory.h"
#include "plateforme/io/Threads.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace lot {

namespace {

// Past this many taken names something is wrong with the folder; the file is refused.
constexpr int kRangMaximal = 9999;

// Lets a file start only when what it will hold fits beside the files under way; a file that
// needs more than the whole budget waits until it can run alone.
class Budget {
public:
    explicit Budget(qint64 total) : libre_(total), total_(total) {}

    qint64 Prendre(qint64 octets) {
        octets = std::clamp<qint64>(octets, 0, total_);
        std::unique_lock verrou(mutex_);
        change_.wait(verrou, [&] { return octets <= libre_; });
        libre_ -= octets;
        return octets;
    }
    void Rendre(qint64 octets) {
        {
            const std::lock_guard verrou(mutex_);
            libre_ += octets;
        }
        change_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable change_;
    qint64 libre_;
    const qint64 total_;
};

// Files that would take the same names are given them in the order of the request, whichever is
// reduced first: each waits, before looking at the names an earlier run may have taken and before
// writing, for the file before it under those names.
class Tours {
public:
    explicit Tours(const Demande& demande);

    // The file before `index` under its names, or -1.
    int Precedent(int index) const { return precedent_[size_t(index)]; }
    void Attendre(int index) {
        std::unique_lock verrou(mutex_);
        change_.wait(verrou, [&] {
            return precedent_[size_t(index)] < 0 || fini_[size_t(precedent_[size_t(index)])];
        });
    }
    void Finir(int index) {
        {
            const std::lock_guard verrou(mutex_);
            fini_[size_t(index)] = true;
        }
        change_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable change_;
    std::vector<int> precedent_;
    std::vector<bool> fini_;
};

// How one file is reduced within a batch; nothing for a file alone.
struct Conduite {
    Budget* budget = nullptr;
    // The threads the file's decoding, filter and encoding may take: its share of the cores.
    int fils = plateforme::Cores();
    // Told once the memory is granted and the decoding starts.
    std::function<void()> decode;
    // Asked just before writing: false leaves the file unwritten (stopped meanwhile).
    std::function<bool()> avantEcriture;
    // Whether this run wrote a name itself (then it is not an earlier run's output).
    std::function<bool(const QString&)> ecritIci;
    // Waits, before the names are looked at, for the files of this run that take them first, so
    // that a name one of them is writing is known as this run's.
    std::function<void()> avantRecherche;
    // Asked once the memory is granted: true leaves the file undecoded (stopped meanwhile).
    std::function<bool()> arrete;
};

// Thrown from the reservation when the batch stopped while the file waited for its memory.
struct Arret {};

Resultat Reduire(const QString& source, const QString& dossier, const Demande& demande,
                 const Conduite& conduite);

// Where the `index`-th file's output goes: `dossier`, in its subfolder when it has one.
QString DossierDe(const Demande& demande, int index) {
    if (demande.dossier.isEmpty() || index >= demande.sousDossiers.size() ||
        demande.sousDossiers[index].isEmpty())
        return demande.dossier;
    return QDir(demande.dossier).filePath(demande.sousDossiers[index]);
}

} // namespace

qint64 BudgetPour(qint64 disponible) {
    return std::clamp(disponible / 2, kBudgetPlancher, kBudgetPlafond);
}

QString Compte(int nombre, const QString& un, const QString& plusieurs) {
    return nombre == 1 ? un : plusieurs.arg(nombre);
}

QString Etat(const Resultat& r) {
    if (r.reussi)
        return QStringLiteral("réduite");
    if (r.dejaReduite)
        return QStringLiteral("déjà réduite");
    if (!r.laissee.isEmpty())
        return QStringLiteral("laissée");
    return r.Annule() ? QStringLiteral("annulée") : QStringLiteral("refusée");
}

QStringList Remarques(const Resultat& r, const travail::Sortie& sortie) {
    QStringList remarques;
    if (r.reussi && r.incomplet)
        remarques << QStringLiteral("fichier incomplet, la fin de l'image manque");
    if (r.reussi && r.animee)
        remarques << QStringLiteral("image animée : première image seulement");
    if (r.reussi && r.tropLourde) {
        // Told as it is, in whole Ko rounded down (13 106 octets are 13 Ko); a file heavier than
        // the bound by less than a Ko is told in octets, never as heavy as the bound.
        const qint64 ko = r.octets / travail::kOctetsParKo;
        const QString poids = ko > sortie.poidsKo ? QStringLiteral("%1 Ko").arg(ko)
                                                  : QStringLiteral("%1 octets").arg(r.octets);
        // A lossless file has no quality to lower.
        const QString pourquoi = r.qualite > 0
                                     ? QStringLiteral("même à la qualité %1").arg(r.qualite)
                                     : QStringLiteral("en format sans perte");
        remarques << QStringLiteral("%1, l'image pèse %2, plus que les %3 Ko demandés ; "
                                    "enregistrée ainsi")
                         .arg(pourquoi, poids)
                         .arg(sortie.poidsKo);
    }
    if (r.reussi && r.metadonneesIllisibles)
        remarques << QStringLiteral("métadonnées illisibles, laissées");
    if (!r.reussi && !r.dejaReduite && !r.raison.isEmpty())
        remarques << r.raison;
    return remarques;
}

void Bilan::Compter(const Resultat& resultat) {
    if (resultat.reussi) {
        ++reduites;
        incompletes += resultat.incomplet ? 1 : 0;
        tropLourdes += resultat.tropLourde ? 1 : 0;
    } else if (resultat.dejaReduite) {
        ++dejaReduites;
    } else if (!resultat.laissee.isEmpty()) {
        ++laissees;
    } else if (resultat.Annule()) {
        ++annulees;
    } else {
        ++refusees;
    }
}

QString Bilan::Resume() const {
    QString texte = reduites == 0 ? QStringLiteral("Aucune image réduite")
                                  : Compte(reduites, QStringLiteral("1 image réduite"),
                                           QStringLiteral("%1 images réduites"));
    QStringList dont;
    if (incompletes > 0)
        dont << Compte(incompletes, QStringLiteral("1 incomplète"),
                       QStringLiteral("%1 incomplètes"));
    if (tropLourdes > 0)
        dont << Compte(tropLourdes, QStringLiteral("1 trop lourde"),
                       QStringLiteral("%1 trop lourdes"));
    if (!dont.isEmpty())
        texte += QStringLiteral(" dont ") + dont.join(QStringLiteral(" et "));
    if (dejaReduites > 0)
        texte += QStringLiteral(", ") + Compte(dejaReduites, QStringLiteral("1 déjà réduite"),
                                               QStringLiteral("%1 déjà réduites"));
    if (laissees > 0)
        texte += QStringLiteral(", ") +
                 Compte(laissees, QStringLiteral("1 laissée"), QStringLiteral("%1 laissées"));
    if (refusees > 0)
        texte += QStringLiteral(", ") +
                 Compte(refusees, QStringLiteral("1 refusée"), QStringLiteral("%1 refusées"));
    if (annulees > 0)
        texte += QStringLiteral(", ") +
                 Compte(annulees, QStringLiteral("1 annulée"), QStringLiteral("%1 annulées"));
    return texte;
}

QStringList SansDoublons(const QStringList& fichiers, QList<Resultat>* memes) {
    QStringList uniques;
    std::map<std::pair<quint64, quint64>, QString> vus;
    for (const QString& fichier : fichiers) {
        // A file that cannot be reached stays, to be refused with its reason.
        const auto identite = plateforme::FileIdentity(fichier);
        if (!identite) {
            uniques << fichier;
            continue;
        }
        const auto [vu, nouveau] = vus.try_emplace(*identite, fichier);
        if (nouveau) {
            uniques << fichier;
        } else if (memes && vu->second != fichier) {
            // The very name given twice is one file given once.
            *memes << MemeFichier(fichier, vu->second);
        }
    }
    return uniques;
}

Resultat MemeFichier(const QString& fichier, const QString& premier) {
    Resultat meme;
    meme.source = fichier;
    meme.laissee = QStringLiteral("même fichier que %1").arg(premier);
    return meme;
}

QString RefusDesNoms(const Demande& demande) {
    const QString& modele = demande.sortie.modele;
    if (const QString refus = RefusModele(modele); !refus.isEmpty())
        return refus;
    if (ModeleDitLeNom(modele))
        return QString();
    // Without the original's name, two pictures written into one folder would be told apart by
    // "-2" alone: surely not what was meant.
    std::map<QString, QString> dossiers;
    for (int i = 0; i < int(demande.fichiers.size()); ++i) {
        const QString& fichier = demande.fichiers[i];
        const QString dossier = DossierDe(demande, i).isEmpty()
                                    ? QFileInfo(plateforme::ResolvedPath(fichier)).path()
                                    : plateforme::ResolvedPath(DossierDe(demande, i));
        const auto [place, nouveau] = dossiers.try_emplace(dossier, fichier);
        if (!nouveau)
            return QStringLiteral("modèle de nom « %1 » : sans {nom}, %2 et %3 prendraient le "
                                  "même nom")
                .arg(modele, QFileInfo(place->second).fileName(), QFileInfo(fichier).fileName());
    }
    return QString();
}

Resultat ReduireFichier(const QString& source, const travail::Sortie& sortie,
                        const QString& dossier, int profondeur, bool toujours) {
    Demande demande;
    demande.sortie = sortie;
    demande.dossier = dossier;
    demande.profondeur = profondeur;
    demande.toujours = toujours;
    return Reduire(source, dossier, demande, {});
}

namespace {

Tours::Tours(const Demande& demande)
    : precedent_(size_t(demande.fichiers.size()), -1),
      fini_(size_t(demande.fichiers.size()), false) {
    // Under Origine each file's extension is its own, known only once it is read: one extension
    // for all groups the files by stem and size, so that any two that could take one name wait
    // for each other. So does a name saying the saved size, which is left out.
    travail::Sortie nommee = demande.sortie;
    if (nommee.format == travail::FormatSortie::Origine)
        nommee.format = travail::FormatSortie::Jpeg;
    std::map<QString, int> dernier;
    for (int i = 0; i < int(demande.fichiers.size()); ++i) {
        const auto [place, nouveau] = dernier.try_emplace(
            NomSortie(demande.fichiers[i], nommee, DossierDe(demande, i), 1), i);
        if (!nouveau) {
            precedent_[size_t(i)] = place->second;
            place->second = i;
        }
    }
}

// A file left unwritten: neither done nor refused.
Resultat Annule(const QString& source) {
    Resultat r;
    r.source = source;
    return r;
}

// What the names an earlier run may have taken say of `source`'s output.
struct Anterieure {
    // Its output, whole, made from this very original as it is now, with these choices.
    std::optional<QString> faite;
    // Outputs of unknown origin, on a file system that keeps no notes: each is `source`'s when
    // it has the very bytes this run makes.
    QStringList aComparer;
    // Why the first name taken is not its output.
    QString motif;
};

// Looks at the names `source`'s output would take in turn, up to the first free one, passing over
// those this run wrote; `original` is the source's stamp before it is read.
Anterieure SortieAnterieure(const QString& source, const plateforme::FileStamp& original,
                            const QString& dossier, QSize sauvee, const Demande& demande,
                            const Conduite& conduite) {
    Anterieure anterieure;
    const QByteArray choix = TexteChoix(demande.sortie);
    for (int rang = 1; rang <= kRangMaximal; ++rang) {
        const QString nom = NomSortie(source, demande.sortie, dossier, rang, sauvee);
        const std::optional<plateforme::FileStamp> faite = plateforme::StampOf(nom);
        if (conduite.ecritIci && conduite.ecritIci(nom))
            continue;
        if (!faite) {
            // Taken by what leads nowhere (a dangling link): not an output, nor a free name.
            if (!QFileInfo(nom).isSymLink())
                return anterieure;
            if (anterieure.motif.isEmpty())
                anterieure.motif = QStringLiteral("nom déjà pris");
            continue;
        }
        const FicheDe lue = FicheDuFichier(nom);
        if (lue.etat == plateforme::ReadNote::State::Unsupported) {
            anterieure.aComparer << nom;
            continue;
        }
        const std::optional<Fiche>& fiche = lue.fiche;
        QString motif;
        if (!fiche || fiche->origine.device != original.device ||
            fiche->origine.inode != original.inode)
            motif = QStringLiteral("autre image du même nom");
        else if (fiche->origine != original)
            motif = QStringLiteral("original modifié depuis");
        else if (fiche->choix != choix)
            motif = QStringLiteral("réglages changés");
        else if (fiche->octets != faite->size)
            motif = QStringLiteral("réduction précédente incomplète");
        if (motif.isEmpty()) {
            anterieure.faite = nom;
            return anterieure;
        }
        if (anterieure.motif.isEmpty())
            anterieure.motif = motif;
    }
    return anterieure;
}

// How a file of unknown origin compares with the bytes of an output: the same, their start
// (written by a run cut short), or another file.
enum class Comparaison { Memes, Debut, Autre };

Comparaison Comparer(const QString& nom, const QByteArray& octets) {
    try {
        const plateforme::FileReader fichier(nom);
        if (fichier.Size() > octets.size())
            return Comparaison::Autre;
        if (fichier.Read(0, fichier.Size()) != octets.left(fichier.Size()))
            return Comparaison::Autre;
        return fichier.Size() == octets.size() ? Comparaison::Memes : Comparaison::Debut;
    } catch (...) {
        return Comparaison::Autre;
    }
}

Resultat Reduire(const QString& source, const QString& dossier, const Demande& demandeLot,
                 const Conduite& conduite) {
    Resultat r;
    r.source = source;
    Demande demande = demandeLot;
    qint64 tenus = 0;
    Budget* budget = conduite.budget;
    const auto rendre = qScopeGuard([&] {
        if (budget)
            budget->Rendre(tenus);
    });
    try {
        // Both routes refuse such a template first; a caller that did not still writes nothing
        // outside its folder.
        if (const QString refus = RefusModele(demandeLot.sortie.modele); !refus.isEmpty()) {
            r.raison = refus;
            return r;
        }
        // Told as such, whatever each decoder would make of no bytes at all.
        if (plateforme::FileReader(source).Size() == 0) {
            r.raison = travail::RefusVide();
            return r;
        }
        // Before the reading: a file changed while it is read is recorded as it was, and made
        // again by the next run.
        const std::optional<plateforme::FileStamp> original = plateforme::StampOf(source);
        // Its names and its encoding follow from its own format under Origine.
        demande.sortie = travail::PourLeFichier(demandeLot.sortie, source);
        // A name that says the saved size needs the header before any name is looked at.
        QSize sauvee;
        if (ModeleDitLaTaille(demande.sortie.modele)) {
            travail::Lecture lecture;
            lecture.but = travail::But::Reduction;
            lecture.sortie = demande.sortie;
            lecture.profondeur = demande.profondeur;
            const travail::Entete entete = travail::LireEntete(source, lecture);
            if (!entete.refus.isEmpty()) {
                r.raison = entete.refus;
                return r;
            }
            sauvee = travail::TailleSauvee(entete.taille, demande.sortie);
        }
        // A second run makes no second copies.
        Anterieure anterieure;
        if (!demande.toujours && original) {
            if (conduite.avantRecherche)
                conduite.avantRecherche();
            anterieure = SortieAnterieure(source, *original, dossier, sauvee, demande, conduite);
            if (anterieure.faite) {
                r.dejaReduite = true;
                r.sortie = *anterieure.faite;
                return r;
            }
        }
        const std::optional<travail::Sauvegarde> reduite = travail::SauvegardeDuFichier(
            source, demande.sortie, &r.taille,
            [&](qint64 octets) {
                if (budget)
                    tenus = budget->Prendre(octets);
                if (conduite.arrete && conduite.arrete())
                    throw Arret{};
                if (conduite.decode)
                    conduite.decode();
            },
            demande.profondeur, conduite.fils);
        if (!reduite) {
            r.raison = travail::RefusIllisible();
            return r;
        }
        for (const QString& nom : anterieure.aComparer) {
            const Comparaison comparaison = Comparer(nom, reduite->octets);
            if (comparaison == Comparaison::Memes) {
                r.dejaReduite = true;
                r.sortie = nom;
                return r;
            }
            if (anterieure.motif.isEmpty())
                anterieure.motif = comparaison == Comparaison::Debut
                                       ? QStringLiteral("réduction précédente incomplète")
                                       : QStringLiteral("autre image du même nom");
        }
        r.motif = anterieure.motif;
        r.tailleSortie = reduite->taille;
        r.incomplet = reduite->incomplet;
        r.animee = reduite->animee;
        r.qualite = reduite->qualite;
        r.octets = reduite->octets.size();
        r.tropLourde = reduite->tropLourde;
        r.metadonneesIllisibles = reduite->metadonneesIllisibles;
        // Its memory goes back before this file waits for its turn, else it could keep the file
        // it waits for from starting; only its encoded file stays, uncounted, until written.
        if (budget) {
            budget->Rendre(tenus);
            tenus = 0;
        }
        if (conduite.avantEcriture && !conduite.avantEcriture())
            return Annule(source);
        // Where the original cannot be reached any more, the output goes without a record.
        const plateforme::FileNote note =
            original ? NoteDe({*original, TexteChoix(demande.sortie), reduite->octets.size()})
                     : plateforme::FileNote{};
        // A subfolder of the output folder is made as its first file is written.
        if (!dossier.isEmpty() && !QDir().mkpath(dossier)) {
            r.raison = QStringLiteral("impossible de créer le dossier %1").arg(dossier);
            return r;
        }
        for (int rang = 1; rang <= kRangMaximal; ++rang) {
            const QString nom = NomSortie(source, demande.sortie, dossier, rang, sauvee);
            // Exclusive: a name taken meanwhile is skipped, never replaced.
            if (plateforme::WriteNewFile(nom, reduite->octets, note)) {
                // A time that cannot be set leaves the file as written, its time today's.
                if (demande.sortie.dateOriginale)
                    plateforme::CopyModificationTime(source, nom);
                r.sortie = nom;
                r.reussi = true;
                return r;
            }
        }
        r.raison = QStringLiteral("aucun nom libre pour l'image réduite");
    } catch (const Arret&) {
        return Annule(source);
    } catch (const travail::EPasUneImage& refus) {
        r.raison = refus.Explication();
    } catch (...) {
        r.raison = plateforme::MessageOf(std::current_exception());
    }
    return r;
}

} // namespace

namespace {

// A batch under way, shared by its threads: with Demande::abandonnerLesLectures the threads still
// reading when it returns outlive Executer, and hold it alive.
struct Chantier {
    Chantier(const Demande& d, const std::atomic<bool>& a) : demande(d), annuler(a) {}

    const Demande demande;
    // Read only under `mutex` while Executer has not returned (`rendu`).
    const std::atomic<bool>& annuler;
    std::function<void(int, const Resultat&)> termine;
    std::function<void(int)> commence;
    std::function<void(int)> decode;
    Budget budget{demande.budget > 0 ? demande.budget : BudgetPour(plateforme::MemoryAvailable())};
    Tours tours{demande};

    std::mutex mutex;
    std::condition_variable change;
    QList<Resultat> resultats;
    std::set<QString> ecrits; // the names this run wrote
    // The files in the order they are taken: the largest first, so that the last to end is not a
    // large one started late (`Ordonner`).
    std::vector<int> ordre;
    std::vector<bool> pris;
    size_t curseur = 0; // in `ordre`: every file before it is taken
    int suivant = 0;    // files taken
    int finis = 0;      // files done
    int coeurs = 1;     // the cores the batch runs on
    int ouvriers = 0;   // threads still running
    int ecrivant = 0;   // files being written, or written and not yet told
    bool rendu = false; // Executer has returned: nothing more is written, stored or told

    bool Arrete() const { return demande.abandonnerLesLectures && annuler.load(); }
    // Sets `ordre`, before the threads start.
    void Ordonner();
    // Takes the next file, and sets `fils` to its share of the cores; -1 when there is none, or
    // when stopped.
    int Prochain(int& fils);
    void Ouvrier();
};

void Chantier::Ordonner() {
    const int nombre = int(demande.fichiers.size());
    // The size of each file as the batch starts: the work its reading takes, near enough. One
    // that cannot be reached now ends at once.
    std::vector<qint64> tailles(size_t(nombre), -1);
    for (int i = 0; i < nombre; ++i) {
        if (const auto empreinte = plateforme::StampOf(demande.fichiers[i]))
            tailles[size_t(i)] = empreinte->size;
    }
    ordre.resize(size_t(nombre));
    std::iota(ordre.begin(), ordre.end(), 0);
    // Stable: files of one size keep the order they were given.
    std::stable_sort(ordre.begin(), ordre.end(),
                     [&](int a, int b) { return tailles[size_t(a)] > tailles[size_t(b)]; });
    pris.assign(size_t(nombre), false);
}

int Chantier::Prochain(int& fils) {
    const std::lock_guard verrou(mutex);
    const int nombre = int(demande.fichiers.size());
    if (rendu || suivant >= nombre || annuler.load())
        return -1;
    while (pris[size_t(ordre[curseur])])
        ++curseur;
    // A file waits for the one before it under its names, which is then taken first: every file
    // waited for is under way or done.
    int index = ordre[curseur];
    for (int avant; (avant = tours.Precedent(index)) >= 0 && !pris[size_t(avant)];)
        index = avant;
    pris[size_t(index)] = true;
    ++suivant;
    // The files under way and those still to come share the cores, rounded up: fewer files than
    // cores give a large photo several threads, which each file's end would leave idle else.
    const int partage = std::clamp(nombre - finis, 1, coeurs);
    fils = (coeurs + partage - 1) / partage;
    if (commence)
        commence(index);
    return index;
}

void Chantier::Ouvrier() {
    int fils = 1;
    for (int index; (index = Prochain(fils)) >= 0;) {
        bool ecrit = false;
        Conduite conduite;
        conduite.budget = &budget;
        conduite.fils = fils;
        conduite.decode = [&] {
            const std::lock_guard verrou(mutex);
            if (!rendu && decode)
                decode(index);
        };
        // A file stopped before its writing starts is left unwritten; once started, it is
        // finished whole and told, for Executer waits for it.
        conduite.avantEcriture = [&] {
            tours.Attendre(index);
            const std::lock_guard verrou(mutex);
            if (rendu || Arrete())
                return false;
            ++ecrivant;
            return ecrit = true;
        };
        conduite.ecritIci = [&](const QString& nom) {
            const std::lock_guard verrou(mutex);
            return ecrits.count(nom) > 0;
        };
        conduite.avantRecherche = [&] { tours.Attendre(index); };
        // A file that waited for its memory past the stop is not decoded for nothing.
        conduite.arrete = [&] {
            const std::lock_guard verrou(mutex);
            return rendu || annuler.load();
        };
        Resultat r = Reduire(demande.fichiers[index], DossierDe(demande, index), demande, conduite);
        // Known as this run's before the next file under the same names looks at them.
        if (r.reussi) {
            const std::lock_guard verrou(mutex);
            ecrits.insert(r.sortie);
        }
        tours.Finir(index);
        const std::lock_guard verrou(mutex);
        ++finis;
        if (ecrit)
            --ecrivant;
        if (!rendu) {
            resultats[index] = std::move(r);
            if (termine)
                termine(index, resultats[index]);
        }
        change.notify_all();
        if (rendu)
            break;
    }
    const std::lock_guard verrou(mutex);
    --ouvriers;
    change.notify_all();
}

} // namespace

QList<Resultat> Executer(const Demande& demande, const std::atomic<bool>& annuler,
                         const std::function<void(int, const Resultat&)>& termine,
                         const std::function<void(int)>& commence,
                         const std::function<void(int)>& decode) {
    // Before its threads start, so that what they free goes back to the system.
    plateforme::BoundHeaps();
    const auto chantier = std::make_shared<Chantier>(demande, annuler);
    chantier->termine = termine;
    chantier->commence = commence;
    chantier->decode = decode;
    const int nombre = int(demande.fichiers.size());
    chantier->resultats.resize(nombre);
    for (int i = 0; i < nombre; ++i)
        chantier->resultats[i].source = demande.fichiers[i];
    chantier->Ordonner();
    // A thread a core this process may run on (as taskset or a container leaves it).
    chantier->coeurs = plateforme::Cores();
    const int ouvriers = std::clamp(chantier->coeurs, 1, std::max(nombre, 1));
    // Left to themselves, the threads let this one stop waiting for a file being read; else
    // this one works too.
    const bool abandon = demande.abandonnerLesLectures;
    std::vector<std::thread> fils;
    fils.reserve(size_t(ouvriers));
    int partis = 0;
    for (int i = abandon ? 0 : 1; i < ouvriers; ++i) {
        try {
            {
                const std::lock_guard verrou(chantier->mutex);
                ++chantier->ouvriers;
            }
            const auto ouvrier = [chantier] { chantier->Ouvrier(); };
            if (abandon)
                plateforme::StartDetached(ouvrier);
            else
                fils.push_back(plateforme::NewThread(ouvrier));
            ++partis;
        } catch (const std::system_error&) {
            const std::lock_guard verrou(chantier->mutex);
            --chantier->ouvriers;
            // The system gives no more threads: the batch runs on those it has, at least this
            // one.
            break;
        }
    }
    if (abandon && partis > 0) {
        std::unique_lock verrou(chantier->mutex);
        // The stop is a signal's flag, which wakes nobody: looked at often.
        while (chantier->ouvriers > 0 && !(chantier->Arrete() && chantier->ecrivant == 0))
            chantier->change.wait_for(verrou, std::chrono::milliseconds(20));
        chantier->rendu = true;
        return chantier->resultats;
    }
    {
        const std::lock_guard verrou(chantier->mutex);
        ++chantier->ouvriers;
    }
    chantier->Ouvrier();
    for (std::thread& fil : fils)
        fil.join();
    const std::lock_guard verrou(chantier->mutex);
    chantier->rendu = true;
    return chantier->resultats;
}

} // namespace lot
