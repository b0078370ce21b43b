#include "fuzz_common.h"
#include "plateforme/Errors.h"
#include "plateforme/JPEGImage.h"

#include <cstddef>
#include <cstdint>

// The first byte picks the display depth (both quantizer paths) and the preview scale.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int depth = (data[0] & 1) ? 8 : 24;
    const int scale = 1 << ((data[0] >> 1) & 3);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    plateforme::TJPEGImage::SetDisplayDepth(depth);
    try {
        plateforme::TJPEGImage jpeg;
        jpeg.LoadFromData(bytes);
        const QImage& picture = jpeg.Bitmap();
        if (picture.size() != QSize(jpeg.Width(), jpeg.Height()))
            __builtin_trap();
    } catch (const plateforme::Exception&) {
    }
    try {
        plateforme::DecodeJpeg(bytes, depth, scale);
    } catch (const plateforme::Exception&) {
    }
    return 0;
}
