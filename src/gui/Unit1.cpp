#include "gui/Unit1.h"

#include "Version.h"
#include "coeur/outils.h"
#include "gui/Unit2.h"
#include "gui/Unit3.h"
#include "gui/Unit4.h"
#include "gui/plateforme/Application.h"
#include "plateforme/JPEGImage.h"
#include "ui_Unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>

using plateforme::ConnectCommand;
using plateforme::TJPEGImage;

Tfrmprincipal* frmprincipal = nullptr;

namespace {

const QString kFiltreOuvrir =
    QStringLiteral("Tous (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp;|Fichier image JPEG (*.jpg)|*.jpg|"
                   "Fichier image JPEG (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp");
const QString kFiltreSauver =
    QStringLiteral("Tous (*.jpg;*.jpeg;)|*.jpg;*.jpeg;|Fichier image JPEG (*.jpg)|*.jpg|"
                   "Fichier image JPEG (*.jpeg)|*.jpeg");

constexpr int kBoiteLargeur = 500;
constexpr int kBoiteHauteur = 375;
constexpr int kBoiteDecalage = 9;

// Only the checked button of the width group is a tab stop, however it came to be checked;
// the others still take the focus from a click or the arrow keys.
void ArretTabulation(QRadioButton* radio, bool checked) {
    radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
}

void Avertir(QWidget* parent, const QString& text) {
    plateforme::MessageDlg(parent, plateforme::MessageKind::Warning,
                           QStringLiteral("Avertissement"), text);
}

// The form cannot name a menu's separator; the tests and the menus' order refer to it.
void NommeSeparateur(QMenu* menu, const QString& name) {
    for (QAction* item : menu->actions())
        if (item->isSeparator()) {
            item->setObjectName(name);
            return;
        }
}

} // namespace

