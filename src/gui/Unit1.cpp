#include "gui/Unit1.h"

#include "Produit.h"
#include "coeur/outils.h"
#include "gui/FenetreLot.h"
#include "gui/Unit2.h"
#include "gui/Unit3.h"
#include "gui/widgets/Application.h"
#include "gui/widgets/Controls.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Folder.h"
#include "ui_Unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>

using widgets::ConnectCommand;

Tfrmprincipal* frmprincipal = nullptr;

namespace {

// The load command's entries: "Tous", every extension the program reads, in the form of the
// entries for JPEG and bitmap files that follow it; then one for the other formats' extensions.
QString FiltreOuvrir() {
    const QStringList classiques{QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                 QStringLiteral(".bmp")};
    QStringList toutes = classiques;
    QStringList autres;
    for (const travail::Format& format : travail::Formats())
        for (const QString& extension : format.extensions)
            if (!classiques.contains(extension)) {
                toutes << extension;
                autres << u'*' + extension;
            }
    const QString tous = u'*' + toutes.join(QStringLiteral(";*"));
    return QStringLiteral("Tous (%1)|%1;|Fichier image JPEG (*.jpg)|*.jpg|Fichier image JPEG "
                          "(*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Autres images (%2)|%3")
        .arg(tous, autres.join(u' '), autres.join(u';'));
}
const QString kFiltreSauver =
    QStringLiteral("Tous (*.jpg;*.jpeg;)|*.jpg;*.jpeg;|Fichier image JPEG (*.jpg)|*.jpg|"
                   "Fichier image JPEG (*.jpeg)|*.jpeg");

// Where the window stands on the screen, its frame included.
constexpr QPoint kPlace(221, 76);

constexpr int kBoiteLargeur = 500;
constexpr int kBoiteHauteur = 375;
constexpr int kBoiteDecalage = 9;

// Only the checked button of the width group is a tab stop, however it came to be checked;
// the others still take the focus from a click or the arrow keys.
void ArretTabulation(QRadioButton* bouton, bool coche) {
    bouton->setFocusPolicy(coche ? Qt::StrongFocus : Qt::ClickFocus);
}

void Avertir(QWidget* parent, const QString& text) {
    widgets::MessageDlg(parent, widgets::MessageKind::Warning, QStringLiteral("Avertissement"),
                        text);
}

// The form cannot name a menu's separators; the tests and the menus' order refer to them: `nom`,
// then `nom` followed by 2, 3…
void NommeSeparateurs(QMenu* menu, const QString& nom) {
    int rang = 0;
    for (QAction* article : menu->actions())
        if (article->isSeparator()) {
            ++rang;
            article->setObjectName(rang == 1 ? nom : nom + QString::number(rang));
        }
}

} // namespace

