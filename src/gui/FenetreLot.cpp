#include "gui/FenetreLot.h"

#include "coeur/Dossiers.h"
#include "coeur/Ecriture.h"
#include "coeur/Noms.h"
#include "coeur/Sortie.h"
#include "gui/widgets/Application.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Dialogs.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Folder.h"
#include "plateforme/io/Threads.h"
#include "ui_FenetreLot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

using widgets::ConnectCommand;

namespace {

enum Colonne { kNom, kTaille, kEtat };

constexpr QSize kTailleOuverte(780, 750);

// The metadata list's entries after its first, the batch's default.
constexpr std::array kMetadonnees{travail::Metadonnees::Essentielles, travail::Metadonnees::Toutes,
                                  travail::Metadonnees::Aucune};

// The frame list's entries: the larger side (at the sizes above, or the main window's rule at
// its widths), a box, a percentage, a fill; and their words in the settings.
constexpr std::array kCadres{travail::Regle::PlusGrandCote, travail::Regle::Boite,
                             travail::Regle::Pourcent, travail::Regle::Remplir};
constexpr std::array<const char16_t*, kCadres.size()> kMotsCadres{u"largeur", u"boite", u"pourcent",
                                                                  u"remplir"};

int IndexCadre(travail::Regle regle) {
    const auto trouve = std::find(kCadres.begin(), kCadres.end(), regle);
    return trouve == kCadres.end() ? 0 : int(trouve - kCadres.begin());
}

constexpr qint64 kOctetsChoixMaximal = 64 * 1024;

// A refusal in the core's words ("modèle de nom …") as a sentence of its own.
QString Phrase(const QString& refus) {
    QString phrase = plateforme::ErrorBoxText(refus);
    if (!phrase.isEmpty())
        phrase[0] = phrase[0].toUpper();
    return phrase;
}

QString& FichierChoisi() {
    static QString fichier;
    return fichier;
}

// A whole number the settings hold, when it is one within the bounds.
std::optional<int> EntierGarde(const QSettings& reglages, const QString& cle, int minimum,
                               int maximum) {
    bool ok = false;
    const int valeur = reglages.value(cle).toInt(&ok);
    if (!ok || valeur < minimum || valeur > maximum)
        return std::nullopt;
    return valeur;
}

// The choices the settings hold, each taken only when it is one the window offers (the file is
// the user's to edit); nothing when none were kept.
std::optional<travail::Sortie> ChoixGardes(const QString& fichier) {
    // A dozen short lines: a file far larger is none the window wrote, and is not read.
    if (QFileInfo(fichier).size() > kOctetsChoixMaximal)
        return std::nullopt;
    const QSettings reglages(fichier, QSettings::IniFormat);
    const QString mot = reglages.value(QStringLiteral("cadre")).toString();
    const auto cadre = std::find_if(kMotsCadres.begin(), kMotsCadres.end(),
                                    [&](const char16_t* m) { return mot == QStringView(m); });
    if (cadre == kMotsCadres.end())
        return std::nullopt;
    const travail::Regle regle = kCadres[size_t(cadre - kMotsCadres.begin())];
    const auto cote = [&](const char* cle) {
        return EntierGarde(reglages, QString::fromLatin1(cle), travail::kTailleMinimale,
                           travail::kTailleMaximale);
    };
    travail::Sortie sortie = travail::SortiePour(cote("largeur").value_or(1600));
    if (regle != travail::Regle::PlusGrandCote) {
        sortie.regle = regle;
        sortie.largeur = regle == travail::Regle::Pourcent
                             ? EntierGarde(reglages, QStringLiteral("pourcent"),
                                           travail::kPourcentMinimal, travail::kPourcentMaximal)
                                   .value_or(50)
                             : cote("largeur").value_or(1600);
        sortie.hauteur = regle == travail::Regle::Pourcent ? 0 : cote("hauteur").value_or(1200);
    }
    sortie.lisse = !reglages.value(QStringLiteral("sansLissage")).toBool();
    sortie.qualite = EntierGarde(reglages, QStringLiteral("qualite"), travail::kQualiteMinimale,
                                 travail::kQualiteMaximale)
                         .value_or(sortie.qualite);
    sortie.poidsKo =
        EntierGarde(reglages, QStringLiteral("poids"), 0, travail::kPoidsMaximalKo).value_or(0);
    const QString format = reglages.value(QStringLiteral("format")).toString();
    sortie.format =
        format == u"origine" ? travail::FormatSortie::Origine : travail::FormatSortie::Jpeg;
    for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
        if (format == ecrivain.mot)
            sortie.format = ecrivain.format;
    sortie.metadonnees = travail::MetadonneesPour(sortie.regle);
    if (const auto choix =
            EntierGarde(reglages, QStringLiteral("metadonnees"), 1, int(kMetadonnees.size())))
        sortie.metadonnees = kMetadonnees[size_t(*choix - 1)];
    sortie.dateOriginale = reglages.value(QStringLiteral("dateFichier")).toBool();
    const QString modele = reglages.value(QStringLiteral("modele")).toString();
    if (!modele.isEmpty() && lot::RefusModele(modele).isEmpty())
        sortie.modele = modele;
    return sortie;
}

} // namespace

