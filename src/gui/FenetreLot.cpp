#include "gui/FenetreLot.h"

#include "coeur/Sortie.h"
#include "gui/widgets/Application.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/Dialogs.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/Threads.h"
#include "ui_FenetreLot.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <system_error>

using widgets::ConnectCommand;

namespace {

enum Colonne { kNom, kTaille, kEtat };

} // namespace

TfrmLot::TfrmLot(const QStringList& fichiers, const travail::Sortie& sortie, int profondeur,
                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TfrmLot>()), profondeur_(profondeur) {
    ui->setupUi(this);
    setFixedSize(size());
    for (const QString& fichier : lot::SansDoublons(fichiers))
        fichiers_ << plateforme::ResolvedPath(fichier);

    QHeaderView* entete = ui->lv_fichiers->header();
    entete->setSectionsMovable(false);
    entete->resizeSection(kNom, 150);
    entete->resizeSection(kTaille, 150);
    entete->setStretchLastSection(true);
    suivis_.resize(size_t(fichiers_.size()));
    for (qsizetype i = 0; i < fichiers_.size(); ++i) {
        const QString& fichier = fichiers_[i];
        suivis_[size_t(i)].resultat.source = fichier;
        auto* article = new QTreeWidgetItem(ui->lv_fichiers);
        article->setText(kNom, QFileInfo(fichier).fileName());
        article->setToolTip(kNom, QDir::toNativeSeparators(fichier));
        article->setText(kEtat, QStringLiteral("En attente"));
        article->setToolTip(kEtat, article->text(kEtat));
    }

    BoutonsLargeur()[size_t(std::max(travail::IndexLargeur(sortie.largeur), 0))]->setChecked(true);
    ui->cb_lisse->setChecked(sortie.lisse);
    ui->pg_progression->setRange(0, int(fichiers_.size()));
    ui->pg_progression->setFormat(QStringLiteral("%v / %m"));
    MontrerTailles();
    ui->pbOuvrirDossier->setEnabled(false);

    ConnectCommand(ui->pbReduire, &QPushButton::clicked, this, &TfrmLot::pbReduireClick);
    ConnectCommand(ui->pbAnnuler, &QPushButton::clicked, this, &TfrmLot::pbAnnulerClick);
    ConnectCommand(ui->pbFermer, &QPushButton::clicked, this, &TfrmLot::reject);
    ConnectCommand(ui->pb_dossier, &QPushButton::clicked, this, &TfrmLot::pb_dossierClick);
    ConnectCommand(ui->pbOuvrirDossier, &QPushButton::clicked, this,
                   &TfrmLot::pbOuvrirDossierClick);
    for (QRadioButton* bouton : BoutonsLargeur())
        ConnectCommand(bouton, &QRadioButton::toggled, this, &TfrmLot::MontrerTailles);
    ui->pbReduire->setFocus();
    Lister();
}

TfrmLot::~TfrmLot() {
    arreterListe_ = true;
    if (liste_.joinable())
        liste_.join();
    Arreter();
}

void TfrmLot::Arreter() {
    annuler_ = true;
    if (travail_.joinable())
        travail_.join();
}

void TfrmLot::Lister() {
    // Each header read (no pixel decoded), away from the window, so that a folder of hundreds of
    // photos lists while the window answers: the sizes are shown and a file the batch would refuse
    // is marked before the run.
    aLister_ = int(fichiers_.size());
    const QStringList fichiers = fichiers_;
    travail::Lecture lecture;
    lecture.profondeur = profondeur_;
    const auto lire = [this, fichiers, lecture](bool ici) {
        for (qsizetype i = 0; i < fichiers.size() && !arreterListe_; ++i) {
            const travail::Entete entete = travail::LireEntete(fichiers[i], lecture);
            if (ici) {
                EnteteLue(int(i), entete);
                continue;
            }
            // Dropped by Qt when the window is gone; the window waits for this thread anyway.
            QMetaObject::invokeMethod(
                this,
                [this, i, entete] { widgets::RunCommand([&] { EnteteLue(int(i), entete); }); },
                Qt::QueuedConnection);
        }
    };
    try {
        liste_ = plateforme::NewThread([lire] { lire(false); });
    } catch (const std::system_error&) {
        // No thread to be had: read here, the window waiting meanwhile.
        lire(true);
    }
}

