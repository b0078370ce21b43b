#include "plateforme/formats/Decoder.h"

namespace plateforme {

QImage PictureDecoder::DecodeSampled(const SampleGrid& grid) {
    return Sample(Decode(1, nullptr), grid);
}

} // namespace plateforme
