#pragma once

#include <QtGlobal>

#include <algorithm>

// Straight alpha from premultiplied: libtiff's RGBA reader and the smooth filter work on colours
// multiplied by their alpha, the encoders take them straight.

namespace plateforme {

// A sample multiplied by `alpha`, divided again, rounded; no more than 255 where rounding or a
// filter's ringing left the sample above its alpha. Nothing is left of a transparent one.
inline uchar Unpremultiplied(uint sample, uint alpha) {
    if (alpha == 0)
        return 0;
    return uchar(std::min(255u, (sample * 255u + alpha / 2) / alpha));
}

// `count` RGBA pixels with alpha premultiplied into straight alpha, `from` and `to` possibly the
// same row.
inline void UnpremultiplyRow(const uchar* from, int count, uchar* to) {
    for (int x = 0; x < count; ++x, from += 4, to += 4) {
        const uint a = from[3];
        to[0] = Unpremultiplied(from[0], a);
        to[1] = Unpremultiplied(from[1], a);
        to[2] = Unpremultiplied(from[2], a);
        to[3] = uchar(a);
    }
}

} // namespace plateforme
