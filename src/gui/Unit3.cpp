/*
 * Sets up a small fixed-size notice window and, on request, holds its caller for about 250 ms at
 * most until that window is exposed, then paints it.
 */
#include "gui/Unit3.h"

#include "gui/widgets/Controls.h"
#include "ui_Unit3.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QWindow>

TfrmWait* frmWait = nullptr;

TfrmWait::TfrmWait(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TfrmWait>()) {
    ui->setupUi(this);
    move(363, 278);
    setFixedSize(size());
    widgets::FitWidthToText(ui->Label1);
}

TfrmWait::~TfrmWait() = default;

void TfrmWait::AttendreAffichage() {
    QWindow* window = windowHandle();
    if (window == nullptr || !isVisible())
        return;
    QDeadlineTimer deadline(250);
    while (!window->isExposed() && !deadline.hasExpired()) {
        // User input stays queued: nothing may run inside the command that shows us.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(2);
    }
    // Paints at once, whereas update() would only queue a paint event that a busy caller may not
    // get to; this runs even when the deadline expired first.
    repaint();
}
