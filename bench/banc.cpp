/*
 * Makes the test pictures on demand and keeps them for the whole run. FixtureFor looks in a
 * process-wide map and on a miss calls MakeFixture, which writes one photo as JPEG and BMP, reads
 * the JPEG back and reduces it. RunRegistered runs the benchmarks, then empties the map and drops
 * the folder, so pointers from FixtureFor are good only until then.
 */
#include "banc.h"

#include "bmpwriter.h"
#include "coeur/Travail.h"
#include "fixtures.h"
#include "photo.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace banc {

QSize PictureSize(int megapixels) {
    switch (megapixels) {
    case 1:
        return {1152, 864};
    case 12:
        return {4000, 3000};
    case 24:
        return {5656, 4242};
    default:
        // 48 lands here, as does any other number: 8000 x 6000 is exactly 48 million pixels, while
        // 1152 x 864 above is 995,328.
        return {8000, 6000};
    }
}

namespace {

std::unique_ptr<QTemporaryDir> gFolder;
// A map node stays put when others are added, so the pointers handed out stay valid as further
// sizes are made.
std::map<int, Fixture> gFixtures;

const Fixture* MakeFixture(int megapixels) {
    const QString folder = FixtureFolder();
    if (folder.isEmpty())
        return nullptr;
    QElapsedTimer timer;
    timer.start();
    const QSize size = PictureSize(megapixels);
    Fixture f;
    f.jpegPath = folder + QStringLiteral("/photo%1.jpg").arg(megapixels);
    f.bmpPath = folder + QStringLiteral("/photo%1.bmp").arg(megapixels);
    {
        // The block frees the source photo and the BMP bytes before the JPEG is decoded; at 48
        // megapixels, 24-bit pixels alone take 144 MB.
        const QImage photo = fixtures::MakePhoto(size.width(), size.height());
        f.jpegData = plateforme::EncodeJpeg(photo, {90});
        const QByteArray bmp = bmpfixture::Bmp24(photo);
        f.bmpBytes = bmp.size();
        if (!fixtures::WriteFile(f.jpegPath, f.jpegData) || !fixtures::WriteFile(f.bmpPath, bmp))
            return nullptr;
    }
    std::optional<travail::ImageLue> decoded = fixtures::Read(f.jpegPath);
    if (!decoded)
        return nullptr;
    f.decoded = std::move(decoded->image);
    f.reduced = travail::Redimensionne(f.decoded, travail::SortiePour(kOutputWidth));
    std::fprintf(
        stderr,
        "kelmo_bench: %d MP picture %dx%d: JPEG q90 %.1f MB (%.2f bits/pixel), BMP %.1f MB, "
        "made in %.1f s\n",
        megapixels, size.width(), size.height(), double(f.jpegData.size()) / 1e6,
        8.0 * double(f.jpegData.size()) / (double(size.width()) * size.height()),
        double(f.bmpBytes) / 1e6, double(timer.elapsed()) / 1000.0);
    // Stored only once every step has succeeded, so a size that failed is tried again at the next
    // call.
    return &gFixtures.emplace(megapixels, std::move(f)).first->second;
}

} // namespace

QString FixtureFolder() {
    const QString kept = qEnvironmentVariable("KELMO_BENCH_PICTURES");
    if (!kept.isEmpty())
        return QDir().mkpath(kept) ? QDir(kept).absolutePath() : QString();
    if (!gFolder)
        gFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/kelmo_bench-XXXXXX");
    return gFolder->isValid() ? gFolder->path() : QString();
}

const Fixture* FixtureFor(int megapixels) {
    if (const auto it = gFixtures.find(megapixels); it != gFixtures.end())
        return &it->second;
    try {
        return MakeFixture(megapixels);
    } catch (const plateforme::Exception& e) {
        std::fprintf(stderr, "kelmo_bench: %s\n", e.what());
        return nullptr;
    }
}

int RunRegistered(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixtures.clear();
    gFolder.reset();
    return 0;
}

} // namespace banc
