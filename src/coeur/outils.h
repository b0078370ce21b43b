#pragma once

#include "coeur/ControleImage.h"

#include <QImage>

// An angle in degrees in radians, computed in extended precision and stored as a double, as the
// rotate command hands it to PivoteImage.
inline double RadiansDe(int degres) {
    return double(static_cast<long double>(degres) * 3.14159265358979323846264338L / 180.0L);
}

// Picture tools with no user interface of their own.
class TOutils {
public:
    TOutils() = delete;

    // Sizes and centres the control inside the box so that its picture is seen whole, scaled
    // down with its proportions kept and never enlarged; a picture of height 0 leaves it alone.
    static void AjusteImage(int boxWidth, int boxHeight, int limitWidth, int limitHeight,
                            int topOffset, int leftOffset, TControleImage& control);

    // Turns the picture by `angle` radians (positive turns clockwise on screen) into a new
    // picture just large enough to hold it, in the source's pixel format. On return `surface`,
    // `width` and `height` describe the new picture; the source picture itself is not changed.
    // Pixels that no source pixel reaches are black.
    static void PivoteImage(QImage& surface, int& width, int& height, double angle);

    // The same turn by the general mapping alone, pixel by pixel, without the quarter-turn path.
    static QImage PivoteGeneral(const QImage& source, double angle);
};