TfrmLot::TfrmLot(const QStringList& fichiers, const travail::Sortie& sortie, int profondeur,
                 QWidget* parent, bool sortieDonnee)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TfrmLot>()), profondeur_(profondeur) {
    ui->setupUi(this);
    // Opened larger than its least size where the screen allows, for a folder's worth of rows.
    if (const QScreen* ecran = QGuiApplication::primaryScreen())
        resize(kTailleOuverte.boundedTo(ecran->availableSize() * 9 / 10).expandedTo(minimumSize()));
    // The list takes what the window gains; the name and state columns share what the list
    // gains, the size column staying whole, and all three in sight.
    ui->ly_fenetre->setStretchFactor(ui->lv_fichiers, 1);
    QHeaderView* titres = ui->lv_fichiers->header();
    titres->setSectionsMovable(false);
    titres->setStretchLastSection(false);
    titres->setMinimumSectionSize(60);
    titres->setSectionResizeMode(kNom, QHeaderView::Stretch);
    titres->setSectionResizeMode(kTaille, QHeaderView::ResizeToContents);
    titres->setSectionResizeMode(kEtat, QHeaderView::Stretch);

    for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
        ui->cb_format->addItem(ecrivain.nom, int(ecrivain.format));
    ui->cb_format->addItem(QStringLiteral("Celui de l'original"),
                           int(travail::FormatSortie::Origine));
    const std::optional<travail::Sortie> gardee =
        sortieDonnee ? std::nullopt : ChoixGardes(FichierDesChoix());
    MontrerSortie(gardee.value_or(sortie));
    if (sortieDonnee)
        donnee_ = SortieChoisie();
    ui->pg_progression->setFormat(QStringLiteral("%v / %m"));
    // No count to show until the first rows come.
    ui->pg_progression->setRange(0, 1);
    ui->pg_progression->setTextVisible(false);
    ui->pbOuvrirDossier->setEnabled(false);

    ConnectCommand(ui->pbReduire, &QPushButton::clicked, this, &TfrmLot::pbReduireClick);
    ConnectCommand(ui->pbAnnuler, &QPushButton::clicked, this, &TfrmLot::pbAnnulerClick);
    ConnectCommand(ui->pbFermer, &QPushButton::clicked, this, &TfrmLot::reject);
    ConnectCommand(ui->pb_dossier, &QPushButton::clicked, this, &TfrmLot::pb_dossierClick);
    ConnectCommand(ui->pb_ajouterDossier, &QPushButton::clicked, this,
                   &TfrmLot::pb_ajouterDossierClick);
    ConnectCommand(ui->pbOuvrirDossier, &QPushButton::clicked, this,
                   &TfrmLot::pbOuvrirDossierClick);
    for (QRadioButton* bouton : BoutonsLargeur())
        ConnectCommand(bouton, &QRadioButton::toggled, this, &TfrmLot::ChoixChanges);
    for (QSpinBox* champ :
         {ui->sb_largeur, ui->sb_cadreLargeur, ui->sb_cadreHauteur, ui->sb_pourcent})
        ConnectCommand(champ, &QSpinBox::valueChanged, this, &TfrmLot::ChoixChanges);
    ConnectCommand(ui->cmb_cadre, &QComboBox::currentIndexChanged, this, &TfrmLot::cmb_cadreChange);
    connect(ui->rb_autre, &QRadioButton::toggled, this, &TfrmLot::MontrerCadre);
    connect(ui->cb_poids, &QCheckBox::toggled, ui->sb_poids, &QWidget::setEnabled);
    ConnectCommand(ui->cb_format, &QComboBox::currentIndexChanged, this, &TfrmLot::cb_formatChange);
    ConnectCommand(ui->ed_modele, &QLineEdit::textChanged, this, &TfrmLot::MontrerApercu);
    ui->pbReduire->setFocus();
    // A folder given alone is an album: its subfolders too, unless unticked.
    if (fichiers.size() == 1 && plateforme::IsFolder(fichiers.constFirst()))
        ui->cb_recursif->setChecked(true);
    ConnectCommand(ui->cb_recursif, &QCheckBox::toggled, this, &TfrmLot::cb_recursifClick);
    Ajouter(fichiers, ui->cb_recursif->isChecked());
}

TfrmLot* TfrmLot::Seule(const QStringList& fichiers, const ChoixLot& choix, int profondeur,
                        std::function<void()> fermee) {
    auto* fenetre = new TfrmLot({}, choix.sortie, profondeur, nullptr, choix.reglagesDonnes);
    Ui::TfrmLot& ui = *fenetre->ui;
    // A folder given alone is an album, as when the window opens over the main one.
    const bool recursif =
        choix.recursif || (fichiers.size() == 1 && plateforme::IsFolder(fichiers.constFirst()));
    ui.cb_recursif->setChecked(recursif);
    ui.cb_toujours->setChecked(choix.toujours);
    if (!choix.dossier.isEmpty()) {
        ui.ed_dossier->setText(QDir::toNativeSeparators(choix.dossier));
        ui.rb_dossier->setEnabled(true);
        ui.rb_dossier->setChecked(true);
    }
    fenetre->Ajouter(fichiers, recursif);
    fenetre->setAttribute(Qt::WA_DeleteOnClose);
    connect(fenetre, &QObject::destroyed, qApp, [fermee = std::move(fermee)] {
        if (fermee)
            fermee();
    });
    fenetre->show();
    // Started from the file manager's menu: the run begins once the window shows, with no key
    // pressed; its progress, lines and summary are the window's as after a click.
    if (choix.lancer)
        QMetaObject::invokeMethod(
            fenetre, [fenetre] { widgets::RunCommand([fenetre] { fenetre->pbReduireClick(); }); },
            Qt::QueuedConnection);
    return fenetre;
}

