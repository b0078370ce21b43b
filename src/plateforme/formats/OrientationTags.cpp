#include "plateforme/formats/OrientationTags.h"

#include "plateforme/formats/TiffEntries.h"

namespace plateforme {

int TiffOrientation(ByteSource& bytes, qint64 start) {
    TiffEntries tiff(bytes, start);
    // Classic TIFF only: the byte order, 42, then the offset of the first directory.
    if (!tiff.Header())
        return 1;
    const qint64 size = tiff.Size();
    const qint64 directory = tiff.FirstDirectory();
    if (directory < 8 || directory + 2 > size)
        return 1;
    const qint64 entries = tiff.Read(directory, 2);
    for (qint64 i = 0; i < entries; ++i) {
        if (directory + 2 + 12 * i + 12 > size)
            return 1;
        const TiffEntry e = tiff.Entry(directory, i);
        if (e.tag != 0x0112)
            continue;
        // Orientation, stored as SHORT or LONG: viewers take the first value whatever the
        // count says, in the entry itself when the values fit there, else at their offset.
        if ((e.type != 3 && e.type != 4) || e.count == 0)
            return 1;
        const int width = e.type == 3 ? 2 : 4;
        if (e.value + width > size)
            return 1;
        const quint32 value = tiff.Read(e.value, width);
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
