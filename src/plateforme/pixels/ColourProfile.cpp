#include "plateforme/pixels/ColourProfile.h"

#include "plateforme/io/FourCc.h"

#include <QtEndian>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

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
    return x != nullptr && y != nullptr && std::abs(x->X - y->X) < kTolerance &&
           std::abs(x->Y - y->Y) < kTolerance && std::abs(x->Z - y->Z) < kTolerance;
}

bool SameCurve(cmsHPROFILE a, cmsTagSignature tag, cmsHPROFILE b, cmsTagSignature other) {
    const auto* x = static_cast<const cmsToneCurve*>(cmsReadTag(a, tag));
    const auto* y = static_cast<const cmsToneCurve*>(cmsReadTag(b, other));
    if (x == nullptr || y == nullptr)
        return false;
    // Within a third of an 8-bit level everywhere: the same 8-bit values.
    for (int i = 0; i <= 64; ++i) {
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

// What a profile may ask of Little CMS, checked on its bytes before Little CMS reads any: it
// reads a tag's tables whole as it opens it (a table of 500 MB for a tag of a few bytes), and
// evaluates every stage of a pipeline at every grid point of the transform it builds (hours for
// a million stages). The bounds are well above what camera and display profiles hold:
// matrix-shaper profiles have no table, table profiles one grid of at most 33 or 65 points a
// side over the device's channels, and floating-point pipelines (rare) a handful of elements
// whose curves have a few segments.
class ProfileScreen {
public:
    explicit ProfileScreen(const QByteArray& bytes)
        : p_(reinterpret_cast<const uchar*>(bytes.constData())), size_(bytes.size()) {}

    // Whether Little CMS may open the profile and read any of its tags.
    bool Passes() const {
        constexpr qint64 kHeader = 128;
        if (size_ < kHeader + 4 || size_ > kLongestProfile || U32(36) != FourCc("acsp"))
            return false;
        // Little CMS passes over tags that do not lie within the size the header says.
        const qint64 size = std::min<qint64>(U32(0), size_);
        const qint64 count = U32(kHeader);
        if (count > kMostTags || kHeader + 4 + 12 * count > size_)
            return false;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 entry = kHeader + 4 + 12 * i;
            const qint64 offset = U32(entry + 4), length = U32(entry + 8);
            if (offset == 0 || length == 0 || offset + length > size)
                continue;
            if (!Tag(offset, offset + length))
                return false;
        }
        return true;
    }

private:
    // Little CMS's own bounds: tags in a profile, channels of a stage.
    static constexpr qint64 kMostTags = 100;
    static constexpr quint32 kMostChannels = 15;
    // Ours: a grid's inputs (the device's channels, four inks at most), the elements of a
    // floating-point pipeline and the segments of each of its curves.
    static constexpr quint32 kMostGridInputs = 4;
    static constexpr quint32 kMostElements = 8;
    static constexpr quint32 kMostSegments = 16;

    // Big-endian values; past the end they read as zero, which every check below refuses or
    // bounds by a length that must lie within the tag.
    quint32 U32(qint64 at) const {
        return at >= 0 && at + 4 <= size_ ? qFromBigEndian<quint32>(p_ + at) : 0;
    }
    quint32 U16(qint64 at) const {
        return at >= 0 && at + 2 <= size_ ? qFromBigEndian<quint16>(p_ + at) : 0;
    }
    quint32 U8(qint64 at) const { return at >= 0 && at < size_ ? p_[at] : 0; }

    static bool Channels(quint32 n) { return n >= 1 && n <= kMostChannels; }

    // A tag over [start, end), by its type: the tables and pipelines, whose size its header
    // says, must lie within it; other types read a bounded amount.
    bool Tag(qint64 start, qint64 end) const {
        if (end - start < 8)
            return true;
        switch (U32(start)) {
        case FourCc("mft1"):
            return Lut(start, end, 1);
        case FourCc("mft2"):
            return Lut(start, end, 2);
        case FourCc("mAB "):
        case FourCc("mBA "):
            return LutAB(start, end);
        case FourCc("mpet"):
            return Elements(start, end);
        default:
            return true;
        }
    }

    // A grid of `outputs` samples of `bytes` bytes at each point, `points` a side over
    // `inputs`, which must fit in `room` bytes.
    static bool Grid(const quint32* points, quint32 inputs, quint32 outputs, int bytes,
                     qint64 room) {
        if (inputs > kMostGridInputs)
            return false;
        qint64 entries = outputs * bytes;
        for (quint32 i = 0; i < inputs; ++i) {
            if (points[i] < 2)
                return false;
            entries *= points[i];
            if (entries > room)
                return false;
        }
        return true;
    }

    // lut8 and lut16: a matrix, input tables, a grid, output tables.
    bool Lut(qint64 start, qint64 end, int bytes) const {
        const quint32 inputs = U8(start + 8), outputs = U8(start + 9), points = U8(start + 10);
        if (!Channels(inputs) || !Channels(outputs) || points == 1)
            return false;
        qint64 at = start + 48;
        qint64 inEntries = 256, outEntries = 256;
        if (bytes == 2) {
            inEntries = U16(start + 48);
            outEntries = U16(start + 50);
            at += 4;
        }
        at += (inputs * inEntries + outputs * outEntries) * bytes;
        if (at > end)
            return false;
        std::array<quint32, kMostChannels> sides;
        sides.fill(points);
        return points == 0 || Grid(sides.data(), inputs, outputs, bytes, end - at);
    }

    // lutAtoB and lutBtoA: curves, a matrix and a grid at offsets; the grid must fit.
    bool LutAB(qint64 start, qint64 end) const {
        const quint32 inputs = U8(start + 8), outputs = U8(start + 9);
        if (!Channels(inputs) || !Channels(outputs))
            return false;
        const qint64 offset = U32(start + 24);
        if (offset == 0)
            return true;
        const qint64 at = start + offset;
        if (at + 20 > end)
            return false;
        quint32 points[kMostChannels];
        for (quint32 i = 0; i < inputs; ++i)
            points[i] = U8(at + i);
        const int bytes = int(U8(at + 16));
        return (bytes == 1 || bytes == 2) && Grid(points, inputs, outputs, bytes, end - at - 20);
    }

    // A position table of `count` (offset, size) pairs at `at`, offsets from `base`: every
    // element must lie within [base, end) and pass `element`.
    template <class Element>
    bool Positions(qint64 at, quint32 count, qint64 base, qint64 end, Element element) const {
        if (at + qint64(count) * 8 > end)
            return false;
        for (quint32 i = 0; i < count; ++i) {
            const qint64 from = base + U32(at + 8 * i), length = U32(at + 8 * i + 4);
            if (length < 8 || from + length > end || !element(from, from + length))
                return false;
        }
        return true;
    }

    // multiProcessElementsType: a few elements, each a curve set, a matrix or a grid.
    bool Elements(qint64 start, qint64 end) const {
        const quint32 count = U32(start + 12);
        if (!Channels(U16(start + 8)) || !Channels(U16(start + 10)) || count > kMostElements)
            return false;
        return Positions(start + 16, count, start, end,
                         [this](qint64 from, qint64 to) { return Element(from, to); });
    }

    bool Element(qint64 start, qint64 end) const {
        const quint32 inputs = U16(start + 8), outputs = U16(start + 10);
        switch (U32(start)) {
        case FourCc("cvst"):
            return Channels(inputs) && inputs == outputs &&
                   Positions(start + 12, inputs, start, end,
                             [this](qint64 from, qint64 to) { return SegmentedCurve(from, to); });
        case FourCc("matf"):
            return Channels(inputs) && Channels(outputs) &&
                   start + 12 + qint64(inputs + 1) * outputs * 4 <= end;
        case FourCc("clut"): {
            quint32 points[kMostChannels];
            for (quint32 i = 0; i < std::min(inputs, kMostChannels); ++i)
                points[i] = U8(start + 12 + i);
            return Channels(inputs) && Channels(outputs) &&
                   Grid(points, inputs, outputs, 4, end - start - 28);
        }
        case FourCc("bACS"):
        case FourCc("eACS"):
            // Passed over by Little CMS.
            return true;
        default:
            return false;
        }
    }

    // A segmented curve: a few segments, each a formula or samples within the curve.
    bool SegmentedCurve(qint64 start, qint64 end) const {
        const quint32 segments = U16(start + 8);
        if (U32(start) != FourCc("curf") || segments < 1 || segments > kMostSegments)
            return false;
        qint64 at = start + 12 + 4 * qint64(segments - 1);
        for (quint32 i = 0; i < segments; ++i) {
            if (at + 12 > end)
                return false;
            if (U32(at) == FourCc("parf")) {
                const quint32 type = U16(at + 8);
                if (type > 2)
                    return false;
                at += 12 + (type == 0 ? 4 : 5) * 4;
            } else if (U32(at) == FourCc("samf")) {
                at += 12 + qint64(U32(at + 8)) * 4;
            } else {
                return false;
            }
        }
        return at <= end;
    }

    const uchar* p_;
    qint64 size_;
};

} // namespace

