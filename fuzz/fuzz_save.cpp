#include "coeur/Travail.h"
#include "fuzz_common.h"
#include "plateforme/BmpReader.h"
#include "plateforme/Errors.h"
#include "plateforme/JPEGImage.h"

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
        plateforme::TJPEGImage j;
        if (bitmap)
            j.Assign(plateforme::LoadBitmapData(bytes));
        else
            j.LoadFromData(bytes);
        const QImage& picture = j.Bitmap();
        if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
            return 0;
        const QByteArray file = travail::JpegReduit(picture, width);
        const QSize saved = plateforme::ReadJpegHeader(file);
        // A picture at least as wide as high is saved at the target width; no side is empty.
        const int target = travail::LargeurCible(picture.width(), width);
        const bool wide = picture.width() >= picture.height();
        if ((wide && saved.width() != target) || saved.width() < 1 || saved.height() < 1)
            __builtin_trap();
    } catch (const plateforme::Exception&) {
    }
    return 0;
}
