#pragma once

#include "plateforme/io/FileStream.h"

#include <QByteArray>
#include <QSize>

// What travels of an input's EXIF into a saved file: the block as the readers give it (the TIFF
// structure alone, without the "Exif\0\0" of a JPEG segment), checked within bounds, then
// rebuilt for the saved picture by Exiv2.
namespace plateforme {

// A larger block is not read: the readers leave it, as unreadable.
inline constexpr qsizetype kMaxExifBytes = qsizetype(1) << 20;
// What a reader answers for a block it found and did not read (longer than kMaxExifBytes).
inline QByteArray UnreadExif() {
    return QByteArray(1, '\0');
}

// `block` without the "Exif\0\0" some writers put before the TIFF structure outside JPEG too.
QByteArray TiffStructure(const QByteArray& block);

// The EXIF of a TIFF file (whose first directory is its picture's) as a block of its own, in the
// file's byte order: the first directory's descriptive tags (make, model, dates, artist,
// copyright, description) and the EXIF and GPS directories it points to, copied without the
// pixels' layout or the maker note. Empty when there is none; UnreadExif() when those
// directories do not lie inside the file within the bounds below, or a value is longer than
// 64 KiB.
QByteArray TiffFileExif(ByteSource& bytes);

// The XMP packet of a TIFF file, its first directory's XMLPacket tag (700): empty when there is
// none, UnreadXmp() (Xmp.h) when it is longer than kMaxXmpBytes or does not lie inside the file.
QByteArray TiffFileXmp(ByteSource& bytes);

// The structure's bounds, checked before the library reads it: IFD0, the thumbnail's, the EXIF,
// GPS and interoperability directories make five; a camera's block holds a few hundred entries.
inline constexpr int kMaxExifDirectories = 16;
inline constexpr int kMaxExifEntries = 2048;

// Whether `tiff` is a classic TIFF structure within the bounds: at most kMaxExifBytes, its
// directories (the chain from IFD0, the EXIF, GPS and interoperability ones) each inside it,
// none twice (a chain that loops), at most kMaxExifDirectories and kMaxExifEntries in all, every
// value stored outside its entry inside the block.
bool ExifWithinBounds(const QByteArray& tiff);

enum class ExifKeep {
    // Dates with their offsets and sub-seconds, make, model, lens model, exposure time,
    // aperture, ISO, focal length, flash, artist, copyright, description.
    Essential,
    // Everything but the thumbnail and the maker notes.
    All,
};

struct FilteredExif {
    // The block to write; empty when nothing of the input's is kept.
    QByteArray tiff;
    // The input's block could not be read (past the bounds, or refused by the library).
    bool unreadable = false;
};

// The block of a picture saved upright at `saved` from one whose block is `tiff`: the tags
// `keep` names, Orientation 1, PixelXDimension and PixelYDimension the saved size. An empty
// `tiff` gives an empty block. Never throws.
FilteredExif FilterExif(const QByteArray& tiff, ExifKeep keep, QSize saved);

} // namespace plateforme
