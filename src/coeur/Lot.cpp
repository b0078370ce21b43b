#include "coeur/Lot.h"

#include "coeur/Travail.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/JPEGImage.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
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

    qint64 Prendre(qint64 bytes) {
        bytes = std::clamp<qint64>(bytes, 0, total_);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return bytes <= libre_; });
        libre_ -= bytes;
        return bytes;
    }
    void Rendre(qint64 bytes) {
        {
            const std::lock_guard lock(mutex_);
            libre_ += bytes;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    qint64 libre_;
    const qint64 total_;
};

Resultat Reduire(const QString& source, int largeur, const QString& dossier, Budget* budget);

} // namespace

QString NomSortie(const QString& source, int largeur, const QString& dossier, int rang) {
    const QFileInfo info(source);
    const QString folder = dossier.isEmpty() ? info.absolutePath() : dossier;
    QString name = info.completeBaseName() + u'_' + QString::number(largeur);
    if (rang > 1)
        name += u'-' + QString::number(rang);
    return QDir(folder).filePath(name + QStringLiteral(".jpg"));
}

Resultat ReduireFichier(const QString& source, int largeur, const QString& dossier) {
    return Reduire(source, largeur, dossier, nullptr);
}

namespace {

Resultat Reduire(const QString& source, int largeur, const QString& dossier, Budget* budget) {
    Resultat r;
    r.source = source;
    qint64 held = 0;
    const auto release = qScopeGuard([&] {
        if (budget)
            budget->Rendre(held);
    });
    try {
        const std::optional<QByteArray> reduced =
            travail::JpegReduitFichier(source, largeur, &r.taille, [&](qint64 bytes) {
                if (budget)
                    held = budget->Prendre(bytes);
            });
        if (!reduced) {
            r.raison = QStringLiteral("ce n'est pas une image JPEG ou BMP lisible");
            return r;
        }
        const QByteArray& bytes = *reduced;
        r.tailleSortie = plateforme::ReadJpegHeader(bytes);
        for (int rang = 1; rang <= kRangMaximal; ++rang) {
            const QString name = NomSortie(source, largeur, dossier, rang);
            // Exclusive: a name taken meanwhile is skipped, never replaced.
            if (plateforme::WriteNewFile(name, bytes)) {
                r.sortie = name;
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
                         const std::function<void(int)>& commence) {
    const int count = int(demande.fichiers.size());
    QList<Resultat> results(count);
    for (int i = 0; i < count; ++i)
        results[i].source = demande.fichiers[i];
    std::mutex mutex;
    int next = 0;
    Budget budget(kBudgetLot);
    auto worker = [&] {
        for (;;) {
            int index;
            {
                const std::lock_guard lock(mutex);
                if (next >= count || annuler.load())
                    return;
                index = next++;
                if (commence)
                    commence(index);
            }
            Resultat r =
                Reduire(demande.fichiers[index], demande.largeur, demande.dossier, &budget);
            const std::lock_guard lock(mutex);
            results[index] = std::move(r);
            if (termine)
                termine(index, results[index]);
        }
    };
    const int workers = std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(count, 1));
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads)
        t.join();
    return results;
}

} // namespace lot