Tfrmprincipal::Tfrmprincipal(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      OpenPictureDialog1(FiltreOuvrir()), SavePictureDialog1(kFiltreSauver),
      OpenPicturesDialog(FiltreOuvrir()), ui(std::make_unique<Ui::Tfrmprincipal>()) {
    ui->setupUi(this);
    setWindowTitle(
        QStringLiteral("Kelmo Resizer %1 - Kelmo").arg(QString::fromUtf8(kelmo::kVersion)));
    move(kPlace);
    setAcceptDrops(true);
    ui->kelmo->setText(QString::fromLatin1(kelmo::kSite));
    widgets::FitWidthToText(ui->kelmo);
    SavePictureDialog1.SetDefaultExtension(QStringLiteral("jpg"));
    OpenPicturesDialog.SetMultiSelection(true);
    // The client area is fixed; the window is that plus the menu bar, and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    NommeSeparateurs(ui->mm_fichier, QStringLiteral("mm_f_blanc"));
    NommeSeparateurs(ui->mm_option, QStringLiteral("mm_o_blanc"));
    auto* largeurs = new QActionGroup(this);
    largeurs->setExclusive(true);
    for (QAction* article : {ui->mm_o_largeur1, ui->mm_o_largeur2, ui->mm_o_largeur3})
        largeurs->addAction(article);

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
    ConnectCommand(ui->kelmo, &widgets::TLabel::clicked, this, &Tfrmprincipal::kelmoClick);
    connect(ui->mm_o_lisse, &QAction::toggled, this, [this] { Preparer(); });

    // A radio button reports a click only when it becomes checked, by the user or by program.
    const std::array<void (Tfrmprincipal::*)(), 3> commandes{&Tfrmprincipal::mm_o_largeur1Click,
                                                             &Tfrmprincipal::mm_o_largeur2Click,
                                                             &Tfrmprincipal::mm_o_largeur3Click};
    const auto boutons = BoutonsLargeur();
    const auto articles = MenusLargeur();
    for (size_t i = 0; i < 3; ++i) {
        const auto commande = commandes[i];
        QRadioButton* bouton = boutons[i];
        ArretTabulation(bouton, bouton->isChecked());
        connect(bouton, &QRadioButton::toggled, this, [this, commande, bouton](bool coche) {
            ArretTabulation(bouton, coche);
            if (coche)
                widgets::RunCommand([&] { (this->*commande)(); });
        });
        ConnectCommand(articles[i], &QAction::triggered, this, commande);
    }

    // The turn buttons' tips name the keys of their menu items.
    for (const auto& [boutonTour, article] : {std::pair{ui->pb_rotate90, ui->mm_o_gauche},
                                              std::pair{ui->pb_rotate_m_90, ui->mm_o_droite}})
        boutonTour->setToolTip(QStringLiteral("%1 (%2)").arg(
            boutonTour->toolTip(), article->shortcut().toString(QKeySequence::NativeText)));
}

Tfrmprincipal::~Tfrmprincipal() = default;

void Tfrmprincipal::showEvent(QShowEvent* evenement) {
    QMainWindow::showEvent(evenement);
    if (place_)
        return;
    place_ = true;
    // The designed place is the frame's, but until a window manager has framed the window Qt
    // can only put its client area there. Once the frame is known (a few milliseconds after the
    // window shows), the window moves once so that the frame stands there; without a window
    // manager (none within 3 seconds) there is no frame and nothing moves.
    auto* attente = new QTimer(this);
    attente->setInterval(20);
    connect(attente, &QTimer::timeout, this, [this, attente, essais = 0]() mutable {
        if (frameGeometry() != geometry()) {
            // Only the client area Qt put there: a window moved since stays where it is.
            if (geometry().topLeft() == kPlace && frameGeometry().topLeft() != kPlace)
                move(kPlace);
        } else if (++essais < 150) {
            return;
        }
        attente->deleteLater();
    });
    attente->start();
}

std::array<QRadioButton*, 3> Tfrmprincipal::BoutonsLargeur() const {
    return {ui->cb_qualite1, ui->cb_qualite2, ui->cb_qualite3};
}

std::array<QAction*, 3> Tfrmprincipal::MenusLargeur() const {
    return {ui->mm_o_largeur1, ui->mm_o_largeur2, ui->mm_o_largeur3};
}

// The choice in force is read from the radio buttons alone; the menu items only mirror it.
const travail::OptionLargeur& Tfrmprincipal::OptionCochee() const {
    return travail::kOptionsLargeur[widgets::CheckedIndex(BoutonsLargeur())];
}

travail::Sortie Tfrmprincipal::Sortie() const {
    return {travail::Regle::Fenetre, OptionCochee().largeur, ui->mm_o_lisse->isChecked()};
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
    Preparer();
}

void Tfrmprincipal::Preparer() {
    travail_.Preparer(Sortie());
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

namespace {

// A refusal of the file `chemin`, in a box that names it.
[[noreturn]] void RefuserFichier(const QString& chemin, QString raison) {
    if (!raison.isEmpty())
        raison[0] = raison[0].toLower();
    throw plateforme::Exception(QStringLiteral("Impossible d'afficher %1 : %2")
                                    .arg(QDir::toNativeSeparators(chemin), raison));
}

} // namespace

bool Tfrmprincipal::Afficher(const QString& chemin, bool dehors) {
    travail::Lecture lecture;
    lecture.profondeur = widgets::DisplayDepth();
    // Told as such, as the batch tells it, whatever each decoder would make of no bytes at all;
    // the open dialog's files keep the boxes they have always had.
    if (const QFileInfo fichier(chemin); dehors && fichier.isFile() && fichier.size() == 0)
        RefuserFichier(chemin, travail::RefusVide());
    try {
        travail_.Charger(chemin, lecture, Sortie());
    } catch (const travail::EPasUneImage& refus) {
        if (dehors)
            RefuserFichier(chemin, refus.Explication());
        return false;
    } catch (const plateforme::EFOpenError&) {
        // Its own words name the file already.
        throw;
    } catch (const plateforme::Exception& erreur) {
        // The boxes a JPEG or bitmap file chosen in the dialog has always had stay as they were;
        // every other one names the file.
        const bool classique = dynamic_cast<const plateforme::EJPEG*>(&erreur) != nullptr ||
                               dynamic_cast<const plateforme::EReadError*>(&erreur) != nullptr;
        if (classique && !dehors)
            throw;
        RefuserFichier(chemin, erreur.Message());
    } catch (const std::bad_alloc&) {
        RefuserFichier(chemin, plateforme::EOutOfMemory().Message());
    }
    ui->ctrl_img->SetPicture(travail_.Image());
    Ajuste();
    return true;
}

void Tfrmprincipal::pbchargeImgClick() {
    if (OpenPictureDialog1.Execute(this))
        Afficher(OpenPictureDialog1.FileName(), false);
    else
        Ajuste();
}

QString Tfrmprincipal::FichierDepose(const QMimeData* donnees) {
    if (donnees == nullptr || !donnees->hasUrls() || donnees->urls().isEmpty())
        return QString();
    const QUrl premier = donnees->urls().constFirst();
    return premier.isLocalFile() ? premier.toLocalFile() : QString();
}

QStringList Tfrmprincipal::FichiersDeposes(const QMimeData* donnees) {
    QStringList fichiers;
    if (donnees != nullptr && donnees->hasUrls())
        for (const QUrl& adresse : donnees->urls())
            if (adresse.isLocalFile())
                fichiers << adresse.toLocalFile();
    if (fichiers.size() > 1)
        return fichiers;
    // One file is loaded as from the open dialog: the first item, when it is a local file.
    const QString premier = FichierDepose(donnees);
    return premier.isEmpty() ? QStringList() : QStringList{premier};
}

void Tfrmprincipal::dragEnterEvent(QDragEnterEvent* evenement) {
    if (!FichiersDeposes(evenement->mimeData()).isEmpty())
        evenement->acceptProposedAction();
}

void Tfrmprincipal::dragMoveEvent(QDragMoveEvent* evenement) {
    if (!FichiersDeposes(evenement->mimeData()).isEmpty())
        evenement->acceptProposedAction();
}

void Tfrmprincipal::OuvrirFichiers(const QStringList& fichiers) {
    if (fichiers.isEmpty())
        return;
    QStringList chemins;
    for (const QString& fichier : fichiers)
        chemins << plateforme::ResolvedPath(fichier);
    // Queued, so that an error box or the batch window stands over a window already shown.
    QMetaObject::invokeMethod(
        this,
        [this, chemins] {
            widgets::RunCommand([&] {
                // Given from outside, a file the dialog would pass over in silence is named: the
                // user sees no dialog and would be left with an empty window.
                // A folder stands for its pictures.
                if (chemins.size() > 1 || plateforme::IsFolder(chemins.constFirst())) {
                    ReduirePlusieurs(chemins);
                    return;
                }
                // Both dialogs then open beside it, as after a file chosen in the open dialog.
                const QString dossier = QFileInfo(chemins.constFirst()).absolutePath();
                QDir::setCurrent(dossier);
                widgets::TPictureDialog::OpenIn(dossier);
                Afficher(chemins.constFirst(), true);
            });
        },
        Qt::QueuedConnection);
}

void Tfrmprincipal::dropEvent(QDropEvent* evenement) {
    const QStringList fichiers = FichiersDeposes(evenement->mimeData());
    if (fichiers.isEmpty())
        return;
    evenement->acceptProposedAction();
    // Handled once the drop is over, so that a box or a window does not hold the file manager's
    // drag.
    OuvrirFichiers(fichiers);
}

void Tfrmprincipal::ReduirePlusieurs(const QStringList& fichiers) {
    auto* fenetre = new TfrmLot(fichiers, Sortie(), widgets::DisplayDepth(), this);
    fenetre->setAttribute(Qt::WA_DeleteOnClose);
    fenetre->setWindowModality(Qt::ApplicationModal);
    fenetre->show();
}

void Tfrmprincipal::mm_f_lotClick() {
    if (OpenPicturesDialog.Execute(this))
        ReduirePlusieurs(OpenPicturesDialog.FileNames());
}

void Tfrmprincipal::pbsauveImgClick() {
    const QImage& montree = ui->ctrl_img->Picture();
    if (montree.isNull() || montree.width() == 0 || montree.height() == 0) {
        Avertir(this, QStringLiteral("Il n'y a pas d'image à sauvegarder!"));
        return;
    }
    if (!SavePictureDialog1.Execute(this))
        return;
    const QString chemin = SavePictureDialog1.FileName();
    // The chosen file's folder becomes the current one, whatever the save then finds there.
    QDir::setCurrent(QFileInfo(chemin).absolutePath());
    if (!travail_.Enregistrer(chemin, Sortie()))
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

    travail_.Tourner(angle);
    const QImage& tournee = travail_.Image();
    ui->ctrl_img->SetWidth(tournee.width());
    ui->ctrl_img->SetHeight(tournee.height());
    // The turned picture becomes the displayed one as it is: no second fresh buffer to fill.
    ui->ctrl_img->SetPicture(tournee);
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
    widgets::ShellOpen(ui->kelmo->text());
}
