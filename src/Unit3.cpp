/*
 * Builds the wait window from its form.
 */
#include "Unit3.h"

#include "ui_Unit3.h"

TfrmWait* frmWait = nullptr;

TfrmWait::TfrmWait(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TfrmWait>()) {
    ui->setupUi(this);
    move(363, 278);
    setFixedSize(size());
}

// Defined here, where Ui::TfrmWait is complete, as the unique_ptr's deleter needs.
TfrmWait::~TfrmWait() = default;
