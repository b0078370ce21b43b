/*
 * Converts pictures to sRGB through Little CMS, from the bytes of a colour profile. ToSrgb picks a
 * path by pixel format, asks SrgbConversion::For for a conversion and feeds it through Row, by
 * table entry or by scan line. For answers null both for a profile it cannot use and for one that
 * already amounts to sRGB, so in either case the pixels stay as they are. A conversion owns its
 * transform until it is destroyed.
 */
#include "ColourProfile.h"

#include <lcms2.h>

#include <array>
#include <cmath>

namespace plateforme {

namespace {

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// sRGB's colorants and curve, as Little CMS builds them.
bool SameColorant(cmsHPROFILE a, cmsHPROFILE b, cmsTagSignature tag) {
    const auto* x = static_cast<const cmsCIEXYZ*>(cmsReadTag(a, tag));
    const auto* y = static_cast<const cmsCIEXYZ*>(cmsReadTag(b, tag));
    // Variants of sRGB differ in the fourth decimal place; other RGB spaces in the first.
    constexpr double kTolerance = 0.002;
    // A missing tag counts as different. With the tolerance, X of 0.436 against 0.437 passes and
    // 0.436 against 0.610 does not.
    return x != nullptr && y != nullptr && std::abs(x->X - y->X) < kTolerance &&
           std::abs(x->Y - y->Y) < kTolerance && std::abs(x->Z - y->Z) < kTolerance;
}

// Takes a tag for each profile, so that a grey curve can be compared with one of sRGB's channel
// curves.
bool SameCurve(cmsHPROFILE a, cmsTagSignature tag, cmsHPROFILE b, cmsTagSignature other) {
    const auto* x = static_cast<const cmsToneCurve*>(cmsReadTag(a, tag));
    const auto* y = static_cast<const cmsToneCurve*>(cmsReadTag(b, other));
    if (x == nullptr || y == nullptr)
        return false;
    // Within a third of an 8-bit level everywhere: the same 8-bit values.
    for (int i = 0; i <= 64; ++i) {
        // 65 evenly spaced inputs from 0 to 1, both ends included.
        const float v = float(i) / 64.0f;
        if (std::abs(cmsEvalToneCurveFloat(x, v) - cmsEvalToneCurveFloat(y, v)) > 1.0f / 765.0f)
            return false;
    }
    return true;
}

bool DescribesSrgb(cmsHPROFILE profile, cmsHPROFILE srgb, PixelKind kind) {
    // A grey profile on sRGB's curve.
    if (kind == PixelKind::Grey)
        return SameCurve(profile, cmsSigGrayTRCTag, srgb, cmsSigGreenTRCTag);
    // A profile built on lookup tables has no colorants and curves to compare, so it goes through
    // a conversion, as CMYK does.
    if (kind != PixelKind::Rgb || !cmsIsMatrixShaper(profile))
        return false;
    for (const cmsTagSignature tag :
         {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
        if (!SameColorant(profile, srgb, tag))
            return false;
    for (const cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        if (!SameCurve(profile, tag, srgb, tag))
            return false;
    return true;
}

} // namespace

std::unique_ptr<SrgbConversion> SrgbConversion::For(const QByteArray& bytes, PixelKind kind) {
    if (bytes.isEmpty())
        return nullptr;
    const Profile profile(cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size())));
    if (!profile)
        return nullptr;
    // The profile must match the kind of pixels asked for. ToSrgb relies on this refusal when it
    // tries grey first, then RGB.
    const cmsColorSpaceSignature expected = kind == PixelKind::Rgb    ? cmsSigRgbData
                                            : kind == PixelKind::Grey ? cmsSigGrayData
                                                                      : cmsSigCmykData;
    const cmsProfileClassSignature type = cmsGetDeviceClass(profile.get());
    if (cmsGetColorSpace(profile.get()) != expected ||
        (type != cmsSigInputClass && type != cmsSigDisplayClass && type != cmsSigOutputClass &&
         type != cmsSigColorSpaceClass))
        return nullptr;
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb || DescribesSrgb(profile.get(), srgb.get(), kind))
        return nullptr;
    // The perceptual intent is used where the profile has a table for it; otherwise relative
    // colorimetric, with black point compensation so that dark tones are scaled to sRGB's black
    // rather than clipped.
    const bool perceptual = cmsIsCLUT(profile.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT);
    const cmsUInt32Number input = kind == PixelKind::Rgb            ? TYPE_RGB_8
                                  : kind == PixelKind::Grey         ? TYPE_GRAY_8
                                  : kind == PixelKind::InvertedCmyk ? TYPE_CMYK_8_REV
                                                                    : TYPE_CMYK_8;
    const cmsHTRANSFORM transform =
        cmsCreateTransform(profile.get(), input, srgb.get(), TYPE_RGB_8,
                           perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC,
                           perceptual ? 0 : cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (transform == nullptr)
        return nullptr;
    // The transform stands without the two profiles, which close on return.
    return std::unique_ptr<SrgbConversion>(new SrgbConversion(transform));
}

SrgbConversion::~SrgbConversion() {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

// The count is in pixels: each takes 1 byte of input for grey, 3 for RGB or 4 for CMYK, and 3
// bytes of output.
void SrgbConversion::Row(const uchar* from, uchar* to, int count) const noexcept {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), from, to, cmsUInt32Number(count));
}

QImage ToSrgb(QImage picture, const QByteArray& profile) {
    if (profile.isEmpty() || picture.isNull())
        return picture;
    if (picture.format() == QImage::Format_Indexed8) {
        // The colour table alone: every pixel is one of its entries. A table of greys is
        // converted as grey where the profile is a grey one.
        QList<QRgb> table = picture.colorTable();
        const auto grey = SrgbConversion::For(profile, PixelKind::Grey);
        // A grey profile that already matches sRGB gives null above and is refused here as not
        // RGB, so the table stays unchanged.
        const auto rgb = grey ? nullptr : SrgbConversion::For(profile, PixelKind::Rgb);
        if (!grey && !rgb)
            return picture;
        for (QRgb& entry : table) {
            const uchar in[3] = {uchar(qRed(entry)), uchar(qGreen(entry)), uchar(qBlue(entry))};
            uchar out[3];
            // The green byte stands for the grey level, the three being equal in a table of greys.
            if (grey)
                grey->Row(in + 1, out, 1);
            else
                rgb->Row(in, out, 1);
            entry = qRgba(out[0], out[1], out[2], qAlpha(entry));
        }
        picture.setColorTable(table);
        return picture;
    }
    if (picture.format() == QImage::Format_Grayscale8) {
        const auto grey = SrgbConversion::For(profile, PixelKind::Grey);
        if (!grey)
            return picture;
        // Row writes three bytes a pixel, so grey needs a new picture; if it cannot be allocated,
        // the original is returned unconverted.
        QImage rgb(picture.size(), QImage::Format_RGB888);
        if (rgb.isNull())
            return picture;
        for (int y = 0; y < picture.height(); ++y)
            grey->Row(picture.constScanLine(y), rgb.scanLine(y), picture.width());
        return rgb;
    }
    const auto conversion = SrgbConversion::For(profile, PixelKind::Rgb);
    if (!conversion)
        return picture;
    if (picture.format() != QImage::Format_RGB888)
        picture = picture.convertToFormat(QImage::Format_RGB888);
    // Row by row, because scan lines are padded to 4 bytes: 5 pixels fill 15 of 16. Input and
    // output both take 3 bytes a pixel, so each row is converted in place.
    for (int y = 0; y < picture.height(); ++y) {
        uchar* row = picture.scanLine(y);
        conversion->Row(row, row, picture.width());
    }
    return picture;
}

} // namespace plateforme
