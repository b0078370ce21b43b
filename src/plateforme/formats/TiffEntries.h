#pragma once

#include "plateforme/io/FileStream.h"

// A classic TIFF structure's header and directory entries, read in its byte order: the one walk
// behind a TIFF file's orientation and its EXIF, and an EXIF block's orientation. What a caller
// trusts of a directory (its count, its values' place) is the caller's to bound.
namespace plateforme {

// The bytes of a value of each TIFF type (1 to 13), 0 for an unknown type.
int TiffTypeBytes(quint32 type);

// A number of `length` bytes in `little`'s byte order.
quint32 TiffNumber(const uchar* p, int length, bool little);

// One directory entry, as stored.
struct TiffEntry {
    quint16 tag;
    quint16 type;
    quint32 count;
    // Its values' bytes (count × the type's), and where they lie from the structure's start:
    // the entry's own four bytes when they fit there, else the offset it holds.
    qint64 length;
    qint64 value;
};

class TiffEntries {
public:
    // The structure at `start` of `bytes`.
    explicit TiffEntries(ByteSource& bytes, qint64 start = 0) : bytes_(bytes), start_(start) {}

    // Whether the structure starts with a byte order ("II" or "MM") and 42: classic TIFF.
    bool Header();
    bool Little() const { return little_; }
    // The bytes from the structure's start to the end.
    qint64 Size() const { return bytes_.Size() - start_; }
    // A number of `length` bytes at `at` from the start, which must lie inside Size().
    quint32 Read(qint64 at, int length) {
        return TiffNumber(bytes_.At(start_ + at, length), length, little_);
    }
    // The bytes [at, at + count) from the start, inside Size(); valid until the next read.
    const uchar* At(qint64 at, qint64 count) { return bytes_.At(start_ + at, count); }
    // The first directory's offset (Header() first).
    qint64 FirstDirectory() { return Read(4, 4); }
    // Entry `i` of the directory at `directory`, whose twelve bytes must lie inside Size().
    TiffEntry Entry(qint64 directory, qint64 i);

private:
    ByteSource& bytes_;
    qint64 start_;
    bool little_ = true;
};

} // namespace plateforme
