#pragma once

#include "coeur/Lecture.h"
#include "coeur/Lot.h"

#include <QDialog>
#include <QHash>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QRadioButton;
class QTreeWidgetItem;

// What the batch window opens with from outside: the output, where to write, whether folders are
// walked down and files done before are done again, and whether the run starts at once.
struct ChoixLot {
    travail::Sortie sortie;
    QString dossier;
    bool recursif = false;
    bool toujours = false;
    bool lancer = false;
    // The output's choices were given: they win over those the window remembers.
    bool reglagesDonnes = false;
};

namespace Ui {
class TfrmLot;
}

// Reduces many pictures at once: the files and folders, the size, quality and weight, where to
// write, the run with its progress and a summary. The work runs on other threads; the window
// stays live and can stop it. It can be resized, the list taking the room.
class TfrmLot : public QDialog {
    Q_OBJECT
public:
    // `sortie` is the output chosen at first; the pictures are read at the display depth
    // `profondeur`. A folder stands for its pictures (lot::Developper). The window shows at once;
    // the folders are walked and each file's header read on a thread of its own, the list
    // filling as they come.
    // The choices of the last run or close are taken again over `sortie`, unless
    // `sortieDonnee`.
    TfrmLot(const QStringList& fichiers, const travail::Sortie& sortie, int profondeur,
            QWidget* parent = nullptr, bool sortieDonnee = false);

    // Where the window keeps its choices between runs: a file in the user's configuration
    // folder, or `fichier` from now on (tests give one of their own).
    static QString FichierDesChoix();
    static void GarderLesChoixDans(const QString& fichier);

    // The window for files given from outside, shown alone with `choix`, with no main window:
    // it is deleted once closed, and `fermee` is called then (the program ends).
    static TfrmLot* Seule(const QStringList& fichiers, const ChoixLot& choix, int profondeur,
                          std::function<void()> fermee);
    // A mistake in the choices given from outside (`erreur`, as Analyser words it), told in an
    // error box: the file manager that started the window shows no terminal.
    static void RefuserChoix(const QString& erreur);
    // Stops the listing (without waiting for the header being read) and the run, and waits for
    // the files under way.
    ~TfrmLot() override;

    void pbReduireClick();
    void pbAnnulerClick();
    void pb_dossierClick();
    // Adds the pictures of a folder chosen, with its subfolders' when asked.
    void pb_ajouterDossierClick();
    // Opens the folder of the reduced pictures in the file manager.
    void pbOuvrirDossierClick();

    bool EnCours() const { return enCours_; }
    // Folders still walked, or files whose header is still to be read.
    bool EnListe() const { return listages_ > 0 || aLister_ > 0; }

    // Fermer, Escape and the title bar's button: during a run, it stops and closes once the files
    // being written are done.
    void reject() override;

private:
    // The size buttons, in the order of travail::kTaillesLot, then "Autre".
    std::array<QRadioButton*, travail::kTaillesLot.size() + 1> BoutonsLargeur() const;
    travail::Sortie SortieChoisie() const;
    // Shows `sortie` in the choices.
    void MontrerSortie(const travail::Sortie& sortie);
    // The fields of the frame chosen; the sizes only for the larger side.
    void MontrerCadre();
    // A size or a frame chosen: the smoothing follows its default where that changes, and the
    // sizes are shown again.
    void ChoixChanges();
    void cmb_cadreChange();
    void cb_formatChange();
    // The line under the choices: what the first file will be ("IMG_2041.heic →
    // IMG_2041_1600.webp, 1600 × 1200"), from its header alone.
    void MontrerApercu();
    void GarderChoix() const;
    travail::FormatSortie FormatChoisi() const;
    // Quality and weight only for a format that has them.
    void MontrerFormat();
    QString DossierChoisi() const;
    // The size column: each picture's size and the size it will be saved at, for the width chosen.
    void MontrerTailles();
    void MontrerTaille(size_t ligne, const travail::Sortie& sortie);
    // Adds rows for files (folders replaced by their pictures), each file once: the folders are
    // walked and the headers read on a listing thread, which hands the rows over in steps.
    void Ajouter(const QStringList& chemins, bool recursif);
    void cb_recursifClick();
    struct Trouve;
    // Rows for files a listing found, each file once among all the rows; another name of a file
    // listed already, or an output given by name, gets a row of its own, left.
    void Arrivent(const std::vector<Trouve>& trouves);
    void ListageFini();
    // A row for a file and its first state, for the list to take.
    QTreeWidgetItem* NouvelleLigne(const QString& fichier, const lot::Resultat& resultat);
    // Every file's state in the list, the bar and the summary, this run's and the earlier ones'.
    lot::Bilan MontrerBilan();
    // The choices and the buttons that start something, off during a run.
    void ActiverChoix(bool actifs);
    void EnteteLue(const QString& fichier, const travail::Entete& entete);
    // The state column of row `ligne`: the result's state and remarks, for `sortie` asked.
    void Afficher(int ligne, const lot::Resultat& resultat, const travail::Sortie& sortie);
    void FichierCommence(int index);
    void FichierTermine(int index, const lot::Resultat& resultat);
    void Termine(const QList<lot::Resultat>& resultats, std::exception_ptr erreur);
    void Arreter();

    std::unique_ptr<Ui::TfrmLot> ui;
    QStringList fichiers_;
    // The folders listed, walked again down into their subfolders when avec ses sous-dossiers
    // is ticked afterwards.
    QStringList dossiers_;
    // Each file found below a folder listed: its folder relative to it, kept under an output
    // folder (lot::Demande::sousDossiers).
    QHash<QString, QString> sousDossiers_;
    // What is known of each file, by its row.
    struct Suivi {
        travail::Entete entete; // read as the file is listed
        bool aLire = false;     // its header still to come
        bool lancee = false;    // in a run since the window opened
        lot::Resultat resultat; // of its last run
        bool fait = false;      // written, for `faitPour` into `faitDans`
        travail::Sortie faitPour;
        QString faitDans;
    };
    std::vector<Suivi> suivis_;
    // The row of each file listed, by its path and by what it is (a hard link's other name is the
    // same file).
    QHash<QString, int> lignes_;
    std::map<std::pair<quint64, quint64>, int> identites_;
    // The rows of the files in the run under way, by their index in it.
    QList<int> lances_;
    travail::Sortie sortieLancee_;
    QString dossierLance_;
    const int profondeur_;
    std::atomic<bool> annuler_{false};
    std::thread travail_;
    // The listings (one for each time files are added), which the window never waits for; how
    // many still walk their folders, and how many headers are still to come.
    struct Liste;
    std::shared_ptr<Liste> liste_;
    int listages_ = 0;
    int aLister_ = 0;
    bool enCours_ = false;
    bool fermerApres_ = false;
    // Réduire was asked while folders were still walked.
    bool lancerApres_ = false;
    // Files settled (done, left or refused) among all the listed ones, as the bar shows them.
    int faits_ = 0;
    // The frame whose fields show, and the boxes each frame keeps while another is chosen.
    int cadre_ = 0;
    QSize boite_{1600, 1200};
    QSize remplir_{1080, 1350};
    // The row the line under the choices tells (the first whose header was read), or the number
    // of rows when none was.
    size_t ligneApercu_ = SIZE_MAX;
    // The smoothing default the box was last set to.
    bool lisseParDefaut_ = false;
    // The choices given from outside (a preset), not kept as the user's unless changed.
    std::optional<travail::Sortie> donnee_;
};