std::unique_ptr<SrgbConversion> SrgbConversion::For(const QByteArray& bytes, PixelKind kind) {
    if (bytes.isEmpty() || !ProfileScreen(bytes).Passes())
        return nullptr;
    const Profile profile(cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size())));
    if (!profile)
        return nullptr;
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
    return std::unique_ptr<SrgbConversion>(new SrgbConversion(transform));
}

SrgbConversion::~SrgbConversion() {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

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
        const auto rgb = grey ? nullptr : SrgbConversion::For(profile, PixelKind::Rgb);
        if (!grey && !rgb)
            return picture;
        for (QRgb& entry : table) {
            const uchar in[3] = {uchar(qRed(entry)), uchar(qGreen(entry)), uchar(qBlue(entry))};
            uchar out[3];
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
    if (picture.format() == QImage::Format_RGBA8888) {
        // The colours alone, their alpha left as it is.
        std::vector<uchar> rgb(size_t(picture.width()) * 3);
        for (int y = 0; y < picture.height(); ++y) {
            uchar* row = picture.scanLine(y);
            for (size_t x = 0; x < size_t(picture.width()); ++x)
                std::memcpy(rgb.data() + x * 3, row + x * 4, 3);
            conversion->Row(rgb.data(), rgb.data(), picture.width());
            for (size_t x = 0; x < size_t(picture.width()); ++x)
                std::memcpy(row + x * 4, rgb.data() + x * 3, 3);
        }
        return picture;
    }
    if (picture.format() != QImage::Format_RGB888)
        picture = picture.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* row = picture.scanLine(y);
        conversion->Row(row, row, picture.width());
    }
    return picture;
}

} // namespace plateforme