void TfrmLot::RefuserChoix(const QString& erreur) {
    widgets::MessageDlg(nullptr, widgets::MessageKind::Error, widgets::ApplicationTitle(),
                        QStringLiteral("Impossible d'ouvrir la fenêtre « Réduire plusieurs images "
                                       "» : %1\n\nkelmo_resizer --help pour l'aide.")
                            .arg(plateforme::ErrorBoxText(erreur)));
}

// What the listing's thread and the window share: the window may close while a folder is walked
// or a header read.
struct TfrmLot::Liste {
    std::mutex mutex;
    TfrmLot* fenetre; // none once the window is gone
};

// A file a listing found, as it hands it to the window.
struct TfrmLot::Trouve {
    QString fichier;
    QString sousDossier;
    std::optional<std::pair<quint64, quint64>> identite;
    // Its state before any run: left (an output given by name), or refused (a folder that
    // cannot be read); else none.
    lot::Resultat resultat;
};

namespace {

// Rows handed to the window at a time: a folder of tens of thousands fills in steps, the window
// answering between them.
constexpr size_t kLignesParEtape = 1000;

} // namespace

// Listing threads are detached and cannot be joined, so they are cut off instead: once the pointer
// is cleared under the lock, a thread that finishes a header finds no window and returns. The
// batch's thread does use this object, so Arreter must wait for it before the members go.
TfrmLot::~TfrmLot() {
    if (liste_) {
        const std::lock_guard verrou(liste_->mutex);
        liste_->fenetre = nullptr;
    }
    Arreter();
}

// Blocks until lot::Executer has seen the flag and returned. The join is needed: destroying a
// std::thread that is still joinable ends the program.
void TfrmLot::Arreter() {
    annuler_ = true;
    if (travail_.joinable())
        travail_.join();
}

void TfrmLot::Ajouter(const QStringList& chemins, bool recursif) {
    if (chemins.isEmpty())
        return;
    for (const QString& chemin : chemins)
        if (plateforme::IsFolder(chemin) && !dossiers_.contains(chemin))
            dossiers_ << chemin;
    // One state for every listing the window starts, shared with their threads.
    if (!liste_) {
        liste_ = std::make_shared<Liste>();
        liste_->fenetre = this;
    }
    ++listages_;
    travail::Lecture lecture;
    lecture.profondeur = profondeur_;
    // Walks the folders, hands the rows over in steps, then reads each header (no pixel
    // decoded): a folder of thousands of photos lists while the window answers, the sizes shown
    // and a file the batch would refuse marked before the run.
    const auto lister = [liste = liste_, chemins, recursif, lecture](bool ici) {
        // Under the lock, so that the window cannot go meanwhile; a call still queued when it is
        // gone is dropped by Qt. False once it is gone.
        const auto donner = [&](auto etape) {
            const std::lock_guard verrou(liste->mutex);
            TfrmLot* fenetre = liste->fenetre;
            if (fenetre == nullptr)
                return false;
            if (ici)
                etape(fenetre);
            else
                QMetaObject::invokeMethod(
                    fenetre, [fenetre, etape] { widgets::RunCommand([&] { etape(fenetre); }); },
                    Qt::QueuedConnection);
            return true;
        };
        std::vector<Trouve> trouves;
        try {
            const lot::Contenu contenu = lot::Developper(chemins, recursif);
            for (const QString& fichier : contenu.fichiers) {
                Trouve trouve{
                    plateforme::ResolvedPath(fichier), contenu.sousDossiers.value(fichier), {}, {}};
                trouve.identite = plateforme::FileIdentity(trouve.fichier);
                trouve.resultat.source = trouve.fichier;
                trouves.push_back(std::move(trouve));
            }
            for (const lot::Resultat& laissee : contenu.laissees + contenu.refus)
                trouves.push_back({laissee.source, {}, {}, laissee});
        } catch (...) {
            // Out of memory for the names: what was found is listed.
        }
        for (size_t debut = 0; debut < trouves.size(); debut += kLignesParEtape) {
            const std::vector<Trouve> etape(
                trouves.begin() + qsizetype(debut),
                trouves.begin() + qsizetype(std::min(debut + kLignesParEtape, trouves.size())));
            if (!donner([etape](TfrmLot* fenetre) { fenetre->Arrivent(etape); }))
                return;
        }
        if (!donner([](TfrmLot* fenetre) { fenetre->ListageFini(); }))
            return;
        for (const Trouve& trouve : trouves) {
            if (!trouve.resultat.laissee.isEmpty() || !trouve.resultat.raison.isEmpty())
                continue;
            const travail::Entete entete = travail::LireEntete(trouve.fichier, lecture);
            if (!donner([fichier = trouve.fichier, entete](TfrmLot* fenetre) {
                    fenetre->EnteteLue(fichier, entete);
                }))
                return;
        }
    };
    try {
        plateforme::StartDetached([lister] { lister(false); });
    } catch (const std::system_error&) {
        // No thread to be had: listed here, the window waiting meanwhile.
        lister(true);
    }
}

