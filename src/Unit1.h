#pragma once

#include "platform/Dialogs.h"

#include <QImage>
#include <QMainWindow>

class QAction;
class QMimeData;
class QRadioButton;

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Tfrmprincipal;
}
namespace plateforme {
class TImage;
class TJPEGImage;
} // namespace plateforme

// The community site, opened by the link label and by the About window's banner.
inline constexpr char kSiteKelmo[] = "http://kelmo-resizer.org";

// One choice of the width option: the saved width and the limits of the display fit.
struct OptionLargeur {
    int largeur;
    int limiteLargeur;
    int limiteHauteur;
};
inline constexpr std::array<OptionLargeur, 3> kOptionsLargeur{{
    {300, 300, 300},
    {400, 400, 375},
    {500, 500, 375},
}};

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

    // A new JPEG image object holding a copy of the picture (pixels shared until written).
    static std::unique_ptr<plateforme::TJPEGImage> ImageVersJpeg(const QImage& picture);

    // Gives `destination` the source scaled so that its larger side is `target`, nearest
    // neighbour; nothing happens for an empty source or a target below 1.
    static void RedimensionneJpeg(plateforme::TJPEGImage& source,
                                  plateforme::TJPEGImage& destination, int target);

    // The load command's reading, without the window: the picture, or nothing when the file is
    // not a picture of its kind (an invalid-picture error). Other errors are raised.
    static std::optional<QImage> LireImage(const QString& path);

    // The save command's writing, without the window: false, writing nothing, when the name is
    // taken. Makes the file's folder the current directory.
    static bool EcrireImage(const QImage& picture, const QString& path, int outputWidth);

    plateforme::TOpenPictureDialog OpenPictureDialog1;
    plateforme::TSavePictureDialog SavePictureDialog1;

    // The first dropped item when it is a local file, else an empty string.
    static QString FichierDepose(const QMimeData* data);

    // Runs inside the turn, after the picture is turned and before it is shown; tests use it to
    // make the turn fail there.
    std::function<void()> SondeRotation;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Afficher(const QString& path);
    void ChoisirLargeur(int choix);
    std::array<QRadioButton*, 3> BoutonsLargeur() const;
    std::array<QAction*, 3> MenusLargeur() const;
    const OptionLargeur& OptionCochee() const;
    void Ajuste(const OptionLargeur& option);
    void Ajuste();

    std::unique_ptr<Ui::Tfrmprincipal> ui;
};

extern Tfrmprincipal* frmprincipal;
