/*
 * Draws a picture either stretched over its control or unscaled in its middle, and turns
 * left-button releases into click signals. A new picture is only stored; the stretching waits for
 * paintEvent, which keeps the result in sampled_ for later repaints.
 */
#include "Controls.h"

#include "plateforme/pixels/Graphics.h"

#include <QMouseEvent>
#include <QPainter>

namespace widgets {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    // paintEvent compares sizes only, so a new picture at an unchanged size would otherwise still
    // show the old sample.
    sampled_ = QImage();
    if (autoSizeCenter_ && !picture_.isNull())
        resize(picture_.deviceIndependentSize().toSize());
    update();
}

void TImage::SetAutoSizeCenter(bool on) {
    // Does not resize to a picture already set: turn it on before SetPicture.
    autoSizeCenter_ = on;
    update();
}

void TImage::SetWidth(int w) {
    resize(w, height());
}

void TImage::SetHeight(int h) {
    resize(width(), h);
}

void TImage::SetTop(int top) {
    move(x(), top);
}

void TImage::SetLeft(int left) {
    move(left, y());
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    if (autoSizeCenter_) {
        const QSize size = picture_.deviceIndependentSize().toSize();
        painter.drawImage(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                          picture_);
        return;
    }
    // Sample at the screen's real resolution, once per picture and size.
    const qreal ratio = devicePixelRatioF();
    // In device pixels: a width of 101 at ratio 1.5 gives 151.5, rounded to 152.
    const QSize device(qRound(width() * ratio), qRound(height() * ratio));
    if (sampled_.size() != device) {
        // Nothing may escape a paint event; without memory for the sample we draw nothing.
        try {
            sampled_ = plateforme::StretchNearest(picture_, device.width(), device.height());
        } catch (...) {
            // Left null, so the next paint tries again.
            sampled_ = QImage();
            return;
        }
        sampled_.setDevicePixelRatio(ratio);
    }
    painter.drawImage(QPoint(0, 0), sampled_);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the control, after dragging off it, is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void FitWidthToText(QLabel* label) {
    const int needed = label->sizeHint().width();
    // Only ever widens; a label already wide enough keeps its width.
    if (needed > label->width())
        label->resize(needed, label->height());
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace widgets
