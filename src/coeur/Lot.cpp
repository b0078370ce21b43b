#include "coeur/Lot.h"

#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/Threads.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace lot {

namespace {

// The longest name of a reduced file, in bytes: what a name may have (NAME_MAX), less the suffix
// of the temporary file it is first written as (".XXXXXX.tmp").
constexpr qsizetype kNomMaximal = 255 - 11;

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
// reduced first: each waits, before writing, for the file before it under those names.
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

Resultat Reduire(const QString& source, const travail::Sortie& sortie, const QString& dossier,
                 int profondeur, Budget* budget, const std::function<void()>& avantEcriture = {},
                 const std::function<void()>& decode = {});

} // namespace

QString NomSortie(const QString& source, const travail::Sortie& sortie, const QString& dossier,
                  int rang) {
    const QFileInfo info(source);
    // Where the system puts them: "lien/../photo.jpg" is beside the photo read, not in the
    // folder of the link.
    const QString dans = dossier.isEmpty() ? QFileInfo(plateforme::ResolvedPath(source)).path()
                                           : plateforme::ResolvedPath(dossier);
    QString fin = u'_' + QString::number(sortie.largeur);
    if (rang > 1)
        fin += u'-' + QString::number(rang);
    fin += QStringLiteral(".jpg");
    // A long name loses whole characters off the end of its stem until the name fits.
    QString base = info.completeBaseName();
    while (!base.isEmpty() && plateforme::EncodePath(base + fin).size() > kNomMaximal)
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
    return QDir(dans).filePath(base + fin);
}

QString Compte(int nombre, const QString& un, const QString& plusieurs) {
    return nombre == 1 ? un : plusieurs.arg(nombre);
}

QString TropLourde(const Resultat& r, const travail::Sortie& sortie) {
    // Rounded up: a file of 200.4 Ko is said heavier than 200 Ko.
    const qint64 ko = (r.octets + travail::kOctetsParKo - 1) / travail::kOctetsParKo;
    return QStringLiteral("même à la qualité %1, l'image pèse %2 Ko, plus que les %3 Ko demandés "
                          "; enregistrée ainsi")
        .arg(r.qualite)
        .arg(ko)
        .arg(sortie.poidsKo);
}

void Bilan::Compter(const Resultat& resultat) {
    if (resultat.reussi) {
        ++reduites;
        incompletes += resultat.incomplet ? 1 : 0;
        tropLourdes += resultat.tropLourde ? 1 : 0;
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
                        const QString& dossier, int profondeur) {
    return Reduire(source, sortie, dossier, profondeur, nullptr);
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

Resultat Reduire(const QString& source, const travail::Sortie& sortie, const QString& dossier,
                 int profondeur, Budget* budget, const std::function<void()>& avantEcriture,
                 const std::function<void()>& decode) {
    Resultat r;
    r.source = source;
    qint64 tenus = 0;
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
        const std::optional<travail::JpegSortie> reduite = travail::JpegReduitFichier(
            source, sortie, &r.taille,
            [&](qint64 octets) {
                if (budget)
                    tenus = budget->Prendre(octets);
                if (decode)
                    decode();
            },
            profondeur);
        if (!reduite) {
            r.raison = travail::RefusIllisible();
            return r;
        }
        r.tailleSortie = reduite->taille;
        r.incomplet = reduite->incomplet;
        r.qualite = reduite->qualite;
        r.octets = reduite->octets.size();
        r.tropLourde = reduite->tropLourde;
        // The reduced file is small: its memory goes back before this file waits for its turn.
        if (budget) {
            budget->Rendre(tenus);
            tenus = 0;
        }
        if (avantEcriture)
            avantEcriture();
        for (int rang = 1; rang <= kRangMaximal; ++rang) {
            const QString nom = NomSortie(source, sortie, dossier, rang);
            // Exclusive: a name taken meanwhile is skipped, never replaced.
            if (plateforme::WriteNewFile(nom, reduite->octets)) {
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

QList<Resultat> Executer(const Demande& demande, const std::atomic<bool>& annuler,
                         const std::function<void(int, const Resultat&)>& termine,
                         const std::function<void(int)>& commence,
                         const std::function<void(int)>& decode) {
    const int nombre = int(demande.fichiers.size());
    QList<Resultat> resultats(nombre);
    for (int i = 0; i < nombre; ++i)
        resultats[i].source = demande.fichiers[i];
    std::mutex mutex;
    int suivant = 0;
    Budget budget(kBudgetLot);
    Tours tours(demande.fichiers, demande.sortie, demande.dossier);
    auto ouvrier = [&] {
        for (;;) {
            int index;
            {
                const std::lock_guard verrou(mutex);
                if (suivant >= nombre || annuler.load())
                    return;
                index = suivant++;
                if (commence)
                    commence(index);
            }
            Resultat r = Reduire(
                demande.fichiers[index], demande.sortie, demande.dossier, demande.profondeur,
                &budget, [&] { tours.Attendre(index); },
                [&] {
                    if (decode)
                        decode(index);
                });
            tours.Finir(index);
            const std::lock_guard verrou(mutex);
            resultats[index] = std::move(r);
            if (termine)
                termine(index, resultats[index]);
        }
    };
    const int ouvriers =
        std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(nombre, 1));
    std::vector<std::thread> fils;
    fils.reserve(size_t(ouvriers));
    for (int i = 1; i < ouvriers; ++i) {
        try {
            fils.push_back(plateforme::NewThread(ouvrier));
        } catch (const std::system_error&) {
            // The system gives no more threads: the batch runs on those it has, at least this
            // one.
            break;
        }
    }
    ouvrier();
    for (std::thread& t : fils)
        t.join();
    return resultats;
}

} // namespace lot
