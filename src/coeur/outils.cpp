#include "coeur/outils.h"

#include "plateforme/io/Memory.h"
#include "plateforme/pixels/Rotation.h"

#include <algorithm>

void TOutils::AjusteImage(int boxWidth, int boxHeight, int limitWidth, int limitHeight,
                          int topOffset, int leftOffset, TControleImage& control) {
    const int pw = control.PictureWidth();
    const int ph = control.PictureHeight();
    if (ph == 0)
        return;
    // Products in 64 bits: the same results as 32-bit ones wherever those do not overflow.
    if (4 * qint64(ph) > 3 * qint64(pw)) {
        // Taller than 4:3: only the height is held to its limit.
        if (ph < limitHeight) {
            control.SetHeight(ph);
            control.SetWidth(pw);
        } else {
            control.SetHeight(limitHeight);
            control.SetWidth(int(qint64(pw) * limitHeight / ph));
        }
    } else {
        if (pw < limitWidth) {
            control.SetWidth(pw);
            control.SetHeight(ph);
        } else {
            control.SetWidth(limitWidth);
            control.SetHeight(int(qint64(ph) * limitWidth / pw));
        }
    }
    control.SetTop(topOffset + (boxHeight - control.Height()) / 2);
    control.SetLeft(leftOffset + (boxWidth - control.Width()) / 2);
}

QImage TOutils::PivoteGeneral(const QImage& source, double angle) {
    return plateforme::TurnGeneral(source,
                                   plateforme::MeasureTurn(source.width(), source.height(), angle));
}

void TOutils::PivoteImage(QImage& surface, int& width, int& height, double angle) {
    // The picture's own size wins over what the caller says, so no pixel is read outside it.
    const int w = std::min(width, surface.width());
    const int h = std::min(height, surface.height());
    const QImage source =
        (w == surface.width() && h == surface.height()) ? surface : surface.copy(0, 0, w, h);
    const plateforme::Turn turn = plateforme::MeasureTurn(w, h, angle);
    plateforme::CheckPictureSize(turn.width, turn.height);
    surface = plateforme::TurnPicture(source, turn);
    width = turn.width;
    height = turn.height;
}