QTreeWidgetItem* TfrmLot::NouvelleLigne(const QString& fichier, const lot::Resultat& resultat) {
    lignes_.insert(fichier, int(fichiers_.size()));
    fichiers_ << fichier;
    suivis_.emplace_back();
    Suivi& suivi = suivis_.back();
    suivi.resultat = resultat;
    suivi.entete.refus = resultat.raison;
    // Left or refused already: told, not read.
    suivi.aLire = resultat.laissee.isEmpty() && resultat.raison.isEmpty();
    aLister_ += suivi.aLire ? 1 : 0;
    auto* article = new QTreeWidgetItem;
    article->setText(kNom, QFileInfo(fichier).fileName());
    article->setToolTip(kNom, QDir::toNativeSeparators(fichier));
    article->setText(kEtat, QStringLiteral("En attente"));
    article->setToolTip(kEtat, article->text(kEtat));
    return article;
}

void TfrmLot::Arrivent(const std::vector<Trouve>& trouves) {
    const int avant = int(fichiers_.size());
    QList<QTreeWidgetItem*> articles;
    for (const Trouve& trouve : trouves) {
        // Listed already: a folder walked again down into its subfolders.
        if (lignes_.contains(trouve.fichier))
            continue;
        lot::Resultat resultat = trouve.resultat;
        if (trouve.identite && resultat.laissee.isEmpty()) {
            const auto [vu, nouveau] = identites_.try_emplace(*trouve.identite, fichiers_.size());
            // One file under two names is reduced once.
            if (!nouveau)
                resultat =
                    lot::MemeFichier(trouve.fichier, QFileInfo(fichiers_[vu->second]).fileName());
        }
        if (!trouve.sousDossier.isEmpty())
            sousDossiers_.insert(trouve.fichier, trouve.sousDossier);
        articles << NouvelleLigne(trouve.fichier, resultat);
    }
    ui->lv_fichiers->addTopLevelItems(articles);
    for (int ligne = avant; ligne < int(fichiers_.size()); ++ligne)
        if (!suivis_[size_t(ligne)].aLire)
            Afficher(ligne, suivis_[size_t(ligne)].resultat, {});
    ui->pg_progression->setRange(0, int(fichiers_.size()));
    ui->pg_progression->setValue(faits_);
    ui->pg_progression->setTextVisible(true);
    // The line under the choices names the first file as soon as there is one.
    if (avant == 0 && !fichiers_.isEmpty())
        MontrerApercu();
}

void TfrmLot::ListageFini() {
    --listages_;
    // Réduire asked while the folders were walked: the run takes them all.
    if (listages_ == 0 && lancerApres_) {
        lancerApres_ = false;
        pbReduireClick();
    }
}

void TfrmLot::EnteteLue(const QString& fichier, const travail::Entete& entete) {
    const auto ligne = lignes_.constFind(fichier);
    if (ligne == lignes_.constEnd() || !suivis_[size_t(*ligne)].aLire)
        return;
    --aLister_;
    Suivi& suivi = suivis_[size_t(*ligne)];
    suivi.aLire = false;
    suivi.entete = entete;
    // A file already run tells its own state; its result's size wins.
    if (!suivi.lancee && !entete.refus.isEmpty()) {
        suivi.resultat.raison = entete.refus;
        Afficher(*ligne, suivi.resultat, suivi.faitPour);
    }
    if (suivi.resultat.taille.isValid())
        suivi.entete.taille = suivi.resultat.taille;
    MontrerTaille(size_t(*ligne), SortieChoisie());
    // The line under the choices tells the first file whose header is read: only a size read
    // before the one it tells can change it.
    if (size_t(*ligne) < ligneApercu_ && suivi.entete.taille.isValid() &&
        !suivi.entete.taille.isEmpty())
        MontrerApercu();
}

// The order must follow kTaillesLot, with rb_autre at the end. A preset added there needs a button
// here too: the array would grow with it, and its last entry, which the constructor takes for
// rb_autre, would be a null pointer.
std::array<QRadioButton*, travail::kTaillesLot.size() + 1> TfrmLot::BoutonsLargeur() const {
    return {ui->rb_largeur1, ui->rb_largeur2, ui->rb_largeur3, ui->rb_largeur4, ui->rb_largeur5,
            ui->rb_largeur6, ui->rb_largeur7, ui->rb_largeur8, ui->rb_autre};
}

QString TfrmLot::FichierDesChoix() {
    if (!FichierChoisi().isEmpty())
        return FichierChoisi();
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/fenetre-lot.conf");
}

void TfrmLot::GarderLesChoixDans(const QString& fichier) {
    FichierChoisi() = fichier;
}

void TfrmLot::GarderChoix() const {
    const travail::Sortie sortie = SortieChoisie();
    // A preset's choices are the preset's: the user's own stay for the next opening.
    if (donnee_ && sortie == *donnee_)
        return;
    QSettings reglages(FichierDesChoix(), QSettings::IniFormat);
    const int cadre = ui->cmb_cadre->currentIndex();
    reglages.setValue(QStringLiteral("cadre"), QString::fromUtf16(kMotsCadres[size_t(cadre)]));
    if (sortie.regle == travail::Regle::Pourcent) {
        reglages.setValue(QStringLiteral("pourcent"), sortie.largeur);
    } else {
        reglages.setValue(QStringLiteral("largeur"), sortie.largeur);
        reglages.setValue(QStringLiteral("hauteur"), sortie.hauteur);
    }
    reglages.setValue(QStringLiteral("sansLissage"), !sortie.lisse);
    reglages.setValue(QStringLiteral("qualite"), sortie.qualite);
    reglages.setValue(QStringLiteral("poids"), sortie.poidsKo);
    reglages.setValue(QStringLiteral("format"), sortie.format == travail::FormatSortie::Origine
                                                    ? QStringLiteral("origine")
                                                    : travail::EcrivainDe(sortie.format).mot);
    reglages.setValue(QStringLiteral("metadonnees"), ui->cmb_metadonnees->currentIndex());
    reglages.setValue(QStringLiteral("dateFichier"), sortie.dateOriginale);
    reglages.setValue(QStringLiteral("modele"), ui->ed_modele->text());
}

