#include "gui/Unit2.h"

#include "Produit.h"
#include "coeur/Lecture.h"
#include "gui/widgets/Application.h"
#include "ui_Unit2.h"

#include <QFile>
#include <QKeyEvent>

TfrmAbout* frmAbout = nullptr;

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint),
      ui(std::make_unique<Ui::TfrmAbout>()) {
    ui->setupUi(this);
    move(198, 107);
    setFixedSize(size());
    // Before the label is fitted to its text.
    ui->copyright->setText(
        QStringLiteral("Kelmo_Resizer %1 © Kelmo").arg(QString::fromUtf8(kelmo::kVersionAPropos)));
    widgets::FitWidthToText(ui->copyright);
    ui->Image1->SetAutoSizeCenter(true);
    // High-density screens get the banner drawn at twice the size, so that it stays sharp.
    const bool dense = devicePixelRatioF() > 1.0;
    QFile banner(dense ? QStringLiteral(":/banniere@2x.jpg") : QStringLiteral(":/banniere.jpg"));
    if (banner.open(QIODevice::ReadOnly)) {
        // Our own banner: a failure here would be a build fault, shown as an empty banner.
        widgets::RunCommand([&] {
            travail::Lecture lecture;
            lecture.profondeur = widgets::DisplayDepth();
            QImage picture =
                travail::LireDonnees(banner.fileName(), banner.readAll(), lecture).image;
            picture.setDevicePixelRatio(dense ? 2.0 : 1.0);
            ui->Image1->SetPicture(std::move(picture));
        });
    }
    widgets::ConnectCommand(ui->Image1, &widgets::TImage::clicked, this, &TfrmAbout::Image1Click);
    widgets::ConnectCommand(ui->pbQuit, &QPushButton::clicked, this, &TfrmAbout::pbQuitClick);
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::Image1Click() {
    widgets::ShellOpen(QString::fromLatin1(kelmo::kSite));
}

void TfrmAbout::pbQuitClick() {
    done(QDialog::Accepted);
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // "Fermer" and the close box close the window; Escape is not a way out of it.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
