#pragma once

#include "plateforme/pixels/Graphics.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <atomic>
#include <functional>

namespace plateforme {

// What every picture reader answers, header first: the size and the memory a decoding will take
// are known before any pixel is decoded, so that the caller judges the bounds once, from them.
// A decoder decodes once.
class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;

    // From the header read at opening; 0 × 0 for an empty file.
    virtual QSize Size() const = 0;

    // The EXIF orientation the file asks for (1 to 8; 1 when it asks for none or its tag cannot
    // be read), to be applied to what Decode and DecodeSampled give. Formats whose decoder
    // turns the picture itself (HEIF's irot and imir) answer 1 and an upright Size().
    virtual int Orientation() const { return 1; }

    // The embedded ICC colour profile, empty when there is none: the pixels are in its colours.
    virtual QByteArray IccProfile() const { return {}; }

    // Whether Decode and DecodeSampled give 8-bit RGBA, not premultiplied (QImage's
    // Format_RGBA8888): only where the decoding was asked to keep transparency (DecodeOptions)
    // and the header says the picture has some. Otherwise its pixels are on white.
    virtual bool HasAlpha() const { return false; }

    // Whether the file holds an animation, of which only the first frame is decoded: known from
    // the header, or once decoded where a format tells it only after its first frame (GIF).
    virtual bool Animated() const { return false; }

    // The EXIF block, the TIFF structure alone (without a JPEG segment's "Exif\0\0"), empty when
    // there is none. At most kMaxExifBytes (Exif.h): a longer block is not read, and answered
    // UnreadExif(), which the filter finds unreadable.
    virtual QByteArray Exif() const { return {}; }

    // The XMP packet, empty when there is none. At most kMaxXmpBytes (Xmp.h): a longer packet is
    // not read, and answered UnreadXmp(), which the filter finds unreadable.
    virtual QByteArray Xmp() const { return {}; }

    // The peak bytes a decoding holds besides its source: at 1/scaleDenominator (1, 2, 4 or 8),
    // the whole picture, or with `whole` false only what DecodeSampled keeps.
    virtual qint64 DecodingBytes(int scaleDenominator, bool whole) const = 0;

    // The size Decode gives at 1/scaleDenominator: Size() where the format decodes whole.
    virtual QSize DecodedSize(int /*scaleDenominator*/) const { return Size(); }

    // The picture, reduced by scaleDenominator where the format decodes reduced (else whole).
    // Setting `cancel` abandons it (EAbandoned) where the format can stop.
    virtual QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) = 0;

    // Only the pixels of `grid` (over the stored picture): equal to Sample(Decode(1, …), grid),
    // without holding the whole picture where the format can. A null picture for an empty
    // file. By default, the whole picture is decoded, then sampled.
    virtual QImage DecodeSampled(const SampleGrid& grid);

    // Decode(scaleDenominator, cancel) reduced smoothly to `target` on `threads`, byte for byte
    // ResampleLanczos3's: a format decoded row by row has its rows filtered as they come,
    // without holding the whole picture. By default, the whole picture is decoded, then filtered.
    virtual QImage DecodeFiltered(int scaleDenominator, QSize target, int threads,
                                  const std::atomic<bool>* cancel);

    // Whether the data ended before the picture did, the rest decoded as the format fills a gap:
    // known once decoded.
    virtual bool Incomplete() const { return false; }

protected:
    PictureDecoder() = default;
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;
};

} // namespace plateforme
