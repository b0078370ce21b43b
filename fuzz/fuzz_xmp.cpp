#include "plateforme/formats/Xmp.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// An XMP packet as the readers hand it over (up to kMaxXmpBytes, the readers' own bound):
// checked, filtered for a saved picture, and the packet made read again as a saved file's would
// be.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(plateforme::kMaxXmpBytes))
        return -1;
    const QByteArray packet =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool within = plateforme::XmpWithinBounds(packet);
    const plateforme::FilteredXmp filtered = plateforme::FilterXmp(packet, QSize(640, 480));
    // An empty packet is none, not an unreadable one.
    if (!within && !packet.isEmpty() && !filtered.unreadable)
        __builtin_trap();
    if (!filtered.packet.isEmpty()) {
        if (!plateforme::XmpWithinBounds(filtered.packet))
            __builtin_trap();
        // What we write, we read.
        if (plateforme::FilterXmp(filtered.packet, QSize(640, 480)).unreadable)
            __builtin_trap();
    }
    return 0;
}
