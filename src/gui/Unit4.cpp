/*
 * Runs a batch reduction of a list of pictures from a dialog that has one table row per file.
 * pbReduireClick copies the settings into a request for a worker thread, whose progress comes back
 * as queued calls to FichierCommence and FichierTermine; a last queued call, Termine, joins the
 * thread and sums up. The worker leaves the widgets alone: it shares only the annuler_ flag with
 * the window's thread. A file's index in fichiers_, its row in the table and the `rang` the worker
 * reports are the same number, so the order must not change.
 */
#include "gui/Unit4.h"

#include "coeur/Sortie.h"
#include "gui/plateforme/Application.h"
#include "gui/plateforme/Controls.h"
#include "gui/plateforme/Dialogs.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/Threads.h"
#include "ui_Unit4.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <system_error>

using plateforme::ConnectCommand;

namespace {

enum Colonne { kNom, kTaille, kEtat };

// `plusieurs` must hold a %1 for the number; zero takes this plural form too.
QString Compte(int nombre, const QString& un, const QString& plusieurs) {
    return nombre == 1 ? un : plusieurs.arg(nombre);
}

// Never started: the engine leaves such a file without a reason.
bool Annule(const lot::Resultat& r) {
    return !r.reussi && r.raison.isEmpty();
}

} // namespace

TfrmLot::TfrmLot(const QStringList& fichiers, const travail::Sortie& sortie, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TfrmLot>()) {
    ui->setupUi(this);
    setFixedSize(size());
    // Duplicates go first, then each path is resolved; the rows below are built from this resolved
    // list, not from the argument.
    for (const QString& fichier : lot::SansDoublons(fichiers))
        fichiers_ << plateforme::ResolvedPath(fichier);

    QHeaderView* entete = ui->lv_fichiers->header();
    entete->setSectionsMovable(false);
    entete->resizeSection(kNom, 170);
    entete->resizeSection(kTaille, 85);
    entete->setStretchLastSection(true);
    for (const QString& fichier : fichiers_) {
        auto* article = new QTreeWidgetItem(ui->lv_fichiers);
        article->setText(kNom, QFileInfo(fichier).fileName());
        article->setToolTip(kNom, QDir::toNativeSeparators(fichier));
        article->setText(kEtat, QStringLiteral("En attente"));
    }

    // A width that matches no option gives a negative index, which is raised to 0 so that the
    // first button is checked.
    BoutonsLargeur()[size_t(std::max(travail::IndexLargeur(sortie.largeur), 0))]->setChecked(true);
    ui->cb_lisse->setChecked(sortie.lisse);
    ui->pg_progression->setRange(0, int(fichiers_.size()));
    ui->pg_progression->setFormat(QStringLiteral("%v / %m"));

    ConnectCommand(ui->pbReduire, &QPushButton::clicked, this, &TfrmLot::pbReduireClick);
    ConnectCommand(ui->pbAnnuler, &QPushButton::clicked, this, &TfrmLot::pbAnnulerClick);
    ConnectCommand(ui->pbFermer, &QPushButton::clicked, this, &TfrmLot::reject);
    ConnectCommand(ui->pb_dossier, &QPushButton::clicked, this, &TfrmLot::pb_dossierClick);
    ui->pbReduire->setFocus();
}

// The worker's lambda holds `this`, so the thread has to end before the members are destroyed;
// this blocks until the engine returns.
TfrmLot::~TfrmLot() {
    Arreter();
}

// The flag is raised before the join, so that the wait is for a stopping batch and not a full one.
// The thread is not joinable when it was never started or when Termine has already joined it.
void TfrmLot::Arreter() {
    annuler_ = true;
    if (travail_.joinable())
        travail_.join();
}

std::array<QRadioButton*, 3> TfrmLot::BoutonsLargeur() const {
    return {ui->rb_largeur1, ui->rb_largeur2, ui->rb_largeur3};
}

