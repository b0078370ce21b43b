#include "coeur/Lot.h"

#include "coeur/Lecture.h"
#include "coeur/Noms.h"
#include "coeur/Travail.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Folder.h"
#include "plateforme/io/Threads.h"

#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace lot {

namespace {

// Past this many taken names something is wrong with the folder; the file is refused.
constexpr int kRangMaximal = 9999;

// Bytes the pictures in flight may hold together. Far more than a batch of photos needs (a 24 MP
// photo holds a piece of its file and a few rows), far less than a desktop has.
constexpr qint64 kBudgetLot = qint64(1) << 30;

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
    Tours(const QStringList& fichiers, const travail::Sortie& sortie, const QString& dossier);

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
    // Told once the memory is granted and the decoding starts.
    std::function<void()> decode;
    // Asked just before writing: false leaves the file unwritten (stopped meanwhile).
    std::function<bool()> avantEcriture;
    // Whether this run wrote a name itself (then it is not an earlier run's output).
    std::function<bool(const QString&)> ecritIci;
    // Waits, before the names are looked at, for the files of this run that take them first, so
    // that a name one of them is writing is known as this run's.
    std::function<void()> avantRecherche;
};

Resultat Reduire(const QString& source, const Demande& demande, const Conduite& conduite);

} // namespace

QString Compte(int nombre, const QString& un, const QString& plusieurs) {
    return nombre == 1 ? un : plusieurs.arg(nombre);
}

QString Etat(const Resultat& r) {
    if (r.reussi)
        return QStringLiteral("réduite");
    if (r.dejaReduite)
        return QStringLiteral("déjà réduite");
    return r.Annule() ? QStringLiteral("annulée") : QStringLiteral("refusée");
}

