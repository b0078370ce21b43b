#include "plateforme/formats/Exif.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// An EXIF block as the readers hand it over (up to kMaxExifBytes, the readers' own bound), after
// a selector byte: checked, then filtered for the essentials or for all of it, and the block
// made checked again, as a saved file's would be read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > size_t(plateforme::kMaxExifBytes))
        return -1;
    const QByteArray block =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const auto keep = data[0] & 1 ? plateforme::ExifKeep::All : plateforme::ExifKeep::Essential;
    const bool within = plateforme::ExifWithinBounds(block);
    const plateforme::FilteredExif filtered = plateforme::FilterExif(block, keep, QSize(640, 480));
    // An empty block is none, not an unreadable one.
    if (!within && !block.isEmpty() && !filtered.unreadable)
        __builtin_trap();
    if (!filtered.tiff.isEmpty() && !plateforme::ExifWithinBounds(filtered.tiff))
        __builtin_trap();
    return 0;
}