void TfrmLot::MontrerSortie(const travail::Sortie& sortie) {
    const int cadre = IndexCadre(sortie.regle);
    if (cadre == 0) {
        const auto boutons = BoutonsLargeur();
        const auto offerte =
            std::find(travail::kTaillesLot.begin(), travail::kTaillesLot.end(), sortie.largeur);
        if (offerte == travail::kTaillesLot.end()) {
            ui->sb_largeur->setValue(sortie.largeur);
            boutons.back()->setChecked(true);
        } else {
            boutons[size_t(offerte - travail::kTaillesLot.begin())]->setChecked(true);
        }
    } else if (sortie.regle == travail::Regle::Pourcent) {
        ui->sb_pourcent->setValue(sortie.largeur);
    } else {
        (sortie.regle == travail::Regle::Boite ? boite_ : remplir_) =
            QSize(sortie.largeur, sortie.hauteur);
    }
    // The fields show the box of the frame shown.
    cadre_ = -1;
    ui->cmb_cadre->setCurrentIndex(cadre);
    MontrerCadre();
    ui->sb_qualite->setValue(sortie.qualite);
    ui->cb_poids->setChecked(sortie.poidsKo > 0);
    if (sortie.poidsKo > 0)
        ui->sb_poids->setValue(sortie.poidsKo);
    ui->sb_poids->setEnabled(ui->cb_poids->isChecked());
    lisseParDefaut_ = travail::LisseParDefaut(sortie.regle);
    ui->cb_sansLissage->setChecked(!sortie.lisse);
    ui->cb_format->setCurrentIndex(ui->cb_format->findData(int(sortie.format)));
    MontrerFormat();
    // The first entry is the batch's default, which follows the size.
    ui->cmb_metadonnees->setCurrentIndex(
        sortie.metadonnees == travail::MetadonneesPour(sortie.regle)
            ? 0
            : 1 + int(std::find(kMetadonnees.begin(), kMetadonnees.end(), sortie.metadonnees) -
                      kMetadonnees.begin()));
    ui->cb_dateFichier->setChecked(sortie.dateOriginale);
    ui->ed_modele->setText(sortie.modele == QStringView(travail::kModeleParDefaut) ? QString()
                                                                                   : sortie.modele);
}

void TfrmLot::MontrerCadre() {
    const int cadre = ui->cmb_cadre->currentIndex();
    const QSize champs(ui->sb_cadreLargeur->value(), ui->sb_cadreHauteur->value());
    if (cadre_ == IndexCadre(travail::Regle::Boite))
        boite_ = champs;
    else if (cadre_ == IndexCadre(travail::Regle::Remplir))
        remplir_ = champs;
    if (cadre != cadre_ && (kCadres[size_t(cadre)] == travail::Regle::Boite ||
                            kCadres[size_t(cadre)] == travail::Regle::Remplir)) {
        const QSize boite = kCadres[size_t(cadre)] == travail::Regle::Boite ? boite_ : remplir_;
        ui->sb_cadreLargeur->setValue(boite.width());
        ui->sb_cadreHauteur->setValue(boite.height());
    }
    cadre_ = cadre;
    const travail::Regle regle = kCadres[size_t(cadre)];
    const bool boite = regle == travail::Regle::Boite || regle == travail::Regle::Remplir;
    for (QWidget* champ :
         {static_cast<QWidget*>(ui->sb_cadreLargeur), static_cast<QWidget*>(ui->lb_fois),
          static_cast<QWidget*>(ui->sb_cadreHauteur)})
        champ->setVisible(boite);
    ui->sb_pourcent->setVisible(regle == travail::Regle::Pourcent);
    // The sizes above are the larger side's.
    for (QRadioButton* bouton : BoutonsLargeur())
        bouton->setEnabled(cadre == 0);
    ui->sb_largeur->setEnabled(cadre == 0 && ui->rb_autre->isChecked());
}

void TfrmLot::cmb_cadreChange() {
    MontrerCadre();
    ChoixChanges();
}

void TfrmLot::cb_formatChange() {
    MontrerFormat();
    MontrerApercu();
}

void TfrmLot::ChoixChanges() {
    // Smooth but at the main window's widths: the box follows the default as it changes, and
    // keeps what was ticked while it does not.
    const bool defaut = travail::LisseParDefaut(SortieChoisie().regle);
    if (defaut != lisseParDefaut_) {
        lisseParDefaut_ = defaut;
        ui->cb_sansLissage->setChecked(!defaut);
    }
    MontrerTailles();
}

