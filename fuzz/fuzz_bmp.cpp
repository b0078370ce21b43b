#include "coeur/outils.h"
#include "fuzz_common.h"
#include "plateforme/BmpReader.h"
#include "plateforme/Errors.h"

#include <cstddef>
#include <cstdint>
#include <numbers>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        QImage picture = plateforme::LoadBitmapData(bytes);
        // Whatever format came out must turn too.
        int w = picture.width(), h = picture.height();
        TOutils::PivoteImage(picture, w, h, std::numbers::pi / 2);
    } catch (const plateforme::Exception&) {
    }
    return 0;
}
