// Building the conversion of an embedded colour profile to sRGB, beside Little CMS building the
// transform of a real profile: a real profile costs the floor, the worst one the screen lets
// through a small fraction of a second, and the hostile ones only their screening.

#include "profiles.h"
#include "banc.h"
#include "plateforme/pixels/ColourProfile.h"

#include <lcms2.h>

#include <string>

namespace {

// Little CMS alone: the profile opened and its transform to sRGB built, as the reader asks it.
void Floor(const QByteArray& profile) {
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION);
    benchmark::DoNotOptimize(t);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
}

QByteArray WithPipeline(const QList<QByteArray>& elements, int count) {
    return fixtures::WithIccTag(fixtures::AdobeRgbProfile(), "D2B1",
                                fixtures::MultiProcessElements(elements, count));
}

// A profile converted is timed beside the floor; one refused takes microseconds, against
// which the floor's milliseconds would make the run last minutes: it is timed alone.
void Ours(benchmark::State& state, const QByteArray& profile, bool converted) {
    const QByteArray real = fixtures::AdobeRgbProfile();
    bool ok = true;
    const auto ours = [&] {
        const auto conversion =
            plateforme::SrgbConversion::For(profile, plateforme::PixelKind::Rgb);
        ok = ok && bool(conversion) == converted;
    };
    if (converted)
        banc::MeasureAgainst(state, ours, [&] { Floor(real); });
    else
        banc::Measure(state, ours);
    if (!ok)
        state.SkipWithError(converted ? "not converted" : "converted");
}

} // namespace

void RegisterProfiles() {
    banc::Add("profile/floor_cmsCreateTransform_adobe_rgb", 1, [](benchmark::State& s) {
        const QByteArray real = fixtures::AdobeRgbProfile();
        banc::Measure(s, [&] { Floor(real); });
    });
    const QByteArray identity = fixtures::MatrixElement({1, 0, 0, 0, 1, 0, 0, 0, 1});
    const struct {
        std::string name;
        QByteArray profile;
        bool converted;
    } cases[] = {
        {"adobe_rgb", fixtures::AdobeRgbProfile(), true},
        {"float_pipeline", fixtures::FloatAdobeRgbProfile(), true},
        // At the screen's bounds: eight elements, curves of 16 segments over 15 channels.
        {"worst_passed",
         WithPipeline(
             {fixtures::SpreadingElement(3, 15), fixtures::CurveSetElement(1.0, 16, 15),
              fixtures::CurveSetElement(1.0, 16, 15), fixtures::CurveSetElement(1.0, 16, 15),
              fixtures::CurveSetElement(1.0, 16, 15), fixtures::CurveSetElement(1.0, 16, 15),
              fixtures::CurveSetElement(1.0, 16, 15), fixtures::SpreadingElement(15, 3)},
             8),
         true},
        {"10000_stages_refused", WithPipeline({identity}, 10000), false},
        {"1000000_stages_refused", WithPipeline({identity}, 1000000), false},
    };
    for (const auto& c : cases)
        banc::Add("profile/SrgbConversion_" + c.name, 1,
                  [profile = c.profile, converted = c.converted](benchmark::State& s) {
                      Ours(s, profile, converted);
                  });
}
