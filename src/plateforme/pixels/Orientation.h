#pragma once

#include "plateforme/io/Threads.h"
#include "plateforme/pixels/Graphics.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

// EXIF orientation: how a stored picture is turned or mirrored to be shown, values 1 to 8 as
// TIFF defines them. Each value is a table row (swap the axes, mirror the stored x, mirror the
// stored y), not a code path of its own.
namespace plateforme {

// The size the picture is shown at.
QSize OrientedSize(QSize stored, int orientation);

// The picture as it is shown: an exact permutation of its pixels, in its own format, made in one
// pass into a NewImage picture, its memory faulted in on another of the caller's `threads`.
QImage Orient(const QImage& stored, int orientation, int threads = Cores());

// The grid that samples a stored picture of size `stored` so that Orient(Sample(stored picture,
// grid), orientation) equals StretchNearest(Orient(stored picture, orientation), shown target):
// a reduction of the shown picture taken straight from the stored one, which is never turned
// whole.
SampleGrid OrientedGrid(QSize stored, int orientation, QSize target);
// The same for the part `part` of the shown picture alone, stretched to `target`.
SampleGrid OrientedGrid(QSize stored, int orientation, QSize target, QRect part);

} // namespace plateforme