void TfrmLot::MontrerApercu() {
    // The first file whose header was read; before that, the first file.
    const auto lue = std::find_if(suivis_.begin(), suivis_.end(), [](const Suivi& suivi) {
        return suivi.entete.taille.isValid() && !suivi.entete.taille.isEmpty();
    });
    if (suivis_.empty()) {
        ligneApercu_ = SIZE_MAX;
        ui->lb_apercu->clear();
        return;
    }
    ligneApercu_ = size_t(lue - suivis_.begin());
    const size_t ligne = lue == suivis_.end() ? 0 : ligneApercu_;
    const QString& fichier = fichiers_[qsizetype(ligne)];
    travail::Sortie sortie = SortieChoisie();
    if (const QString refus = lot::RefusModele(sortie.modele); !refus.isEmpty()) {
        ui->lb_apercu->setText(Phrase(refus));
        return;
    }
    const QString nom = QFileInfo(fichier).fileName();
    if (lue == suivis_.end()) {
        ui->lb_apercu->setText(nom + QStringLiteral(" → …"));
        return;
    }
    const travail::Entete& entete = lue->entete;
    if (sortie.format == travail::FormatSortie::Origine)
        sortie.format = entete.origine;
    const QSize sauvee = travail::TailleSauvee(entete.taille, sortie);
    ui->lb_apercu->setText(QStringLiteral("%1 → %2, %3 × %4")
                               .arg(nom, lot::Ecrire(lot::NomDe(fichier, sortie, 1, sauvee)))
                               .arg(sauvee.width())
                               .arg(sauvee.height()));
}

travail::Sortie TfrmLot::SortieChoisie() const {
    const size_t choix = widgets::CheckedIndex(BoutonsLargeur());
    travail::Sortie sortie =
        travail::SortiePour(choix < travail::kTaillesLot.size() ? travail::kTaillesLot[choix]
                                                                : ui->sb_largeur->value());
    if (const travail::Regle regle = kCadres[size_t(std::max(ui->cmb_cadre->currentIndex(), 0))];
        regle != travail::Regle::PlusGrandCote) {
        sortie.regle = regle;
        const bool pourcent = regle == travail::Regle::Pourcent;
        sortie.largeur = pourcent ? ui->sb_pourcent->value() : ui->sb_cadreLargeur->value();
        sortie.hauteur = pourcent ? 0 : ui->sb_cadreHauteur->value();
        sortie.metadonnees = travail::MetadonneesPour(regle);
    }
    if (!ui->ed_modele->text().isEmpty())
        sortie.modele = ui->ed_modele->text();
    sortie.lisse = !ui->cb_sansLissage->isChecked();
    sortie.qualite = ui->sb_qualite->value();
    sortie.format = FormatChoisi();
    sortie.poidsKo =
        ui->cb_poids->isChecked() && ui->cb_poids->isEnabled() ? ui->sb_poids->value() : 0;
    if (const int choix = ui->cmb_metadonnees->currentIndex(); choix > 0)
        sortie.metadonnees = kMetadonnees[size_t(choix - 1)];
    sortie.dateOriginale = ui->cb_dateFichier->isChecked();
    return sortie;
}

travail::FormatSortie TfrmLot::FormatChoisi() const {
    return travail::FormatSortie(ui->cb_format->currentData().toInt());
}

void TfrmLot::MontrerFormat() {
    // A lossless format has no quality, nor a weight to reach by lowering it.
    const travail::FormatSortie format = FormatChoisi();
    const bool avecPerte =
        format == travail::FormatSortie::Origine || travail::EcrivainDe(format).avecPerte;
    ui->lb_qualite->setEnabled(avecPerte);
    ui->sb_qualite->setEnabled(avecPerte);
    ui->cb_poids->setEnabled(avecPerte);
    ui->sb_poids->setEnabled(avecPerte && ui->cb_poids->isChecked());
}

// Empty means beside each original. The field shows the system's own separators, which are turned
// back into Qt's forward slashes for the rest of the code.
QString TfrmLot::DossierChoisi() const {
    return ui->rb_dossier->isChecked() ? QDir::fromNativeSeparators(ui->ed_dossier->text())
                                       : QString();
}

void TfrmLot::MontrerTailles() {
    const travail::Sortie sortie = SortieChoisie();
    for (size_t i = 0; i < suivis_.size(); ++i)
        MontrerTaille(i, sortie);
    MontrerApercu();
}

void TfrmLot::MontrerTaille(size_t ligne, const travail::Sortie& sortie) {
    const QSize taille = suivis_[ligne].entete.taille;
    QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(int(ligne));
    if (article == nullptr || !taille.isValid() || taille.isEmpty())
        return;
    const QSize sauvee = travail::TailleSauvee(taille, sortie);
    article->setText(kTaille, QStringLiteral("%1 × %2 → %3 × %4")
                                  .arg(taille.width())
                                  .arg(taille.height())
                                  .arg(sauvee.width())
                                  .arg(sauvee.height()));
}

// Goes by the folder of the last run, not by the one chosen since. When that run wrote beside the
// originals, the folder of the first finished row is opened, even if other rows lie elsewhere.
void TfrmLot::pbOuvrirDossierClick() {
    QString dossier = dossierLance_;
    if (dossier.isEmpty())
        for (const Suivi& suivi : suivis_)
            if (suivi.fait) {
                dossier = QFileInfo(suivi.resultat.sortie).absolutePath();
                break;
            }
    if (!dossier.isEmpty() && !widgets::OpenFolder(dossier))
        throw plateforme::Exception(
            QStringLiteral("Aucun gestionnaire de fichiers n'a pu ouvrir le dossier %1. Les "
                           "images réduites y sont.")
                .arg(QDir::toNativeSeparators(dossier)));
}

void TfrmLot::pb_ajouterDossierClick() {
    const QString depart =
        fichiers_.isEmpty() ? QDir::homePath() : QFileInfo(fichiers_.constLast()).absolutePath();
    const std::optional<QString> dossier =
        widgets::ChooseFolder(this, QStringLiteral("Dossier d'images à réduire"), depart);
    if (dossier)
        Ajouter({*dossier}, ui->cb_recursif->isChecked());
}

