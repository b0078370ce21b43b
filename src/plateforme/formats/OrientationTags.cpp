#include "plateforme/formats/OrientationTags.h"

namespace plateforme {

int TiffOrientation(ByteSource& bytes, qint64 start) {
    const qint64 size = bytes.Size() - start;
    if (start < 0 || size < 8)
        return 1;
    const uchar order = bytes[start];
    if (order != bytes[start + 1] || (order != 'I' && order != 'M'))
        return 1;
    // A value of `length` bytes at `at`, in the structure's byte order.
    const auto read = [&](qint64 at, int length) {
        const uchar* p = bytes.At(start + at, length);
        quint32 v = 0;
        for (int i = 0; i < length; ++i)
            v |= quint32(p[order == 'I' ? i : length - 1 - i]) << (8 * i);
        return v;
    };
    // Classic TIFF only: 42, then the offset of the first directory.
    if (read(2, 2) != 42)
        return 1;
    const qint64 directory = read(4, 4);
    if (directory < 8 || directory + 2 > size)
        return 1;
    const qint64 entries = read(directory, 2);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (entry + 12 > size)
            return 1;
        if (read(entry, 2) != 0x0112)
            continue;
        // Orientation, stored as SHORT or LONG: viewers take the first value whatever the
        // count says, in the entry itself when the values fit there, else at their offset.
        const quint32 type = read(entry + 2, 2);
        const quint32 count = read(entry + 4, 4);
        if ((type != 3 && type != 4) || count == 0)
            return 1;
        const int width = type == 3 ? 2 : 4;
        qint64 at = entry + 8;
        if (qint64(count) * width > 4) {
            at = read(entry + 8, 4);
            if (at + width > size)
                return 1;
        }
        const quint32 value = read(at, width);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

int ExifOrientation(const QByteArray& app1) {
    // "Exif\0\0", then a TIFF structure.
    if (!app1.startsWith(QByteArray("Exif\0\0", 6)))
        return 1;
    ByteSource bytes(app1);
    return TiffOrientation(bytes, 6);
}

} // namespace plateforme
