#pragma once

#include "FileStream.h"
#include "Graphics.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

// EXIF orientation: how a stored picture is turned or mirrored to be shown, values 1 to 8 as
// TIFF defines them. Each value is a table row (swap the axes, mirror the stored x, mirror the
// stored y), not a code path of its own.
namespace plateforme {

// The Orientation tag of the first directory of the classic TIFF structure at `start` (a TIFF
// file's, an EXIF block's): its first value, stored as SHORT or LONG whatever the count, 1 to 8;
// 1 when the tag is missing, out of range or the structure is damaged.
int TiffOrientation(ByteSource& bytes, qint64 start);

// The same for an APP1 "Exif" segment's payload (from "Exif\0\0" on).
int ExifOrientation(const QByteArray& app1);

// The size the picture is shown at.
QSize OrientedSize(QSize stored, int orientation);

// The picture as it is shown: an exact permutation of its pixels, in its own format, made in one
// pass into a NewImage picture.
QImage Orient(const QImage& stored, int orientation);

// The grid that samples a stored picture of size `stored` so that Orient(Sample(stored picture,
// grid), orientation) equals StretchNearest(Orient(stored picture, orientation), shown target):
// a reduction of the shown picture taken straight from the stored one, which is never turned
// whole.
SampleGrid OrientedGrid(QSize stored, int orientation, QSize target);

} // namespace plateforme
