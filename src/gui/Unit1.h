#pragma once

#include "coeur/TravailFenetre.h"
#include "gui/widgets/Dialogs.h"

#include <QImage>
#include <QMainWindow>

class QAction;
class QMimeData;
class QRadioButton;

#include <array>
#include <memory>

namespace Ui {
class Tfrmprincipal;
}

// The main window and its commands.
class Tfrmprincipal : public QMainWindow {
    Q_OBJECT
public:
    explicit Tfrmprincipal(QWidget* parent = nullptr);
    ~Tfrmprincipal() override;

    void pbchargeImgClick();
    void pbsauveImgClick();
    void mm_f_lotClick();
    void pbquitClick();
    void pb_rotate90Click();
    void pb_rotate_m_90Click();
    void mm_o_largeur1Click();
    void mm_o_largeur2Click();
    void mm_o_largeur3Click();
    void mm_a_aboutClick();
    void kelmoClick();

    void TourneImage(int angle);

    // Files given from outside (the command line, a drop), handled once the window is up: one is
    // loaded as if chosen in the open dialog, several go to the batch window.
    void OuvrirFichiers(const QStringList& fichiers);

    // Shows the batch window, modal over this one, for these files at the width option in force.
    void ReduirePlusieurs(const QStringList& fichiers);

    widgets::TOpenPictureDialog OpenPictureDialog1;
    widgets::TSavePictureDialog SavePictureDialog1;
    widgets::TOpenPictureDialog OpenPicturesDialog; // several selection, for the batch window

    // The first dropped item when it is a local file, else an empty string.
    static QString FichierDepose(const QMimeData* donnees);
    // What a drop opens: every local file when there are several (the batch window), else
    // FichierDepose alone; empty when nothing.
    static QStringList FichiersDeposes(const QMimeData* donnees);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The shown picture, and the file it was read from as long as it is shown untouched: a
    // smooth save is then made from the file, as the batch makes it.
    travail::TravailFenetre travail_;

    // Loads and shows the picture of a file. Chosen in the open dialog (`dehors` false), a file
    // that is not a picture of its kind is passed over in silence (false) and the errors are
    // told as they come; given from outside, where the user saw no dialog, every refusal names
    // the file and says why.
    bool Afficher(const QString& chemin, bool dehors);
    void ChoisirLargeur(int choix);
    std::array<QRadioButton*, 3> BoutonsLargeur() const;
    std::array<QAction*, 3> MenusLargeur() const;
    const travail::OptionLargeur& OptionCochee() const;
    // The output the width option in force asks for.
    travail::Sortie Sortie() const;
    void Ajuste(const travail::OptionLargeur& option);
    void Ajuste();
    // The output changed: a smooth save's reading for it starts.
    void Preparer();

    std::unique_ptr<Ui::Tfrmprincipal> ui;
    // Whether the window has been put where it was designed to stand, its frame included.
    bool place_ = false;
};

extern Tfrmprincipal* frmprincipal;
