/*
 * Decodes the whole picture at full scale, with no way to cancel, and only then samples it.
 */
#include "Decoder.h"

namespace plateforme {

QImage PictureDecoder::DecodeSampled(const SampleGrid& grid) {
    return Sample(Decode(1, nullptr), grid);
}

QImage PictureDecoder::DecodeReduced(const std::function<QSize(QSize)>& reducedSize) {
    return DecodeSampled(SampleGrid::Stretch(Size(), reducedSize(Size())));
}

} // namespace plateforme
