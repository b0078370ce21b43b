#include "coeur/Lot.h"

#include "coeur/Travail.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/JPEGImage.h"

#include <QDir>
#include <QFileInfo>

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

QString Raison(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const plateforme::Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return plateforme::EOutOfMemory().Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Erreur inconnue");
    }
}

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
    Resultat r;
    r.source = source;
    try {
        const std::optional<QByteArray> reduced =
            travail::JpegReduitFichier(source, largeur, &r.taille);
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
        r.raison = Raison(std::current_exception());
    }
    return r;
}

QList<Resultat> Executer(const Demande& demande, const std::atomic<bool>& annuler,
                         const std::function<void(int, const Resultat&)>& termine) {
    const int count = int(demande.fichiers.size());
    QList<Resultat> results(count);
    for (int i = 0; i < count; ++i)
        results[i].source = demande.fichiers[i];
    std::mutex mutex;
    int next = 0;
    auto worker = [&] {
        for (;;) {
            int index;
            {
                const std::lock_guard lock(mutex);
                if (next >= count || annuler.load())
                    return;
                index = next++;
            }
            Resultat r = ReduireFichier(demande.fichiers[index], demande.largeur, demande.dossier);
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
