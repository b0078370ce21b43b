// kelmo_job [--lisse] IN OUT WIDTH [TURNS]: loads, turns and saves a picture as the main window
// does (travail::TravailFenetre), without a window, so that a whole job can be timed and its memory
// measured as one process.

#include "coeur/Lecture.h"
#include "coeur/TravailFenetre.h"
#include "plateforme/io/Errors.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <new>

namespace {

void Print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

int Usage() {
    Print(QStringLiteral("usage : kelmo_job [--lisse] ENTRÉE SORTIE LARGEUR [QUARTS]\n"
                         "  LARGEUR : 300, 400 ou 500\n"
                         "  QUARTS : quarts de tour dans le sens horaire (négatif : antihoraire)"));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // For the arguments' decoding only: nothing here needs a display.
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // The save command's smooth reduction, as the window makes it.
    const bool lisse = args.size() > 1 && args[1] == QStringLiteral("--lisse");
    if (lisse)
        args.removeAt(1);
    if (args.size() < 4 || args.size() > 5)
        return Usage();
    bool ok = false;
    const int width = args[3].toInt(&ok);
    if (!ok || travail::IndexLargeur(width) < 0)
        return Usage();
    int turns = 0;
    if (args.size() == 5) {
        turns = args[4].toInt(&ok);
        if (!ok)
            return Usage();
    }
    // Quarter turns are exact, so four of them give the picture back: only the rest is done.
    turns %= 4;

    const travail::Sortie sortie = travail::SortiePour(width, lisse);
    try {
        // The only owner of the pixels, so each turn frees the picture it replaces.
        travail::TravailFenetre fenetre;
        fenetre.Charger(args[1], travail::Lecture{}, sortie);
        for (int i = 0; i < (turns > 0 ? turns : -turns); ++i)
            fenetre.Tourner(turns > 0 ? 90 : -90);
        if (!fenetre.Enregistrer(args[2], sortie)) {
            Print(QStringLiteral("L'image existe déjà!"));
            return 1;
        }
    } catch (const travail::EPasUneImage&) {
        Print(QStringLiteral("Image non reconnue : %1").arg(args[1]));
        return 1;
    } catch (const plateforme::Exception& e) {
        Print(e.Message());
        return 1;
    } catch (const std::bad_alloc&) {
        Print(plateforme::EOutOfMemory().Message());
        return 1;
    }
    return 0;
}
