#pragma once

#include "coeur/Sortie.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Many pictures at once, with no window: each file reduced exactly as the save command reduces
// the shown picture, written beside its original or into a chosen folder under a name of its
// own, never over an existing file.
namespace lot {

// What to do: the files, the output asked for and where to write (an empty folder means beside
// each original), and the display depth they are read at (travail::Lecture::profondeur).
struct Demande {
    QStringList fichiers;
    travail::Sortie sortie;
    QString dossier;
    // Each file's folder under `dossier` ("jour1"), parallel to `fichiers`, so that a folder
    // walked down keeps its tree there; empty for none, and none at all for all in `dossier`.
    QStringList sousDossiers = {};
    int profondeur = 24;
    // Reduces again a file whose output an earlier run already made (else it is left, told
    // "déjà réduite").
    bool toujours = false;
    // Once stopped, Executer returns as soon as no file is being written: the files still being
    // read are left to their threads, which write nothing and call nothing any more, and end on
    // their own (counted: plateforme::WaitForDetachedThreads lets them end before the process).
    bool abandonnerLesLectures = false;
    // Bytes the pictures in flight may hold together; 0: the machine's share (BudgetPour).
    qint64 budget = 0;
};

// The bytes a batch's pictures in flight may hold together on a machine that has `disponible`
// bytes available as it starts (-1: it does not say): half of it, at least kBudgetPlancher (a
// file alone, on a small machine, as ever) and at most kBudgetPlafond (beyond, more files in
// flight no longer make a batch faster).
inline constexpr qint64 kBudgetPlancher = qint64(512) << 20;
inline constexpr qint64 kBudgetPlafond = qint64(4) << 30;
qint64 BudgetPour(qint64 disponible);

// What the process holds besides the budget, at most (docs/performance.md): the program and its
// libraries, and what each thread's heap keeps free between files.
inline constexpr qint64 kMargeLot = qint64(64) << 20;

// What became of one file.
struct Resultat {
    QString source;
    bool reussi = false;
    QString sortie;         // the file written, when it succeeded
    QSize taille;           // the original's size in pixels, once known
    QSize tailleSortie;     // the written picture's size
    QString raison;         // in French, when it was refused
    bool incomplet = false; // reduced from a file that ended before its picture did
    bool animee = false;    // reduced from the first frame of an animation
    // Left as it was: `sortie` is what an earlier run made of it for this output.
    bool dejaReduite = false;
    int qualite = 0;         // the quality it was saved at; 0 in a lossless format
    qint64 octets = 0;       // the written file's size
    bool tropLourde = false; // heavier than the weight asked for, even at the lowest quality
    // Why the earlier outputs under its names were not taken for this one's ("réglages
    // changés"), when it was written under a further name.
    QString motif;
    // Left, not reduced, for this reason ("réduction de photo.jpg", "même fichier que a.jpg").
    QString laissee;
    // The original's EXIF could not be read: the file was saved without it.
    bool metadonneesIllisibles = false;

    // Never started, or stopped before its end: neither done nor refused.
    bool Annule() const { return !reussi && !dejaReduite && raison.isEmpty() && laissee.isEmpty(); }
};

// `un` for one, else `plusieurs` with the number in it ("%1 images"): French words that agree
// with their number.
QString Compte(int nombre, const QString& un, const QString& plusieurs);

// A result in words, the same for the batch window and the command line.
// The state of a file in a short phrase: "réduite", "déjà réduite", "refusée" or "annulée".
QString Etat(const Resultat& r);
// What the user must know of a file beyond its state, a phrase each with no final stop: a file
// cut short, an animation of which only the first frame was saved, one saved heavier than `sortie`
// asked (its quality and weight), one whose metadata could not be read, why one was refused.
QStringList Remarques(const Resultat& r, const travail::Sortie& sortie);

// What became of a batch's files, counted one by one.
struct Bilan {
    int reduites = 0;
    int incompletes = 0;
    int tropLourdes = 0;
    int dejaReduites = 0;
    int laissees = 0;
    int refusees = 0;
    int annulees = 0;

    void Compter(const Resultat& resultat);
    // "4 images réduites dont 1 incomplète et 1 trop lourde, 3 déjà réduites, 1 laissée, 1
    // refusée, 2 annulées": the words agree with the numbers.
    QString Resume() const;
};

// The files of `fichiers` in their order, each file once: a file named twice, or by two paths,
// would be reduced twice. Each other name of a file already listed (a hard link, a path through
// a link) goes to `memes`, left "même fichier que a.jpg".
QStringList SansDoublons(const QStringList& fichiers, QList<Resultat>* memes = nullptr);
// What SansDoublons tells of `fichier`, another name of `premier`.
Resultat MemeFichier(const QString& fichier, const QString& premier);

// Why the outputs of `demande` cannot be named, in French (its template refused, or, without
// "{nom}", two of its files written into one folder); empty when they can. Both routes ask it
// before a run, which it refuses whole.
QString RefusDesNoms(const Demande& demande);

// Reduces one file: the bytes of the save command for that picture at that width, published
// under the first free NomSortie with its Fiche; with `toujours` false, a file whose output an
// earlier run made (its Fiche says this very original, as it is now, these choices, and the file
// is whole; where the file system keeps no notes, the file has the very bytes this run would
// write) is left, as the batch leaves it. Never throws: a refusal is told in the result.
Resultat ReduireFichier(const QString& source, const travail::Sortie& sortie,
                        const QString& dossier, int profondeur = 24, bool toujours = true);

// Reduces every file of the request on all cores, as many pictures in flight as the memory budget
// allows. `commence` is called as a file is started and `termine` once it has ended, from a
// worker thread, one call at a time, with the file's index in the request; `decode` once the
// file's memory is granted and its decoding starts (a started file may wait for it), from the
// file's thread. Once `annuler` is set no new file is started, nor a file's decoding still
// waiting for its memory; the files under way finish, or with Demande::abandonnerLesLectures only
// those being written. Returns the results in the request's order (files never started or left
// have reussi false and an empty raison).
QList<Resultat> Executer(const Demande& demande, const std::atomic<bool>& annuler,
                         const std::function<void(int, const Resultat&)>& termine = {},
                         const std::function<void(int)>& commence = {},
                         const std::function<void(int)>& decode = {});

} // namespace lot