Tfrmprincipal::Tfrmprincipal(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      OpenPictureDialog1(kFiltreOuvrir), SavePictureDialog1(kFiltreSauver),
      OpenPicturesDialog(kFiltreOuvrir), ui(std::make_unique<Ui::Tfrmprincipal>()) {
    ui->setupUi(this);
    setWindowTitle(
        QStringLiteral("Kelmo Resizer %1 - Kelmo").arg(QString::fromUtf8(kelmo::kVersion)));
    move(221, 76);
    setAcceptDrops(true);
    plateforme::LargeurAuTexte(ui->kelmo);
    SavePictureDialog1.SetDefaultExtension(QStringLiteral("jpg"));
    OpenPicturesDialog.SetMultiSelection(true);
    // The client area is fixed; the window is that plus the menu bar, and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    NommeSeparateur(ui->mm_fichier, QStringLiteral("mm_f_blanc"));
    NommeSeparateur(ui->mm_option, QStringLiteral("mm_o_blanc"));
    auto* largeurs = new QActionGroup(this);
    largeurs->setExclusive(true);
    for (QAction* item : {ui->mm_o_largeur1, ui->mm_o_largeur2, ui->mm_o_largeur3})
        largeurs->addAction(item);

    ConnectCommand(ui->pbchargeImg, &QPushButton::clicked, this, &Tfrmprincipal::pbchargeImgClick);
    ConnectCommand(ui->mm_f_open, &QAction::triggered, this, &Tfrmprincipal::pbchargeImgClick);
    ConnectCommand(ui->pbsauveImg, &QPushButton::clicked, this, &Tfrmprincipal::pbsauveImgClick);
    ConnectCommand(ui->mm_f_save, &QAction::triggered, this, &Tfrmprincipal::pbsauveImgClick);
    ConnectCommand(ui->mm_f_lot, &QAction::triggered, this, &Tfrmprincipal::mm_f_lotClick);
    ConnectCommand(ui->pbquit, &QPushButton::clicked, this, &Tfrmprincipal::pbquitClick);
    ConnectCommand(ui->mm_f_quit, &QAction::triggered, this, &Tfrmprincipal::pbquitClick);
    ConnectCommand(ui->pb_rotate90, &QPushButton::clicked, this, &Tfrmprincipal::pb_rotate90Click);
    ConnectCommand(ui->mm_o_gauche, &QAction::triggered, this, &Tfrmprincipal::pb_rotate90Click);
    ConnectCommand(ui->pb_rotate_m_90, &QPushButton::clicked, this,
                   &Tfrmprincipal::pb_rotate_m_90Click);
    ConnectCommand(ui->mm_o_droite, &QAction::triggered, this, &Tfrmprincipal::pb_rotate_m_90Click);
    ConnectCommand(ui->mm_a_about, &QAction::triggered, this, &Tfrmprincipal::mm_a_aboutClick);
    ConnectCommand(ui->kelmo, &plateforme::TLabel::clicked, this, &Tfrmprincipal::kelmoClick);

    // A radio button reports a click only when it becomes checked, by the user or by program.
    const std::array<void (Tfrmprincipal::*)(), 3> handlers{&Tfrmprincipal::mm_o_largeur1Click,
                                                            &Tfrmprincipal::mm_o_largeur2Click,
                                                            &Tfrmprincipal::mm_o_largeur3Click};
    const auto radios = BoutonsLargeur();
    const auto items = MenusLargeur();
    for (size_t i = 0; i < 3; ++i) {
        const auto handler = handlers[i];
        QRadioButton* radio = radios[i];
        ArretTabulation(radio, radio->isChecked());
        connect(radio, &QRadioButton::toggled, this, [this, handler, radio](bool checked) {
            ArretTabulation(radio, checked);
            if (checked)
                plateforme::RunCommand([&] { (this->*handler)(); });
        });
        ConnectCommand(items[i], &QAction::triggered, this, handler);
    }

    // The turn buttons' tips name the keys of their menu items.
    for (const auto& [button, item] : {std::pair{ui->pb_rotate90, ui->mm_o_gauche},
                                       std::pair{ui->pb_rotate_m_90, ui->mm_o_droite}})
        button->setToolTip(QStringLiteral("%1 (%2)").arg(
            button->toolTip(), item->shortcut().toString(QKeySequence::NativeText)));
}

Tfrmprincipal::~Tfrmprincipal() = default;

std::array<QRadioButton*, 3> Tfrmprincipal::BoutonsLargeur() const {
    return {ui->cb_qualite1, ui->cb_qualite2, ui->cb_qualite3};
}

std::array<QAction*, 3> Tfrmprincipal::MenusLargeur() const {
    return {ui->mm_o_largeur1, ui->mm_o_largeur2, ui->mm_o_largeur3};
}

// The choice in force is read from the radio buttons alone; the menu items only mirror it.
const travail::OptionLargeur& Tfrmprincipal::OptionCochee() const {
    const auto radios = BoutonsLargeur();
    for (size_t i = radios.size(); i-- > 1;)
        if (radios[i]->isChecked())
            return travail::kOptionsLargeur[i];
    return travail::kOptionsLargeur[0];
}

void Tfrmprincipal::Ajuste(const travail::OptionLargeur& option) {
    TOutils::AjusteImage(kBoiteLargeur, kBoiteHauteur, option.limiteLargeur, option.limiteHauteur,
                         kBoiteDecalage, kBoiteDecalage, *ui->ctrl_img);
}

void Tfrmprincipal::Ajuste() {
    Ajuste(OptionCochee());
}

void Tfrmprincipal::ChoisirLargeur(int choix) {
    // Checking an unchecked radio button runs this again, nested, through its toggled signal.
    BoutonsLargeur()[size_t(choix)]->setChecked(true);
    MenusLargeur()[size_t(choix)]->setChecked(true);
    Ajuste(travail::kOptionsLargeur[size_t(choix)]);
}

void Tfrmprincipal::mm_o_largeur1Click() {
    ChoisirLargeur(0);
}

void Tfrmprincipal::mm_o_largeur2Click() {
    ChoisirLargeur(1);
}

void Tfrmprincipal::mm_o_largeur3Click() {
    ChoisirLargeur(2);
}

std::unique_ptr<TJPEGImage> Tfrmprincipal::ImageVersJpeg(const QImage& picture) {
    return travail::ImageVersJpeg(picture);
}

void Tfrmprincipal::RedimensionneJpeg(TJPEGImage& source, TJPEGImage& destination, int target) {
    travail::Redimensionne(source, destination, target);
}

void Tfrmprincipal::Afficher(const QString& path) {
    std::optional<QImage> picture = travail::LireImage(path);
    if (!picture)
        return;
    ui->ctrl_img->SetPicture(std::move(*picture));
    Ajuste();
}

void Tfrmprincipal::pbchargeImgClick() {
    if (OpenPictureDialog1.Execute(this))
        Afficher(OpenPictureDialog1.FileName());
    else
        Ajuste();
}

QString Tfrmprincipal::FichierDepose(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty())
        return QString();
    const QUrl first = data->urls().constFirst();
    return first.isLocalFile() ? first.toLocalFile() : QString();
}