void TfrmLot::EnteteLue(int ligne, const travail::Entete& entete) {
    --aLister_;
    Suivi& suivi = suivis_[size_t(ligne)];
    suivi.entete = entete;
    // A file already run tells its own state; its result's size wins.
    if (!suivi.lancee && !entete.refus.isEmpty()) {
        suivi.resultat.raison = entete.refus;
        if (QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(ligne)) {
            article->setText(kEtat, QStringLiteral("Refusée : ") + entete.refus);
            article->setToolTip(kEtat, article->text(kEtat));
        }
    }
    if (suivi.resultat.taille.isValid())
        suivi.entete.taille = suivi.resultat.taille;
    MontrerTailles();
}

std::array<QRadioButton*, 3> TfrmLot::BoutonsLargeur() const {
    return {ui->rb_largeur1, ui->rb_largeur2, ui->rb_largeur3};
}

travail::Sortie TfrmLot::SortieChoisie() const {
    return {travail::kOptionsLargeur[widgets::CheckedIndex(BoutonsLargeur())].largeur,
            ui->cb_lisse->isChecked()};
}

QString TfrmLot::DossierChoisi() const {
    return ui->rb_dossier->isChecked() ? QDir::fromNativeSeparators(ui->ed_dossier->text())
                                       : QString();
}

void TfrmLot::MontrerTailles() {
    const travail::Sortie sortie = SortieChoisie();
    for (size_t i = 0; i < suivis_.size(); ++i) {
        const QSize taille = suivis_[i].entete.taille;
        QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(int(i));
        if (article == nullptr || !taille.isValid() || taille.isEmpty())
            continue;
        const QSize sauvee = travail::TailleSauvee(taille, sortie);
        article->setText(kTaille, QStringLiteral("%1 × %2 → %3 × %4")
                                      .arg(taille.width())
                                      .arg(taille.height())
                                      .arg(sauvee.width())
                                      .arg(sauvee.height()));
    }
}

void TfrmLot::pbOuvrirDossierClick() {
    QString dossier = dossierLance_;
    if (dossier.isEmpty())
        for (const Suivi& suivi : suivis_)
            if (suivi.fait) {
                dossier = QFileInfo(suivi.resultat.sortie).absolutePath();
                break;
            }
    if (!dossier.isEmpty())
        widgets::OpenFolder(dossier);
}

void TfrmLot::pb_dossierClick() {
    const QString depart = ui->ed_dossier->text().isEmpty()
                               ? QFileInfo(fichiers_.value(0)).absolutePath()
                               : ui->ed_dossier->text();
    const std::optional<QString> dossier =
        widgets::ChooseFolder(this, QStringLiteral("Dossier des images réduites"), depart);
    if (!dossier)
        return;
    ui->ed_dossier->setText(QDir::toNativeSeparators(*dossier));
    ui->rb_dossier->setEnabled(true);
    ui->rb_dossier->setChecked(true);
}

void TfrmLot::pbReduireClick() {
    if (enCours_ || fichiers_.isEmpty())
        return;
    // Carries on: the files not yet done for this output (never started, stopped, refused
    // then, done for another width or place) are run; a header that now reads is read again.
    lot::Demande demande;
    demande.sortie = SortieChoisie();
    demande.dossier = DossierChoisi();
    demande.profondeur = profondeur_;
    lances_.clear();
    for (size_t i = 0; i < suivis_.size(); ++i) {
        Suivi& suivi = suivis_[i];
        if (suivi.fait && suivi.faitPour.largeur == demande.sortie.largeur &&
            suivi.faitPour.lisse == demande.sortie.lisse && suivi.faitDans == demande.dossier)
            continue;
        if (!suivi.entete.refus.isEmpty()) {
            travail::Lecture lecture;
            lecture.profondeur = profondeur_;
            suivi.entete = travail::LireEntete(fichiers_[qsizetype(i)], lecture);
        }
        suivi.lancee = true;
        lances_ << int(i);
        demande.fichiers << fichiers_[qsizetype(i)];
    }
    if (lances_.isEmpty()) {
        ui->lb_courant->setText(QStringLiteral("Toutes les images sont déjà réduites ainsi."));
        return;
    }
    MontrerTailles();
    sortieLancee_ = demande.sortie;
    dossierLance_ = demande.dossier;
    annuler_ = false;
    faits_ = 0;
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
    ui->gb_largeur->setEnabled(false);
    ui->cb_lisse->setEnabled(false);
    ui->gb_destination->setEnabled(false);
    ui->pbReduire->setEnabled(false);
    ui->pbOuvrirDossier->setEnabled(false);
    ui->pbAnnuler->setEnabled(true);
    ui->pbAnnuler->setFocus();
    ui->pg_progression->setRange(0, int(lances_.size()));
    ui->pg_progression->setValue(0);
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
    ui->lb_courant->setText(QStringLiteral("Arrêt après les images en cours..."));
}

