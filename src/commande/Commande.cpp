#include "commande/Commande.h"

#include "Version.h"
#include "coeur/Lot.h"
#include "coeur/Travail.h"
#include "plateforme/Errors.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <vector>

namespace commande {

namespace {

void Ecrire(std::FILE* to, const QString& line) {
    std::fputs(line.toUtf8().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

Arguments Erreur(const QString& text) {
    Arguments a;
    a.mode = Arguments::Mode::Erreur;
    a.erreur = text;
    return a;
}

// The output as the user named the input: beside it, in the same words.
QString Montre(const lot::Resultat& r, const QString& dossier) {
    const QString name = QFileInfo(r.sortie).fileName();
    const QString folder = dossier.isEmpty() ? QFileInfo(r.source).path() : dossier;
    if (folder == u"." && dossier.isEmpty())
        return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

Arguments Analyser(const QStringList& arguments) {
    Arguments a;
    bool options = true;
    bool largeurDonnee = false;
    bool dossierDonne = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (!options || !arg.startsWith(u'-') || arg == u"-") {
            a.fichiers << arg;
            continue;
        }
        if (arg == u"--") {
            options = false;
            continue;
        }
        if (arg == u"--help" || arg == u"-h") {
            a.mode = Arguments::Mode::Aide;
            return a;
        }
        if (arg == u"--version") {
            a.mode = Arguments::Mode::Version;
            return a;
        }
        // "--largeur 500" and "--largeur=500" alike.
        const qsizetype equals = arg.indexOf(u'=');
        const QString name = equals < 0 ? arg : arg.left(equals);
        if (name != u"--largeur" && name != u"--dossier")
            return Erreur(QStringLiteral("option inconnue : %1").arg(arg));
        QString value;
        if (equals >= 0)
            value = arg.mid(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            return Erreur(QStringLiteral("il manque la valeur de %1").arg(name));
        if (name == u"--largeur") {
            bool ok = false;
            a.largeur = value.toInt(&ok);
            const bool offered = std::any_of(
                travail::kOptionsLargeur.begin(), travail::kOptionsLargeur.end(),
                [&](const travail::OptionLargeur& o) { return o.largeur == a.largeur; });
            if (!ok || !offered)
                return Erreur(
                    QStringLiteral("largeur %1 : choisir 300, 400 ou 500 pixels").arg(value));
            largeurDonnee = true;
        } else {
            if (value.isEmpty() || !QFileInfo(value).isDir())
                return Erreur(QStringLiteral("le dossier %1 n'existe pas").arg(value));
            a.dossier = value;
            dossierDonne = true;
        }
    }
    if (largeurDonnee) {
        if (a.fichiers.isEmpty())
            return Erreur(QStringLiteral("aucun fichier à réduire"));
        a.mode = Arguments::Mode::SansFenetre;
    } else if (dossierDonne) {
        return Erreur(QStringLiteral("--dossier ne va qu'avec --largeur"));
    } else if (a.fichiers.size() == 1) {
        a.mode = Arguments::Mode::Ouvrir;
    } else if (a.fichiers.size() > 1) {
        a.mode = Arguments::Mode::FenetreLot;
    }
    return a;
}

bool SansFenetre(const QStringList& arguments) {
    for (const QString& arg : arguments) {
        if (arg == u"--")
            return false;
        if (arg.startsWith(QStringLiteral("--")) || arg == u"-h")
            return true;
    }
    return false;
}

QString Usage() {
    return QStringLiteral(
        "Usage : kelmo_resizer [FICHIER…]\n"
        "        kelmo_resizer --largeur {300|400|500} [--dossier DOSSIER] FICHIER…\n"
        "\n"
        "Sans argument, ouvre la fenêtre du programme. Avec une image, l'y ouvre ; avec\n"
        "plusieurs, ouvre la fenêtre « Réduire plusieurs images ».\n"
        "\n"
        "  --largeur N    réduit chaque image, sans fenêtre, à N pixels de large (300, 400\n"
        "                 ou 500 ; une image d'au plus 300 pixels garde sa largeur) et\n"
        "                 l'enregistre en JPEG sous NOM_N.jpg à côté de l'original\n"
        "                 (NOM_N-2.jpg, NOM_N-3.jpg… si le nom est pris)\n"
        "  --dossier D    enregistre les images réduites dans le dossier D\n"
        "  --help         affiche cette aide\n"
        "  --version      affiche la version\n"
        "\n"
        "Aucun fichier existant n'est jamais remplacé et les originaux ne sont pas modifiés.\n"
        "Code de sortie : 0 si toutes les images sont réduites, 1 si certaines sont\n"
        "refusées, 2 si la ligne de commande est incorrecte.");
}

int ExecuterSansFenetre(const Arguments& arguments, std::FILE* sortie, std::FILE* erreurs) {
    lot::Demande demande{arguments.fichiers, arguments.largeur, arguments.dossier};
    const int count = int(demande.fichiers.size());
    std::vector<const lot::Resultat*> ended(size_t(count), nullptr);
    int printed = 0;
    int refused = 0;
    const std::atomic<bool> never{false};
    // Files end in any order; lines come out in the order the files were given.
    lot::Executer(demande, never, [&](int index, const lot::Resultat& r) {
        ended[size_t(index)] = &r;
        for (; printed < count && ended[size_t(printed)]; ++printed) {
            const lot::Resultat& done = *ended[size_t(printed)];
            if (done.reussi) {
                Ecrire(sortie, QStringLiteral("%1 → %2 (%3 × %4)")
                                   .arg(done.source, Montre(done, arguments.dossier))
                                   .arg(done.tailleSortie.width())
                                   .arg(done.tailleSortie.height()));
            } else {
                ++refused;
                Ecrire(erreurs, QStringLiteral("%1 : %2").arg(
                                    done.source, plateforme::ErrorBoxText(done.raison)));
            }
        }
    });
    return refused == 0 ? 0 : 1;
}

int ExecuterSiSansFenetre(const Arguments& arguments) {
    switch (arguments.mode) {
    case Arguments::Mode::Aide:
        Ecrire(stdout, Usage());
        return 0;
    case Arguments::Mode::Version:
        Ecrire(stdout, QStringLiteral("Kelmo Resizer ") + QString::fromUtf8(kelmo::kVersion));
        return 0;
    case Arguments::Mode::Erreur:
        Ecrire(stderr, QStringLiteral("kelmo_resizer : %1\n\n%2").arg(arguments.erreur, Usage()));
        return 2;
    case Arguments::Mode::SansFenetre:
        return ExecuterSansFenetre(arguments, stdout, stderr);
    default:
        return -1;
    }
}

} // namespace commande
