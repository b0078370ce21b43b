#pragma once

#include <QByteArray>
#include <QSize>

// What travels of an input's XMP packet into a saved file (when everything is kept): the packet
// as the readers give it, checked within bounds, then rebuilt for the saved picture by Exiv2.
namespace plateforme {

// A longer packet is not read: the readers answer UnreadXmp(), which the filter finds
// unreadable.
inline constexpr qsizetype kMaxXmpBytes = qsizetype(1) << 20;
inline QByteArray UnreadXmp() {
    return QByteArray(1, '\0');
}

// What starts a JPEG APP1 segment that holds an XMP packet (its NUL included).
inline constexpr char kJpegXmpSignature[] = "http://ns.adobe.com/xap/1.0/";

// Elements nested deeper than this are refused before the library reads them: its tree is
// walked by recursion, and no real packet nests more than a dozen.
inline constexpr int kMaxXmpDepth = 64;

// Whether `packet` is at most kMaxXmpBytes, holds no NUL and nests its elements at most
// kMaxXmpDepth deep (counted as a parser would open them, quoted values and markup declarations
// aside).
bool XmpWithinBounds(const QByteArray& packet);

struct FilteredXmp {
    // The packet to write; empty when nothing is kept.
    QByteArray packet;
    // The input's packet could not be read (past the bounds, or refused by the library).
    bool unreadable = false;
};

// The packet of a picture saved upright at `saved` from one whose packet is `packet`: every
// property but the orientation (left out: the pixels are upright) and the thumbnails, the sizes
// it states (tiff:ImageWidth and ImageLength, exif:PixelXDimension and PixelYDimension) the saved
// one. An empty `packet` gives an empty one. Never throws.
FilteredXmp FilterXmp(const QByteArray& packet, QSize saved);

} // namespace plateforme
