#include "commande/Commande.h"

#include "Version.h"
#include "coeur/Lot.h"
#include "coeur/Sortie.h"
#include "plateforme/Errors.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <vector>

namespace commande {

namespace {

void Ecrire(std::FILE* vers, const QString& ligne) {
    std::fputs(ligne.toUtf8().constData(), vers);
    std::fputc('\n', vers);
    std::fflush(vers);
}

Arguments Erreur(const QString& texte) {
    Arguments a;
    a.mode = Arguments::Mode::Erreur;
    a.erreur = texte;
    return a;
}

// The output as the user named the input: beside it, in the same words.
QString Montre(const lot::Resultat& r, const QString& dossier) {
    const QString nom = QFileInfo(r.sortie).fileName();
    const QString dans = dossier.isEmpty() ? QFileInfo(r.source).path() : dossier;
    if (dans == u"." && dossier.isEmpty())
        return nom;
    return dans.endsWith(u'/') ? dans + nom : dans + u'/' + nom;
}

} // namespace

Arguments Analyser(const QStringList& arguments) {
    Arguments a;
    bool optionsOuvertes = true;
    bool largeurDonnee = false;
    bool dossierDonne = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsOuvertes || !argument.startsWith(u'-') || argument == u"-") {
            a.fichiers << argument;
            continue;
        }
        if (argument == u"--") {
            optionsOuvertes = false;
            continue;
        }
        if (argument == u"--help" || argument == u"-h") {
            a.mode = Arguments::Mode::Aide;
            return a;
        }
        if (argument == u"--version") {
            a.mode = Arguments::Mode::Version;
            return a;
        }
        if (argument == u"--lisse") {
            a.sortie.lisse = true;
            continue;
        }
        // "--largeur 500" and "--largeur=500" alike.
        const qsizetype egal = argument.indexOf(u'=');
        const QString nom = egal < 0 ? argument : argument.left(egal);
        if (nom != u"--largeur" && nom != u"--dossier")
            return Erreur(QStringLiteral("option inconnue : %1").arg(argument));
        QString valeur;
        if (egal >= 0)
            valeur = argument.mid(egal + 1);
        else if (i + 1 < arguments.size())
            valeur = arguments[++i];
        else
            return Erreur(QStringLiteral("il manque la valeur de %1").arg(nom));
        if (nom == u"--largeur") {
            bool ok = false;
            a.sortie.largeur = valeur.toInt(&ok);
            if (!ok || travail::IndexLargeur(a.sortie.largeur) < 0)
                return Erreur(QStringLiteral("largeur %1 : choisir %2 pixels")
                                  .arg(valeur, travail::TexteLargeurs()));
            largeurDonnee = true;
        } else {
            if (valeur.isEmpty() || !QFileInfo(valeur).isDir())
                return Erreur(QStringLiteral("le dossier %1 n'existe pas").arg(valeur));
            a.dossier = valeur;
            dossierDonne = true;
        }
    }
    if (largeurDonnee) {
        if (a.fichiers.isEmpty())
            return Erreur(QStringLiteral("aucun fichier à réduire"));
        a.mode = Arguments::Mode::SansFenetre;
    } else if (dossierDonne) {
        return Erreur(QStringLiteral("--dossier ne va qu'avec --largeur"));
    } else if (a.sortie.lisse) {
        return Erreur(QStringLiteral("--lisse ne va qu'avec --largeur"));
    } else if (a.fichiers.size() == 1) {
        a.mode = Arguments::Mode::Ouvrir;
    } else if (a.fichiers.size() > 1) {
        a.mode = Arguments::Mode::FenetreLot;
    }
    return a;
}

bool SansFenetre(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument == u"--")
            return false;
        if (argument.startsWith(QStringLiteral("--")) || argument == u"-h")
            return true;
    }
    return false;
}

QString Usage() {
    QStringList largeurs;
    for (const travail::OptionLargeur& option : travail::kOptionsLargeur)
        largeurs << QString::number(option.largeur);
    return QStringLiteral(
               "Usage : kelmo_resizer [FICHIER…]\n"
               "        kelmo_resizer --largeur {%1} [--lisse] [--dossier DOSSIER] FICHIER…\n"
               "\n"
               "Sans argument, ouvre la fenêtre du programme. Avec une image, l'y ouvre ; avec\n"
               "plusieurs, ouvre la fenêtre « Réduire plusieurs images ».\n"
               "\n"
               "  --largeur N    réduit chaque image, sans fenêtre, à N pixels de large\n"
               "                 (%2 ; une image d'au plus %3 pixels garde sa\n"
               "                 largeur) et l'enregistre en JPEG sous NOM_N.jpg à côté de\n"
               "                 l'original (NOM_N-2.jpg, NOM_N-3.jpg… si le nom est pris)\n"
               "  --lisse        réduit en lissant l'image (filtre de Lanczos) au lieu d'en\n"
               "                 prendre un pixel sur N : rayures fines, grain et petits textes\n"
               "                 restent nets, sans motifs parasites\n"
               "  --dossier D    enregistre les images réduites dans le dossier D\n"
               "  --help         affiche cette aide\n"
               "  --version      affiche la version\n"
               "\n"
               "Aucun fichier existant n'est jamais remplacé et les originaux ne sont pas "
               "modifiés.\n"
               "Code de sortie : 0 si toutes les images sont réduites, 1 si certaines sont\n"
               "refusées, 2 si la ligne de commande est incorrecte.")
        .arg(largeurs.join(u'|'), travail::TexteLargeurs())
        .arg(travail::kLargeurMinimale);
}

int ExecuterSansFenetre(const Arguments& arguments, std::FILE* sortie, std::FILE* erreurs) {
    lot::Demande demande{arguments.fichiers, arguments.sortie, arguments.dossier};
    const int nombre = int(demande.fichiers.size());
    std::vector<const lot::Resultat*> finis(size_t(nombre), nullptr);
    int ecrits = 0;
    int refuses = 0;
    const std::atomic<bool> jamais{false};
    // Files end in any order; lines come out in the order the files were given.
    lot::Executer(demande, jamais, [&](int rang, const lot::Resultat& r) {
        finis[size_t(rang)] = &r;
        for (; ecrits < nombre && finis[size_t(ecrits)]; ++ecrits) {
            const lot::Resultat& fait = *finis[size_t(ecrits)];
            if (fait.reussi) {
                Ecrire(sortie, QStringLiteral("%1 → %2 (%3 × %4)")
                                   .arg(fait.source, Montre(fait, arguments.dossier))
                                   .arg(fait.tailleSortie.width())
                                   .arg(fait.tailleSortie.height()));
            } else {
                ++refuses;
                Ecrire(erreurs, QStringLiteral("%1 : %2").arg(
                                    fait.source, plateforme::ErrorBoxText(fait.raison)));
            }
        }
    });
    return refuses == 0 ? 0 : 1;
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
