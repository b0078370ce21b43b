#pragma once

#include "coeur/ControleImage.h"

#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include <array>
#include <cstddef>

namespace widgets {

// The index of the checked button of a group: the last one checked, the first when none is.
template <std::size_t N> std::size_t CheckedIndex(const std::array<QRadioButton*, N>& buttons) {
    for (std::size_t i = N; i-- > 1;)
        if (buttons[i]->isChecked())
            return i;
    return 0;
}

// An image control: draws its whole picture stretched over its client area by nearest-neighbour
// sampling. Only the visible size is sampled, and that once per picture and size, so repainting
// stays cheap whatever the picture's size. With AutoSize it takes its picture's size; with
// Center it draws the picture unscaled in its middle.
class TImage : public QWidget, public TControleImage {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& Picture() const { return picture_; }
    void SetPicture(QImage picture);
    void SetAutoSizeCenter(bool on);

    int PictureWidth() const override { return picture_.width(); }
    int PictureHeight() const override { return picture_.height(); }
    int Width() const override { return width(); }
    int Height() const override { return height(); }
    void SetWidth(int w) override;
    void SetHeight(int h) override;
    void SetTop(int top) override;
    void SetLeft(int left) override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage picture_;
    QImage sampled_; // the picture at the control's size; reset with every new picture
    bool autoSizeCenter_ = false;
};

// Widens a label to its whole text when the font in use is wider than the one the layout was
// drawn with, as self-sizing labels do; its place and height stay.
void FitWidthToText(QLabel* label);

// A label that reports clicks (the link label of the main window).
class TLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace widgets
