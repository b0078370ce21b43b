#include "Unit1.h"
#include "fuzz_common.h"
#include "platform/BmpReader.h"
#include "platform/Errors.h"
#include "platform/JPEGImage.h"

#include <cstddef>
#include <cstdint>

// The first byte picks the reader and the width; the rest is the picture file. The path is the
// save command's: reduce, then encode at quality 50, and the result must read back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool bitmap = data[0] & 1;
    const int width = 300 + 100 * ((data[0] >> 1) % 3);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        plateforme::TJPEGImage j1;
        if (bitmap)
            j1.Assign(plateforme::LoadBitmapData(bytes));
        else
            j1.LoadFromData(bytes);
        const int target = j1.Width() > 300 ? width : j1.Width();
        plateforme::TJPEGImage j2;
        Tfrmprincipal::RedimensionneJpeg(j1, j2, target);
        if (j2.Empty())
            return 0;
        j2.SetCompressionQuality(50);
        const QByteArray file = j2.Encode();
        if (plateforme::ReadJpegHeader(file) != QSize(j2.Width(), j2.Height()))
            __builtin_trap();
    } catch (const plateforme::Exception&) {
    }
    return 0;
}