void TfrmLot::reject() {
    if (!enCours_) {
        QDialog::reject();
        return;
    }
    fermerApres_ = true;
    pbAnnulerClick();
}

void TfrmLot::Afficher(int rang, const lot::Resultat& r) {
    QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(rang);
    if (article == nullptr)
        return;
    if (r.dejaReduite)
        article->setText(kEtat, QStringLiteral("Déjà réduite : ") + QFileInfo(r.sortie).fileName());
    else if (r.reussi)
        article->setText(kEtat, (r.incomplet ? QStringLiteral("Réduite (fichier incomplet) : ")
                                             : QStringLiteral("Réduite : ")) +
                                    QFileInfo(r.sortie).fileName());
    else if (r.Annule())
        article->setText(kEtat, QStringLiteral("Annulée"));
    else
        article->setText(kEtat, QStringLiteral("Refusée : ") + r.raison);
    article->setToolTip(kEtat, article->text(kEtat));
}

// Called once the file's memory is granted: until then it waits.
void TfrmLot::FichierCommence(int rang) {
    const int ligne = lances_.value(rang, -1);
    if (QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(ligne)) {
        article->setText(kEtat, QStringLiteral("En cours"));
        ui->lv_fichiers->scrollToItem(article);
    }
    if (!annuler_ && ligne >= 0 && ligne < fichiers_.size())
        ui->lb_courant->setText(QStringLiteral("En cours : ") +
                                QFileInfo(fichiers_[ligne]).fileName());
}

void TfrmLot::FichierTermine(int rang, const lot::Resultat& r) {
    Afficher(lances_.value(rang, -1), r);
    ++faits_;
    ui->pg_progression->setValue(faits_);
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
        suivi.fait = r.reussi;
        suivi.faitPour = sortieLancee_;
        suivi.faitDans = dossierLance_;
    }
    // What there is now, of every file, this run's and the earlier ones'.
    lot::Bilan bilan;
    int lancesFaits = 0;
    QStringList refus;
    for (size_t i = 0; i < suivis_.size(); ++i) {
        const lot::Resultat& r = suivis_[i].resultat;
        Afficher(int(i), r);
        bilan.Compter(r);
        if (!r.reussi && !r.Annule() && !r.dejaReduite)
            refus << QFileInfo(r.source).fileName() + QStringLiteral(" : ") + r.raison;
    }
    for (const int ligne : lances_) {
        Suivi& suivi = suivis_[size_t(ligne)];
        lancesFaits += suivi.resultat.Annule() ? 0 : 1;
        if (suivi.resultat.taille.isValid())
            suivi.entete.taille = suivi.resultat.taille;
    }
    MontrerTailles();
    ui->pg_progression->setValue(lancesFaits);
    ui->lb_courant->setText(annuler_ ? QStringLiteral("Arrêté.") : QStringLiteral("Terminé."));
    refus.prepend(bilan.Resume());
    ui->mm_resume->setPlainText(refus.join(u'\n'));
    ui->pbAnnuler->setEnabled(false);
    // Ready to carry on: another width or place, or the files left.
    ui->gb_largeur->setEnabled(true);
    ui->cb_lisse->setEnabled(true);
    ui->gb_destination->setEnabled(true);
    ui->pbReduire->setEnabled(true);
    ui->pbOuvrirDossier->setEnabled(bilan.reduites > 0);
    ui->pbFermer->setDefault(true);
    ui->pbFermer->setFocus();
    if (fermerApres_)
        QDialog::reject();
    if (erreur)
        std::rethrow_exception(erreur);
}