void TfrmLot::cb_recursifClick() {
    // The folders listed already follow the choice: ticked, their subfolders come too.
    if (ui->cb_recursif->isChecked())
        Ajouter(dossiers_, true);
}

void TfrmLot::pb_dossierClick() {
    const QString depart = ui->ed_dossier->text().isEmpty()
                               ? QFileInfo(fichiers_.value(0)).absolutePath()
                               : ui->ed_dossier->text();
    const std::optional<QString> dossier =
        widgets::ChooseFolder(this, QStringLiteral("Dossier des images réduites"), depart);
    if (!dossier)
        return;
    // Naming a folder also selects it as the destination; a cancelled dialog has returned above
    // and changed nothing.
    ui->ed_dossier->setText(QDir::toNativeSeparators(*dossier));
    ui->rb_dossier->setEnabled(true);
    ui->rb_dossier->setChecked(true);
}

void TfrmLot::pbReduireClick() {
    if (enCours_)
        return;
    // The folders' files are not all known yet: the run starts once they are.
    if (listages_ > 0) {
        lancerApres_ = true;
        ui->lb_courant->setText(QStringLiteral("Lecture des dossiers..."));
        return;
    }
    if (fichiers_.isEmpty())
        return;
    // Carries on: the files not yet done for this output (never started, stopped, refused
    // then, done for another width or place) are run, each read again by the run itself.
    lot::Demande demande;
    demande.sortie = SortieChoisie();
    demande.dossier = DossierChoisi();
    demande.profondeur = profondeur_;
    demande.toujours = ui->cb_toujours->isChecked();
    // Annuler stops at once: the files being read are left to end on their own, unwritten.
    demande.abandonnerLesLectures = true;
    // Every file listed, those done before too: their names stand in the same folders.
    lot::Demande noms = demande;
    noms.fichiers = fichiers_;
    for (const QString& fichier : fichiers_)
        noms.sousDossiers << sousDossiers_.value(fichier);
    if (const QString refus = lot::RefusDesNoms(noms); !refus.isEmpty())
        throw plateforme::Exception(Phrase(refus));
    GarderChoix();
    lances_.clear();
    int dejaFaits = 0;
    for (size_t i = 0; i < suivis_.size(); ++i) {
        Suivi& suivi = suivis_[i];
        // Left (another name of a file listed, an output given by name) whatever the choices.
        if ((suivi.fait && suivi.faitPour == demande.sortie && suivi.faitDans == demande.dossier) ||
            !suivi.resultat.laissee.isEmpty()) {
            ++dejaFaits;
            continue;
        }
        suivi.lancee = true;
        lances_ << int(i);
        demande.fichiers << fichiers_[qsizetype(i)];
        demande.sousDossiers << sousDossiers_.value(fichiers_[qsizetype(i)]);
    }
    if (lances_.isEmpty()) {
        ui->lb_courant->setText(QStringLiteral("Toutes les images sont déjà réduites ainsi."));
        return;
    }
    MontrerTailles();
    sortieLancee_ = demande.sortie;
    dossierLance_ = demande.dossier;
    annuler_ = false;
    // The bar counts every listed file: those left as they are count as done from the start.
    faits_ = dejaFaits;
    // Results come back through this window's event queue; a call still queued when the window
    // is gone is dropped by Qt.
    const auto lancer = [this, demande] {
        QList<lot::Resultat> resultats;
        std::exception_ptr erreur;
        try {
            // A lost progress step costs nothing: the final results still tell every file.
            const auto poster = [this](auto etape) {
                try {
                    QMetaObject::invokeMethod(
                        this, [etape] { widgets::RunCommand(etape); }, Qt::QueuedConnection);
                } catch (...) {
                }
            };
            resultats = lot::Executer(
                demande, annuler_,
                [&](int rang, const lot::Resultat& r) {
                    poster([this, rang, r] { FichierTermine(rang, r); });
                },
                {}, [&](int rang) { poster([this, rang] { FichierCommence(rang); }); });
        } catch (...) {
            erreur = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, resultats, erreur] { widgets::RunCommand([&] { Termine(resultats, erreur); }); },
            Qt::QueuedConnection);
    };
    try {
        travail_ = plateforme::NewThread(lancer);
    } catch (const std::system_error&) {
        // Nothing started: the window stays as it was, ready for another try.
        throw plateforme::Exception(
            QStringLiteral("Impossible de lancer la réduction : le système refuse de créer un "
                           "fil d'exécution de plus, ses ressources sont épuisées."));
    }
    enCours_ = true;
    ActiverChoix(false);
    ui->pbOuvrirDossier->setEnabled(false);
    ui->pbAnnuler->setEnabled(true);
    ui->pbAnnuler->setFocus();
    ui->pg_progression->setRange(0, int(fichiers_.size()));
    ui->pg_progression->setValue(faits_);
    ui->mm_resume->clear();
    for (const int ligne : lances_)
        if (QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(ligne))
            article->setText(kEtat, QStringLiteral("En attente"));
    ui->lb_courant->setText(lot::Compte(int(lances_.size()),
                                        QStringLiteral("Réduction de 1 image..."),
                                        QStringLiteral("Réduction de %1 images...")));
}

void TfrmLot::pbAnnulerClick() {
    if (!enCours_)
        return;
    annuler_ = true;
    ui->pbAnnuler->setEnabled(false);
    ui->lb_courant->setText(QStringLiteral("Arrêt..."));
}

