#include "fuzz_common.h"
#include "plateforme/pixels/ColourProfile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// An embedded colour profile as every reader hands it over: screened, opened by Little CMS,
// made into a transform to sRGB for each kind of pixels it may describe, and run over a row.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    uchar from[256 * 4];
    for (int i = 0; i < 256 * 4; ++i)
        from[i] = uchar(i * 7);
    uchar to[256 * 3];
    for (const plateforme::PixelKind kind :
         {plateforme::PixelKind::Rgb, plateforme::PixelKind::Grey, plateforme::PixelKind::Cmyk,
          plateforme::PixelKind::InvertedCmyk})
        if (const auto conversion = plateforme::SrgbConversion::For(bytes, kind))
            conversion->Row(from, to, 256);
    return 0;
}