travail::Sortie TfrmLot::SortieChoisie() const {
    const auto radios = BoutonsLargeur();
    // The decrement happens in the test, so with three buttons i takes the values 2 then 1; index
    // 0 is the fallback below, which also covers no button being checked.
    for (size_t i = radios.size(); i-- > 1;)
        if (radios[i]->isChecked())
            return {travail::kOptionsLargeur[i].largeur, ui->cb_lisse->isChecked()};
    return {travail::kOptionsLargeur[0].largeur, ui->cb_lisse->isChecked()};
}

void TfrmLot::pb_dossierClick() {
    // value(0) gives an empty string on an empty list, where indexing would be out of bounds.
    const QString depart = ui->ed_dossier->text().isEmpty()
                               ? QFileInfo(fichiers_.value(0)).absolutePath()
                               : ui->ed_dossier->text();
    const std::optional<QString> dossier =
        plateforme::ChooseFolder(this, QStringLiteral("Dossier des images réduites"), depart);
    // Without a chosen folder, the destination and its radio button stay as they were.
    if (!dossier)
        return;
    ui->ed_dossier->setText(QDir::toNativeSeparators(*dossier));
    ui->rb_dossier->setEnabled(true);
    ui->rb_dossier->setChecked(true);
}

// Does nothing during a run or without files. The request is complete before the thread starts,
// and the lambda takes its own copy, so the worker never reads a widget.
void TfrmLot::pbReduireClick() {
    if (enCours_ || fichiers_.isEmpty())
        return;
    lot::Demande demande;
    demande.fichiers = fichiers_;
    demande.sortie = SortieChoisie();
    if (ui->rb_dossier->isChecked())
        demande.dossier = QDir::fromNativeSeparators(ui->ed_dossier->text());
    // Reset before the thread exists: done later, it could wipe out a cancellation or race with
    // the worker reading the flag.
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
                        this, [etape] { plateforme::RunCommand(etape); }, Qt::QueuedConnection);
                } catch (...) {
                }
            };
            resultats = lot::Executer(
                demande, annuler_,
                [&](int rang, const lot::Resultat& r) {
                    poster([this, rang, r] { FichierTermine(rang, r); });
                },
                [&](int rang) { poster([this, rang] { FichierCommence(rang); }); });
        } catch (...) {
            // An exception leaving a thread function would end the program, so it is carried to
            // the window's thread and rethrown by Termine.
            erreur = std::current_exception();
        }
        // Posted once the engine has returned or thrown. Qt delivers calls queued to one object in
        // the order they were posted, so progress already queued is handled before Termine.
        QMetaObject::invokeMethod(
            this,
            [this, resultats, erreur] {
                plateforme::RunCommand([&] { Termine(resultats, erreur); });
            },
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
    // Reached only when the thread has started. Progress queued meanwhile waits for the event
    // loop, so it cannot come before this setup and be overwritten by it.
    enCours_ = true;
    ui->gb_largeur->setEnabled(false);
    ui->cb_lisse->setEnabled(false);
    ui->gb_destination->setEnabled(false);
    ui->pbReduire->setEnabled(false);
    ui->pbAnnuler->setEnabled(true);
    ui->pbAnnuler->setFocus();
    ui->pg_progression->setValue(0);
    ui->mm_resume->clear();
    ui->lb_courant->setText(Compte(int(fichiers_.size()), QStringLiteral("Réduction de 1 image..."),
                                   QStringLiteral("Réduction de %1 images...")));
}

void TfrmLot::pbAnnulerClick() {
    if (!enCours_)
        return;
    // Only asks for the stop: enCours_ stays true until Termine runs.
    annuler_ = true;
    ui->pbAnnuler->setEnabled(false);
    ui->lb_courant->setText(QStringLiteral("Arrêt après les images en cours..."));
}

