// What carrying a photo's metadata adds to its reduction: a 24-megapixel camera JPEG holding
// EXIF (with a thumbnail, a maker note and a position) and an XMP packet, reduced to 1024 as
// the batch reduces it, beside the same reduction with --metadonnees aucune as the floor, so
// that `ratio` is the whole metadata path's cost; and the filters alone.

#include "banc.h"
#include "coeur/Travail.h"
#include "exifblocks.h"
#include "fixtures.h"
#include "plateforme/formats/Xmp.h"

#include <QDir>

namespace {

// The camera's file, written once beside the benchmark's pictures.
const QString& CameraFile() {
    static const QString path = [] {
        const banc::Fixture* f = banc::FixtureFor(24);
        if (f == nullptr)
            return QString();
        const QByteArray xmp =
            QByteArray(plateforme::kJpegXmpSignature, sizeof plateforme::kJpegXmpSignature) +
            exif::Packet("Pont des Arts");
        const QByteArray file = fixtures::WithApp1(exif::InJpeg(f->jpegData, exif::Camera(6)), xmp);
        return fixtures::WriteIn(banc::FixtureFolder(), "camera-24.jpg", file);
    }();
    return path;
}

travail::Sortie Batch1024(travail::Metadonnees metadonnees) {
    travail::Sortie sortie = travail::SortiePour(1024);
    sortie.metadonnees = metadonnees;
    return sortie;
}

void Reduce(const travail::Sortie& sortie) {
    QSize taille;
    benchmark::DoNotOptimize(travail::SauvegardeDuFichier(CameraFile(), sortie, &taille));
}

void Path(benchmark::State& state, travail::Metadonnees metadonnees) {
    if (CameraFile().isEmpty()) {
        state.SkipWithError("no picture");
        return;
    }
    const travail::Sortie ours = Batch1024(metadonnees);
    const travail::Sortie bare = Batch1024(travail::Metadonnees::Aucune);
    banc::MeasureAgainst(
        state, [&] { Reduce(ours); }, [&] { Reduce(bare); });
}

} // namespace

void RegisterMetadata() {
    banc::Add("metadata/floor_reduction_1024_aucune", 24, [](benchmark::State& s) {
        if (CameraFile().isEmpty())
            return s.SkipWithError("no picture");
        const travail::Sortie bare = Batch1024(travail::Metadonnees::Aucune);
        banc::Measure(s, [&] { Reduce(bare); });
    });
    banc::Add("metadata/reduction_1024_essentielles", 24,
              [](benchmark::State& s) { Path(s, travail::Metadonnees::Essentielles); });
    banc::Add("metadata/reduction_1024_toutes", 24,
              [](benchmark::State& s) { Path(s, travail::Metadonnees::Toutes); });
    // The filters alone, in microseconds: what a photo's block and packet cost.
    banc::Add("metadata/ExifSortie_essentielles", 1, [](benchmark::State& s) {
        const QByteArray block = exif::Camera(6);
        const travail::Sortie sortie = Batch1024(travail::Metadonnees::Essentielles);
        banc::Measure(s, [&] {
            benchmark::DoNotOptimize(travail::ExifSortie(block, sortie, {1024, 768}, nullptr));
        });
    });
    banc::Add("metadata/XmpSortie_toutes", 1, [](benchmark::State& s) {
        const QByteArray packet = exif::Packet("Pont des Arts");
        const travail::Sortie sortie = Batch1024(travail::Metadonnees::Toutes);
        banc::Measure(s, [&] {
            benchmark::DoNotOptimize(travail::XmpSortie(packet, sortie, {1024, 768}, nullptr));
        });
    });
}
