#pragma once

#include "plateforme/io/FileStream.h"

#include <QByteArray>

// Where a file says its EXIF orientation (values 1 to 8, as pixels/Orientation.h applies them).
namespace plateforme {

// The Orientation tag of the first directory of the classic TIFF structure at `start` (a TIFF
// file's, an EXIF block's): its first value, stored as SHORT or LONG whatever the count, 1 to 8;
// 1 when the tag is missing, out of range or the structure is damaged.
int TiffOrientation(ByteSource& bytes, qint64 start);

// The same for an APP1 "Exif" segment's payload (from "Exif\0\0" on).
int ExifOrientation(const QByteArray& app1);

} // namespace plateforme
