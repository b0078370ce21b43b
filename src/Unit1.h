#pragma once

#include "coeur/Travail.h"
#include "plateforme/gui/Dialogs.h"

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
namespace plateforme {
class TJPEGImage;
}

// The main window and its commands.
class Tfrmprincipal : public QMainWindow {
    Q_OBJECT
public:
    explicit Tfrmprincipal(QWidget* parent = nullptr);
    ~Tfrmprincipal() override;

    void pbchargeImgClick();
    void pbsauveImgClick();
    void pbquitClick();
    void pb_rotate90Click();
    void pb_rotate_m_90Click();
    void mm_o_largeur1Click();
    void mm_o_largeur2Click();
    void mm_o_largeur3Click();
    void mm_a_aboutClick();
    void kelmoClick();

    void TourneImage(int angle);

    // The files the program was started with: one is loaded as if chosen in the open dialog,
    // once the window is up.
    void OuvrirFichiers(const QStringList& fichiers);

    // The job's own conversion and resize (travail), under the window's names.
    static std::unique_ptr<plateforme::TJPEGImage> ImageVersJpeg(const QImage& picture);
    static void RedimensionneJpeg(plateforme::TJPEGImage& source,
                                  plateforme::TJPEGImage& destination, int target);

    plateforme::TOpenPictureDialog OpenPictureDialog1;
    plateforme::TSavePictureDialog SavePictureDialog1;

    // The first dropped item when it is a local file, else an empty string.
    static QString FichierDepose(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Afficher(const QString& path);
    void ChoisirLargeur(int choix);
    std::array<QRadioButton*, 3> BoutonsLargeur() const;
    std::array<QAction*, 3> MenusLargeur() const;
    const travail::OptionLargeur& OptionCochee() const;
    void Ajuste(const travail::OptionLargeur& option);
    void Ajuste();

    std::unique_ptr<Ui::Tfrmprincipal> ui;
};

extern Tfrmprincipal* frmprincipal;