QStringList Remarques(const Resultat& r, const travail::Sortie& sortie) {
    QStringList remarques;
    if (r.reussi && r.incomplet)
        remarques << QStringLiteral("fichier incomplet, la fin de l'image manque");
    if (r.reussi && r.tropLourde) {
        // Rounded up: a file of 200.4 Ko is said heavier than 200 Ko.
        const qint64 ko = (r.octets + travail::kOctetsParKo - 1) / travail::kOctetsParKo;
        remarques << QStringLiteral("même à la qualité %1, l'image pèse %2 Ko, plus que les %3 Ko "
                                    "demandés ; enregistrée ainsi")
                         .arg(r.qualite)
                         .arg(ko)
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
    if (refusees > 0)
        texte += QStringLiteral(", ") +
                 Compte(refusees, QStringLiteral("1 refusée"), QStringLiteral("%1 refusées"));
    if (annulees > 0)
        texte += QStringLiteral(", ") +
                 Compte(annulees, QStringLiteral("1 annulée"), QStringLiteral("%1 annulées"));
    return texte;
}

QStringList SansDoublons(const QStringList& fichiers) {
    QStringList uniques;
    std::set<std::pair<quint64, quint64>> vus;
    for (const QString& fichier : fichiers) {
        // A file that cannot be reached stays, to be refused with its reason.
        const auto identite = plateforme::FileIdentity(fichier);
        if (identite && !vus.insert(*identite).second)
            continue;
        uniques << fichier;
    }
    return uniques;
}

Resultat ReduireFichier(const QString& source, const travail::Sortie& sortie,
                        const QString& dossier, int profondeur, bool toujours) {
    Demande demande;
    demande.sortie = sortie;
    demande.dossier = dossier;
    demande.profondeur = profondeur;
    demande.toujours = toujours;
    return Reduire(source, demande, {});
}

namespace {

Tours::Tours(const QStringList& fichiers, const travail::Sortie& sortie, const QString& dossier)
    : precedent_(size_t(fichiers.size()), -1), fini_(size_t(fichiers.size()), false) {
    std::map<QString, int> dernier;
    for (int i = 0; i < int(fichiers.size()); ++i) {
        const auto [place, nouveau] =
            dernier.try_emplace(NomSortie(fichiers[i], sortie, dossier, 1), i);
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

// The name under which an earlier run left what it made of `source`, if any: the names it would
// take are looked at in turn up to the first free one, passing over those this run wrote. Such a
// file is not older than the original and a picture of the size the original is saved at, both read
// from their headers alone; the original is looked at once, and only when a name is taken.
std::optional<QString> SortieAnterieure(const QString& source, const Demande& demande,
                                        const Conduite& conduite) {
    const travail::Lecture lecture;
    std::optional<plateforme::FileStamp> original;
    std::optional<QSize> attendue;
    for (int rang = 1; rang <= kRangMaximal; ++rang) {
        const QString nom = NomSortie(source, demande.sortie, demande.dossier, rang);
        const std::optional<plateforme::FileStamp> faite = plateforme::StampOf(nom);
        if (!faite)
            return std::nullopt;
        if (conduite.ecritIci && conduite.ecritIci(nom))
            continue;
        if (!original && !(original = plateforme::StampOf(source)))
            return std::nullopt;
        // Given the original's time (Sortie::dateOriginale), it is as old as the original.
        if (faite->modifiedNs < original->modifiedNs)
            continue;
        if (!attendue) {
            const travail::Entete entete = travail::LireEntete(source, lecture);
            if (!entete.refus.isEmpty())
                return std::nullopt;
            attendue = travail::TailleSauvee(entete.taille, demande.sortie);
        }
        const travail::Entete entete = travail::LireEntete(nom, lecture);
        if (entete.refus.isEmpty() && entete.taille == *attendue)
            return nom;
    }
    return std::nullopt;
}

Resultat Reduire(const QString& source, const Demande& demande, const Conduite& conduite) {
    Resultat r;
    r.source = source;
    qint64 tenus = 0;
    Budget* budget = conduite.budget;
    const auto rendre = qScopeGuard([&] {
        if (budget)
            budget->Rendre(tenus);
    });
    try {
        // Told as such, whatever each decoder would make of no bytes at all.
        if (plateforme::FileReader(source).Size() == 0) {
            r.raison = travail::RefusVide();
            return r;
        }
        // A second run makes no second copies.
        if (!demande.toujours) {
            if (conduite.avantRecherche)
                conduite.avantRecherche();
            if (const std::optional<QString> faite = SortieAnterieure(source, demande, conduite)) {
                r.dejaReduite = true;
                r.sortie = *faite;
                return r;
            }
        }
        const std::optional<travail::Sauvegarde> reduite = travail::SauvegardeDuFichier(
            source, demande.sortie, &r.taille,
            [&](qint64 octets) {
                if (budget)
                    tenus = budget->Prendre(octets);
                if (conduite.decode)
                    conduite.decode();
            },
            demande.profondeur);
        if (!reduite) {
            r.raison = travail::RefusIllisible();
            return r;
        }
        r.tailleSortie = reduite->taille;
        r.incomplet = reduite->incomplet;
        r.qualite = reduite->qualite;
        r.octets = reduite->octets.size();
        r.tropLourde = reduite->tropLourde;
        r.metadonneesIllisibles = reduite->metadonneesIllisibles;
        // The reduced file is small: its memory goes back before this file waits for its turn.
        if (budget) {
            budget->Rendre(tenus);
            tenus = 0;
        }
        if (conduite.avantEcriture && !conduite.avantEcriture())
            return Annule(source);
        for (int rang = 1; rang <= kRangMaximal; ++rang) {
            const QString nom = NomSortie(source, demande.sortie, demande.dossier, rang);
            // Exclusive: a name taken meanwhile is skipped, never replaced.
            if (plateforme::WriteNewFile(nom, reduite->octets)) {
                // A time that cannot be set leaves the file as written, its time today's.
                if (demande.sortie.dateOriginale)
                    plateforme::CopyModificationTime(source, nom);
                r.sortie = nom;
                r.reussi = true;
                return r;
            }
        }
        r.raison = QStringLiteral("aucun nom libre pour l'image réduite");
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
    Budget budget{kBudgetLot};
    Tours tours{demande.fichiers, demande.sortie, demande.dossier};

    std::mutex mutex;
    std::condition_variable change;
    QList<Resultat> resultats;
    std::set<QString> ecrits; // the names this run wrote
    int suivant = 0;
    int ouvriers = 0;   // threads still running
    int ecrivant = 0;   // files being written, or written and not yet told
    bool rendu = false; // Executer has returned: nothing more is written, stored or told

    bool Arrete() const { return demande.abandonnerLesLectures && annuler.load(); }
    // Takes the next file; -1 when there is none, or when stopped.
    int Prochain();
    void Ouvrier();
};

int Chantier::Prochain() {
    const std::lock_guard verrou(mutex);
    if (rendu || suivant >= int(demande.fichiers.size()) || annuler.load())
        return -1;
    const int index = suivant++;
    if (commence)
        commence(index);
    return index;
}

void Chantier::Ouvrier() {
    for (int index; (index = Prochain()) >= 0;) {
        bool ecrit = false;
        Conduite conduite;
        conduite.budget = &budget;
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
        Resultat r = Reduire(demande.fichiers[index], demande, conduite);
        // Known as this run's before the next file under the same names looks at them.
        if (r.reussi) {
            const std::lock_guard verrou(mutex);
            ecrits.insert(r.sortie);
        }
        tours.Finir(index);
        const std::lock_guard verrou(mutex);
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
    const auto chantier = std::make_shared<Chantier>(demande, annuler);
    chantier->termine = termine;
    chantier->commence = commence;
    chantier->decode = decode;
    const int nombre = int(demande.fichiers.size());
    chantier->resultats.resize(nombre);
    for (int i = 0; i < nombre; ++i)
        chantier->resultats[i].source = demande.fichiers[i];
    const int ouvriers =
        std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(nombre, 1));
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
