#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

// Embedded ICC profiles, through Little CMS: a picture whose pixels are in another profile's
// colours is brought into sRGB, the colours of a saved file that carries no profile.
namespace plateforme {

// The longest embedded profile read: real ones take a few kilobytes, the largest tables a few
// hundred. Longer ones are ignored (the picture is then read as sRGB).
inline constexpr qint64 kLongestProfile = 8 * 1024 * 1024;

// What the pixels given to a conversion are.
enum class PixelKind { Rgb, Grey, Cmyk, InvertedCmyk };

// A transform from an embedded profile to sRGB, made once and run row by row.
class SrgbConversion {
public:
    // None when the profile cannot be read, does not describe pixels of that kind, or describes
    // sRGB itself (by its colorants and curves, whatever its name). Perceptual intent where the
    // profile has a table for it, else relative colorimetric with black point compensation.
    // The profile is screened before Little CMS reads it: longer than kLongestProfile, or with a
    // table or pipeline larger or longer than real camera and display profiles have, it cannot
    // be read, so that building the transform takes a small fraction of a second at most.
    static std::unique_ptr<SrgbConversion> For(const QByteArray& profile, PixelKind kind);
    ~SrgbConversion();
    SrgbConversion(const SrgbConversion&) = delete;
    SrgbConversion& operator=(const SrgbConversion&) = delete;

    // `count` pixels of the kind into 24-bit RGB; `from` and `to` may be the same row for RGB.
    void Row(const uchar* from, uchar* to, int count) const noexcept;

private:
    explicit SrgbConversion(void* transform) : transform_(transform) {}
    void* transform_;
};

// The picture in sRGB: converted through its embedded profile where it has one that needs it
// (24-bit and 32-bit colour, 8-bit grey, 8-bit RGBA keeping its alpha; an indexed picture
// through its colour table), else as it is.
QImage ToSrgb(QImage picture, const QByteArray& profile);

} // namespace plateforme
