#pragma once

#include <QtGlobal>

#include <algorithm>

// Transparency ends up on white in every reader unless an output keeps it: a JPEG file has no
// alpha channel, and a page or a mail shows a transparent picture on white.

namespace plateforme {

// A colour sample covered `alpha` out of 255, seen on white.
inline uchar OnWhite(uint sample, uint alpha) {
    return uchar((sample * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// A sample already multiplied by its alpha, seen on white.
inline uchar PremultipliedOnWhite(uint sample, uint alpha) {
    return uchar(std::min(255u, sample + 255u - alpha));
}

// `count` RGBA pixels into RGB on white, each sample through onWhite(sample, alpha).
template <class OnWhiteOf>
inline void RowOnWhite(const uchar* rgba, int count, uchar* rgb, OnWhiteOf onWhite) {
    for (int x = 0; x < count; ++x, rgba += 4, rgb += 3) {
        const uint a = rgba[3];
        rgb[0] = onWhite(rgba[0], a);
        rgb[1] = onWhite(rgba[1], a);
        rgb[2] = onWhite(rgba[2], a);
    }
}

// `count` RGBA pixels (straight alpha) into RGB on white.
inline void RgbaRowOnWhite(const uchar* rgba, int count, uchar* rgb) {
    RowOnWhite(rgba, count, rgb, OnWhite);
}

// `count` RGBA pixels (alpha premultiplied) into RGB on white.
inline void PremultipliedRgbaRowOnWhite(const uchar* rgba, int count, uchar* rgb) {
    RowOnWhite(rgba, count, rgb, PremultipliedOnWhite);
}

} // namespace plateforme
