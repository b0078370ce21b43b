/*
 * Fallbacks that run the subclass's own Decode, then reduce the finished picture.
 */
#include "plateforme/formats/Decoder.h"

#include "plateforme/pixels/Resample.h"

namespace plateforme {

QImage PictureDecoder::DecodeSampled(const SampleGrid& grid) {
    // Decoded at 1, since the grid is laid over the stored picture.
    return Sample(Decode(1, nullptr), grid);
}

QImage PictureDecoder::DecodeFiltered(int scaleDenominator, QSize target, int threads,
                                      const std::atomic<bool>* cancel) {
    return ResampleLanczos3(Decode(scaleDenominator, cancel), target, threads);
}

} // namespace plateforme
