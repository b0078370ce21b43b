#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TfrmWait;
}

// Tells the user that a long operation is running; closing it only hides it.
class TfrmWait : public QWidget {
    Q_OBJECT
public:
    explicit TfrmWait(QWidget* parent = nullptr);
    ~TfrmWait() override;

    // Once shown: waits, briefly, until the window system has put it on screen, and draws it
    // there. A new window appears asynchronously, so one pass of the event loop may not be enough
    // before a long operation that processes no events.
    void AttendreAffichage();

private:
    std::unique_ptr<Ui::TfrmWait> ui;
};

extern TfrmWait* frmWait;