// During a run the window stays open: the wish to close is kept in fermerApres_, the batch is
// cancelled, and Termine closes the window once the thread is joined.
void TfrmLot::reject() {
    if (!enCours_) {
        QDialog::reject();
        return;
    }
    fermerApres_ = true;
    pbAnnulerClick();
}

// Serves both the progress calls and the final pass of Termine, so writing the same row twice must
// do no harm. An invalid size leaves the size cell untouched.
void TfrmLot::Afficher(int rang, const lot::Resultat& r) {
    QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(rang);
    if (article == nullptr)
        return;
    if (r.taille.isValid())
        article->setText(kTaille,
                         QStringLiteral("%1 × %2").arg(r.taille.width()).arg(r.taille.height()));
    if (r.reussi)
        article->setText(kEtat, (r.incomplet ? QStringLiteral("Réduite (fichier incomplet) : ")
                                             : QStringLiteral("Réduite : ")) +
                                    QFileInfo(r.sortie).fileName());
    else if (Annule(r))
        article->setText(kEtat, QStringLiteral("Annulée"));
    else
        article->setText(kEtat, QStringLiteral("Refusée : ") + r.raison);
    article->setToolTip(kEtat, article->text(kEtat));
}

void TfrmLot::FichierCommence(int rang) {
    if (QTreeWidgetItem* article = ui->lv_fichiers->topLevelItem(rang))
        article->setText(kEtat, QStringLiteral("En cours"));
    // After a cancellation the label keeps its stopping message, even if a start queued earlier
    // arrives now.
    if (!annuler_ && rang < fichiers_.size())
        ui->lb_courant->setText(QStringLiteral("En cours : ") +
                                QFileInfo(fichiers_[rang]).fileName());
}

void TfrmLot::FichierTermine(int rang, const lot::Resultat& r) {
    Afficher(rang, r);
    // The bar follows the number of files finished, not `rang`, so it does not depend on the order
    // in which they end.
    ++faits_;
    ui->pg_progression->setValue(faits_);
}

void TfrmLot::Termine(const QList<lot::Resultat>& resultats, std::exception_ptr erreur) {
    // This call is the last thing the worker posts, so the join is short.
    if (travail_.joinable())
        travail_.join();
    enCours_ = false;
    int reduites = 0;
    int incompletes = 0;
    int refusees = 0;
    int annulees = 0;
    QStringList refus;
    for (qsizetype i = 0; i < fichiers_.size(); ++i) {
        // When the run failed, `resultats` is empty and each row is filled from a blank result
        // holding just the path.
        lot::Resultat r;
        r.source = fichiers_[i];
        if (i < resultats.size())
            r = resultats[i];
        Afficher(int(i), r);
        if (r.reussi) {
            ++reduites;
            incompletes += r.incomplet ? 1 : 0;
        } else if (Annule(r))
            ++annulees;
        else {
            ++refusees;
            refus << QFileInfo(r.source).fileName() + QStringLiteral(" : ") + r.raison;
        }
    }
    // Cancelled files are left out of the bar: with 5 files, 3 reduced, 1 refused and 1 cancelled,
    // it stops at 4 / 5.
    ui->pg_progression->setValue(reduites + refusees);
    ui->lb_courant->setText(annuler_ ? QStringLiteral("Arrêté.") : QStringLiteral("Terminé."));
    // The summary goes above the refusals, which are listed one per line in file order.
    refus.prepend(lot::Resume(reduites, incompletes, refusees, annulees));
    ui->mm_resume->setPlainText(refus.join(u'\n'));
    ui->pbAnnuler->setEnabled(false);
    ui->pbFermer->setDefault(true);
    ui->pbFermer->setFocus();
    // Calls the base class directly, as the run is over and nothing is left to cancel.
    if (fermerApres_)
        QDialog::reject();
    // Kept for last, so that the rows, the buttons and a deferred close are settled before the
    // error leaves for RunCommand.
    if (erreur)
        std::rethrow_exception(erreur);
}
