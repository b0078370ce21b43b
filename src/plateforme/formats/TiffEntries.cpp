/*
 * Parses a TIFF header and directory entries; Header() must run first, as it sets the byte order
 * Entry() reads with.
 */
#include "plateforme/formats/TiffEntries.h"

#include <array>

namespace plateforme {

int TiffTypeBytes(quint32 type) {
    static constexpr std::array<int, 14> bytes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < bytes.size() ? bytes[type] : 0;
}

quint32 TiffNumber(const uchar* p, int length, bool little) {
    quint32 v = 0;
    for (int i = 0; i < length; ++i)
        v |= quint32(p[little ? i : length - 1 - i]) << (8 * i);
    return v;
}

bool TiffEntries::Header() {
    if (start_ < 0 || Size() < 8)
        return false;
    const uchar* head = At(0, 2);
    if (head[0] != head[1] || (head[0] != 'I' && head[0] != 'M'))
        return false;
    // Set before the Read below, which decodes 42 in this order.
    little_ = head[0] == 'I';
    return Read(2, 2) == 42;
}

TiffEntry TiffEntries::Entry(qint64 directory, qint64 i) {
    const qint64 at = directory + 2 + 12 * i;
    TiffEntry e{quint16(Read(at, 2)), quint16(Read(at + 2, 2)), Read(at + 4, 4), 0, at + 8};
    // Widened first: a 32-bit product could overflow.
    e.length = qint64(e.count) * TiffTypeBytes(e.type);
    // Two SHORTs (4 bytes) stay inline; three (6) lie at an offset.
    if (e.length > 4)
        e.value = Read(at + 8, 4);
    return e;
}

} // namespace plateforme
