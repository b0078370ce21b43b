#include "commande/Commande.h"

#include "Produit.h"
#include "coeur/Lot.h"
#include "coeur/Sortie.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <vector>

namespace commande {

namespace {

// False when the line could not be written whole.
bool Ecrire(std::FILE* vers, const QString& ligne) {
    // File names as the file system holds them, whatever their bytes.
    const bool ecrit = std::fputs(plateforme::EncodePath(ligne).constData(), vers) >= 0;
    const bool fin = std::fputc('\n', vers) != EOF;
    return std::fflush(vers) == 0 && ecrit && fin;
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
    // An option given twice is refused rather than one of them silently ignored.
    QStringList vues;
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
        // "--largeur 500" and "--largeur=500" alike.
        const qsizetype egal = argument.indexOf(u'=');
        const QString nom = egal < 0 ? argument : argument.left(egal);
        if (nom != u"--largeur" && nom != u"--dossier" && argument != u"--lisse")
            return Erreur(QStringLiteral("option inconnue : %1").arg(argument));
        if (vues.contains(nom))
            return Erreur(QStringLiteral("option donnée deux fois : %1").arg(nom));
        vues << nom;
        if (argument == u"--lisse") {
            a.sortie.lisse = true;
            continue;
        }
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
            if (valeur.isEmpty())
                return Erreur(QStringLiteral("il manque la valeur de %1").arg(nom));
            const QFileInfo dossier(valeur);
            if (dossier.exists() && !dossier.isDir())
                return Erreur(QStringLiteral("%1 n'est pas un dossier").arg(valeur));
            if (!dossier.isDir())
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
               "        kelmo_resizer --largeur {%1} [--lisse] [--dossier DOSSIER] [--] FICHIER…\n"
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
               "  --             termine les options : ce qui suit est un nom de fichier,\n"
               "                 même s'il commence par « - »\n"
               "\n"
               "Aucun fichier existant n'est jamais remplacé et les originaux ne sont pas "
               "modifiés.\n"
               "Code de sortie : 0 si toutes les images sont réduites, 1 si certaines sont\n"
               "refusées, 2 si la ligne de commande est incorrecte, 3 si le compte rendu n'a\n"
               "pas pu être écrit en entier, 130 ou 143 si la réduction est interrompue\n"
               "(Ctrl+C, SIGTERM).")
        .arg(largeurs.join(u'|'), travail::TexteLargeurs())
        .arg(travail::kLargeurMinimale);
}

int ExecuterSansFenetre(const Arguments& arguments, std::FILE* sortie, std::FILE* erreurs,
                        const std::atomic<bool>& annuler) {
    lot::Demande demande{lot::SansDoublons(arguments.fichiers), arguments.sortie,
                         arguments.dossier};
    const int nombre = int(demande.fichiers.size());
    std::vector<const lot::Resultat*> finis(size_t(nombre), nullptr);
    int ecrits = 0;
    lot::Bilan bilan;
    // A report that cannot be written (a closed pipe, a full disk) does not stop the batch; it
    // is told by the exit code once every file is done.
    bool rapportEcrit = true;
    const auto sortir = [&] {
        for (; ecrits < nombre && finis[size_t(ecrits)]; ++ecrits) {
            const lot::Resultat& fait = *finis[size_t(ecrits)];
            bilan.Compter(fait);
            if (fait.reussi) {
                rapportEcrit = Ecrire(sortie, QStringLiteral("%1 → %2 (%3 × %4)")
                                                  .arg(fait.source, Montre(fait, arguments.dossier))
                                                  .arg(fait.tailleSortie.width())
                                                  .arg(fait.tailleSortie.height())) &&
                               rapportEcrit;
                if (fait.incomplet) {
                    rapportEcrit =
                        Ecrire(erreurs, QStringLiteral("%1 : fichier incomplet, la fin de l'image "
                                                       "manque ; réduite telle qu'elle se montre.")
                                            .arg(fait.source)) &&
                        rapportEcrit;
                }
            } else if (!fait.Annule()) {
                rapportEcrit =
                    Ecrire(erreurs, QStringLiteral("%1 : %2").arg(
                                        fait.source, plateforme::ErrorBoxText(fait.raison))) &&
                    rapportEcrit;
            }
        }
    };
    // Files end in any order; lines come out in the order the files were given.
    const QList<lot::Resultat> resultats =
        lot::Executer(demande, annuler, [&](int rang, const lot::Resultat& r) {
            finis[size_t(rang)] = &r;
            sortir();
        });
    // Stopped: the files never started have no line.
    for (int i = 0; i < nombre; ++i)
        finis[size_t(i)] = &resultats[i];
    sortir();
    rapportEcrit = Ecrire(sortie, bilan.Resume()) && rapportEcrit;
    if (!rapportEcrit) {
        // Said where it still can be.
        Ecrire(erreurs, QStringLiteral("kelmo_resizer : le compte rendu n'a pas pu être écrit en "
                                       "entier."));
        return 3;
    }
    return bilan.refusees == 0 ? 0 : 1;
}

namespace {

// Set by SIGINT and SIGTERM: the headless batch then starts no more files.
std::atomic<bool> gArret{false};
volatile std::sig_atomic_t gSignal = 0;

extern "C" void SurSignal(int numero) {
    gSignal = numero;
    gArret = true;
}

// Ctrl+C and SIGTERM stop the batch between files, so that no file is left half written (nor
// its temporary file); a closed pipe fails the writes to it instead of killing the batch.
void PreparerSignaux() {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = SurSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int ExecuterSiSansFenetre(const Arguments& arguments) {
    switch (arguments.mode) {
    case Arguments::Mode::Aide:
        Ecrire(stdout, Usage());
        return 0;
    case Arguments::Mode::Version:
        Ecrire(stdout, QStringLiteral("Kelmo Resizer ") + QString::fromUtf8(kelmo::kVersion));
        return 0;
    case Arguments::Mode::Erreur:
        Ecrire(stderr, QStringLiteral("kelmo_resizer : %1\n\n%2")
                           .arg(plateforme::ErrorBoxText(arguments.erreur), Usage()));
        return 2;
    case Arguments::Mode::SansFenetre: {
        PreparerSignaux();
        const int code = ExecuterSansFenetre(arguments, stdout, stderr, gArret);
        // Interrupted: the shell's code for the signal, once the summary is out.
        return gSignal != 0 ? 128 + int(gSignal) : code;
    }
    default:
        return -1;
    }
}

} // namespace commande