QStringList Tfrmprincipal::FichiersDeposes(const QMimeData* data) {
    QStringList fichiers;
    if (data != nullptr && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                fichiers << url.toLocalFile();
    if (fichiers.size() > 1)
        return fichiers;
    // One file is loaded as from the open dialog: the first item, when it is a local file.
    const QString first = FichierDepose(data);
    return first.isEmpty() ? QStringList() : QStringList{first};
}

void Tfrmprincipal::dragEnterEvent(QDragEnterEvent* event) {
    if (!FichiersDeposes(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Tfrmprincipal::dragMoveEvent(QDragMoveEvent* event) {
    if (!FichiersDeposes(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Tfrmprincipal::OuvrirFichiers(const QStringList& fichiers) {
    if (fichiers.isEmpty())
        return;
    QStringList paths;
    for (const QString& fichier : fichiers)
        paths << QFileInfo(fichier).absoluteFilePath();
    // Queued, so that an error box or the batch window stands over a window already shown.
    QMetaObject::invokeMethod(
        this,
        [this, paths] {
            plateforme::RunCommand([&] {
                if (paths.size() == 1)
                    Afficher(paths.constFirst());
                else
                    ReduirePlusieurs(paths);
            });
        },
        Qt::QueuedConnection);
}

void Tfrmprincipal::dropEvent(QDropEvent* event) {
    const QStringList fichiers = FichiersDeposes(event->mimeData());
    if (fichiers.isEmpty())
        return;
    event->acceptProposedAction();
    // Handled once the drop is over, so that a box or a window does not hold the file manager's
    // drag.
    OuvrirFichiers(fichiers);
}

void Tfrmprincipal::ReduirePlusieurs(const QStringList& fichiers) {
    auto* fenetre = new TfrmLot(fichiers, OptionCochee().largeur, this);
    fenetre->setAttribute(Qt::WA_DeleteOnClose);
    fenetre->setWindowModality(Qt::ApplicationModal);
    fenetre->show();
}

void Tfrmprincipal::mm_f_lotClick() {
    if (OpenPicturesDialog.Execute(this))
        ReduirePlusieurs(OpenPicturesDialog.FileNames());
}

void Tfrmprincipal::pbsauveImgClick() {
    const QImage& shown = ui->ctrl_img->Picture();
    if (shown.isNull() || shown.width() == 0 || shown.height() == 0) {
        Avertir(this, QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
        return;
    }
    if (!SavePictureDialog1.Execute(this))
        return;
    if (!travail::EcrireImage(shown, SavePictureDialog1.FileName(), OptionCochee().largeur))
        Avertir(this, QStringLiteral("L'image existe déjà!"));
}

void Tfrmprincipal::pbquitClick() {
    QCoreApplication::quit();
}

void Tfrmprincipal::TourneImage(int angle) {
    // Disabling the window takes the focus from its control; the user gets it back afterwards,
    // so that a second key press turns again.
    const QPointer<QWidget> focus = focusWidget();
    frmWait->show();
    frmWait->raise();
    frmWait->activateWindow();
    setEnabled(false);
    // Whatever happens from here, the wait window goes and the main window takes input again
    // before any error is shown.
    struct Retablir {
        Tfrmprincipal* fenetre;
        const QPointer<QWidget>& focus;
        ~Retablir() {
            frmWait->hide();
            fenetre->setEnabled(true);
            fenetre->activateWindow();
            if (focus)
                focus->setFocus(Qt::OtherFocusReason);
        }
    } retablir{this, focus};
    QCoreApplication::processEvents();
    frmWait->AttendreAffichage();

    const double radians = RadiansDe(angle);
    QImage surface = ui->ctrl_img->Picture();
    int hauteur = surface.height();
    int largeur = surface.width();
    TOutils::PivoteImage(surface, largeur, hauteur, radians);
    ui->ctrl_img->SetWidth(largeur);
    ui->ctrl_img->SetHeight(hauteur);
    // The turned picture becomes the displayed one as it is: no second fresh buffer to fill.
    ui->ctrl_img->SetPicture(std::move(surface));
    ui->ctrl_img->repaint();
    Ajuste();
}

void Tfrmprincipal::pb_rotate90Click() {
    TourneImage(90);
}

void Tfrmprincipal::pb_rotate_m_90Click() {
    TourneImage(-90);
}

void Tfrmprincipal::mm_a_aboutClick() {
    frmAbout->exec();
}

void Tfrmprincipal::kelmoClick() {
    plateforme::ShellOpen(ui->kelmo->text());
}
