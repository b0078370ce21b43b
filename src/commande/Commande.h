#pragma once

#include "coeur/Sortie.h"

#include <QStringList>

#include <atomic>
#include <cstdio>
#include <span>

// The program's command line: what the arguments ask for, and the headless batch that runs
// without any window or display.
namespace commande {

struct Arguments {
    enum class Mode {
        Fenetre,     // no argument: the program as it always was
        Ouvrir,      // one file: the main window with that picture loaded
        FenetreLot,  // several files, a folder, --fenetre or --lot: the batch window alone
        SansFenetre, // --largeur …: the batch without any window
        Aide,        // --help
        Version,     // --version
        Erreur,      // a usage error; `erreur` says which
    };
    Mode mode = Mode::Fenetre;
    QStringList fichiers;
    travail::Sortie sortie;
    QString dossier;
    // Folders are walked down into their subfolders.
    bool recursif = false;
    // Files an earlier run already reduced are reduced again.
    bool toujours = false;
    // The batch window starts reducing at once (--fenetre).
    bool lancer = false;
    // Some choice of the output was given (an Option::reglage): the batch window opens with the
    // choices given rather than with those it remembers.
    bool reglagesDonnes = false;
    QString erreur;

    bool operator==(const Arguments&) const = default;
};

// One option of the command line, all that is known of it: adding an option is adding a row.
struct Option {
    const char16_t* nom;   // "--largeur"
    const char16_t* court; // "-l", nullptr when it has none
    // The value's name in the usage ("N"), nullptr for an option that takes none.
    const char16_t* valeur;
    // Takes the option into `a` (with its value, empty for one that takes none); the reason in
    // French when the value is refused.
    QString (*prendre)(Arguments& a, const QString& valeur);
    // The lines the usage shows for it, without their indent.
    QString (*aide)();
    // It runs the batch without any window.
    bool sansFenetre = false;
    // It opens the batch window with the choices given. The batch's choices go only with an
    // option that runs the batch, with or without its window.
    bool fenetreLot = false;
    // It sets a choice of the output (travail::Sortie).
    bool reglage = false;
};

// Every option, in the usage's order.
std::span<const Option> Options();

// Reads the arguments, without the program's name.
Arguments Analyser(const QStringList& arguments);

// Whether the arguments ask for a mode without windows (any "--" option, or the short name of
// one, but for those that open the batch window): then no display is opened at all. Qt's own
// options ("-platform", "-style"…) take one dash.
bool SansFenetre(const QStringList& arguments);

// Whether the arguments ask for the batch window (--fenetre, --lot): a mistake in them is then
// told in a box, as there may be no terminal to read it.
bool DemandeFenetre(const QStringList& arguments);

// The usage text, in French.
QString Usage();

// Runs the headless batch: one line per file done on `sortie`, one per refused file on
// `erreurs`, then a summary on `sortie`. Setting `annuler` stops it between files. Exit code 0
// when every file was done, 1 when some were refused, 3 when the report could not be written.
int ExecuterSansFenetre(const Arguments& arguments, std::FILE* sortie, std::FILE* erreurs,
                        const std::atomic<bool>& annuler);

// Runs the modes that need no window (batch, help, version, usage errors) and returns the exit
// code; returns -1 for the modes that need the windows.
int ExecuterSiSansFenetre(const Arguments& arguments);

} // namespace commande