void TfrmLot::reject() {
    if (!enCours_) {
        GarderChoix();
        QDialog::reject();
        return;
    }
    fermerApres_ = true;
    pbAnnulerClick();
}

void TfrmLot::Afficher(int ligne, const lot::Resultat& r, const travail::Sortie& sortie) {
    QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(ligne);
    if (article == nullptr)
        return;
    // "Réduite : photo_300.jpg (a remark)", "Refusée : its reason".
    QString etat = lot::Etat(r);
    etat[0] = etat[0].toUpper();
    const QStringList remarques = lot::Remarques(r, sortie);
    if (r.reussi || r.dejaReduite) {
        etat += QStringLiteral(" : ") + QFileInfo(r.sortie).fileName();
        // Under a further name, why.
        if (!r.motif.isEmpty())
            etat += QStringLiteral(" (") + r.motif + u')';
        for (const QString& remarque : remarques)
            etat += QStringLiteral(" (") + remarque + u')';
    } else {
        if (!r.laissee.isEmpty())
            etat += QStringLiteral(" : ") + r.laissee;
        for (const QString& remarque : remarques)
            etat += QStringLiteral(" : ") + remarque;
    }
    article->setText(kEtat, etat);
    article->setToolTip(kEtat, etat);
}

// Called once the file's memory is granted: until then it waits.
void TfrmLot::FichierCommence(int rang) {
    // An unknown rank gives -1, for which the list has no item.
    const int ligne = lances_.value(rang, -1);
    if (QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(ligne)) {
        article->setText(kEtat, QStringLiteral("En cours"));
        ui->lv_fichiers->scrollToItem(article);
    }
    // After a stop is asked for, the message about it stays in place.
    if (!annuler_ && ligne >= 0 && ligne < fichiers_.size())
        ui->lb_courant->setText(QStringLiteral("En cours : ") +
                                QFileInfo(fichiers_[ligne]).fileName());
}

void TfrmLot::FichierTermine(int rang, const lot::Resultat& r) {
    const int ligne = lances_.value(rang, -1);
    Afficher(ligne, r, sortieLancee_);
    // A file whose header could not be read as it was listed shows its size once the run has
    // read it.
    if (ligne >= 0 && r.taille.isValid() && !suivis_[size_t(ligne)].entete.taille.isValid()) {
        suivis_[size_t(ligne)].entete.taille = r.taille;
        MontrerTailles();
    }
    ++faits_;
    ui->pg_progression->setValue(faits_);
}

// Adding folders is barred during a run along with the settings, because the batch's ranks lead to
// rows through lances_, and Termine writes into those rows. The buttons to cancel, close and open
// the folder are handled by their own code.
void TfrmLot::ActiverChoix(bool actifs) {
    for (QWidget* choix :
         std::initializer_list<QWidget*>{ui->gb_largeur, ui->gb_reglages, ui->gb_destination,
                                         ui->pbReduire, ui->pb_ajouterDossier, ui->cb_recursif})
        choix->setEnabled(actifs);
}

void TfrmLot::Termine(const QList<lot::Resultat>& resultats, std::exception_ptr erreur) {
    if (travail_.joinable())
        travail_.join();
    enCours_ = false;
    for (qsizetype rang = 0; rang < lances_.size(); ++rang) {
        Suivi& suivi = suivis_[size_t(lances_[rang])];
        lot::Resultat r;
        r.source = fichiers_[lances_[rang]];
        if (rang < resultats.size())
            r = resultats[rang];
        suivi.resultat = r;
        // Left as an earlier run made it, a file is done for this output as well.
        suivi.fait = r.reussi || r.dejaReduite;
        suivi.faitPour = sortieLancee_;
        suivi.faitDans = dossierLance_;
        if (r.taille.isValid())
            suivi.entete.taille = r.taille;
    }
    MontrerTailles();
    const lot::Bilan bilan = MontrerBilan();
    ui->lb_courant->setText(annuler_ ? QStringLiteral("Arrêté.") : QStringLiteral("Terminé."));
    ui->pbAnnuler->setEnabled(false);
    // Ready to carry on: another size or place, or the files left.
    ActiverChoix(true);
    ui->pbOuvrirDossier->setEnabled(bilan.reduites + bilan.dejaReduites > 0);
    // Return still means Réduire: carrying on with other choices is one key away; Fermer and
    // Escape close.
    ui->pbReduire->setDefault(true);
    ui->pbReduire->setFocus();
    if (fermerApres_)
        QDialog::reject();
    if (erreur)
        std::rethrow_exception(erreur);
}

lot::Bilan TfrmLot::MontrerBilan() {
    // Every file, this run's and the earlier ones': the bar and the summary count the same.
    lot::Bilan bilan;
    QStringList details;
    for (size_t i = 0; i < suivis_.size(); ++i) {
        const lot::Resultat& r = suivis_[i].resultat;
        Afficher(int(i), r, suivis_[i].faitPour);
        bilan.Compter(r);
        for (const QString& remarque : lot::Remarques(r, suivis_[i].faitPour))
            details << QFileInfo(r.source).fileName() + QStringLiteral(" : ") + remarque;
    }
    faits_ = bilan.reduites + bilan.dejaReduites + bilan.laissees + bilan.refusees;
    ui->pg_progression->setValue(faits_);
    details.prepend(bilan.Resume());
    ui->mm_resume->setPlainText(details.join(u'\n'));
    return bilan;
}
