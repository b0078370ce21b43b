#pragma once

#include <QImage>

// Turning a picture by any angle about its top-left corner, by inverse mapping: each pixel of the
// new picture takes the one source pixel that lands there.
namespace plateforme {

// A turn's sine and cosine (in extended precision) and the turned picture's bounding box: its
// four corners turned, each rounded to the nearest integer with halves to the even neighbour.
struct Turn {
    long double s;
    long double c;
    int minX;
    int minY;
    int width;
    int height;
};
Turn MeasureTurn(int width, int height, double angle);

// The picture turned, pixel by pixel through the general mapping, in the source's pixel format
// (formats whose pixels are not whole bytes, 1-bit aside, in 32-bit colour). Pixels that no
// source pixel reaches are black.
QImage TurnGeneral(const QImage& source, const Turn& turn);

// The same, a quarter turn taken as a cache-blocked transpose, which gives exactly the general
// mapping's pixels there.
QImage TurnPicture(const QImage& source, const Turn& turn);

} // namespace plateforme
