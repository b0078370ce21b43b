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

private:
    std::unique_ptr<Ui::TfrmWait> ui;
};

extern TfrmWait* frmWait;
