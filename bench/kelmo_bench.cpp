// Times the program's own picture paths against the cheapest way of doing the same work, on
// photo-like pictures of 1, 12, 24 and 48 megapixels made at start-up (see banc.h for how each
// is timed). The image control's repaint is timed apart, in kelmo_bench_affichage.

#include "banc.h"
#include "coeur/Dossiers.h"
#include "coeur/Lot.h"
#include "coeur/Travail.h"
#include "coeur/outils.h"
#include "fixtures.h"
#include "photo.h"
#include "plateforme/formats/Readers.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/pixels/Orientation.h"
#include "plateforme/pixels/Resample.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

// Each format read through a library, beside it (formats.cpp).
void RegisterFormats();
// In profiles.cpp.
void RegisterProfiles();
// In metadonnees.cpp.
void RegisterMetadata();

namespace {

using namespace banc;

std::map<std::string, double> gFloors;

std::string Key(const char* floor, int megapixels) {
    return std::string(floor) + "/" + std::to_string(megapixels);
}

// A further ratio against a floor benchmark of this run, when it ran.
void SetRatio(benchmark::State& state, const char* name, double ours, const std::string& floor) {
    if (const auto it = gFloors.find(floor); it != gFloors.end() && it->second > 0)
        state.counters[name] = ours / it->second;
}

// libjpeg-turbo alone: the file's bytes already in memory, full size, float DCT, the same
// smoothing and upsampling defaults, every row straight into a buffer that is already mapped.
class FloorDecoder {
public:
    explicit FloorDecoder(const Fixture& f) : FloorDecoder(f.jpegData, f.decoded.size()) {}
    FloorDecoder(const QByteArray& data, QSize size)
        : data_(data), stride_(size_t(size.width()) * 3), buffer_(stride_ * size_t(size.height())),
          rows_(size_t(size.height())) {
        for (size_t y = 0; y < rows_.size(); ++y)
            rows_[y] = buffer_.data() + y * stride_;
    }

    void operator()() {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data_.constData()),
                     static_cast<unsigned long>(data_.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows_.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(buffer_.data());
    }

private:
    const QByteArray& data_;
    size_t stride_;
    std::vector<JSAMPLE> buffer_;
    std::vector<JSAMPROW> rows_;
};

void LoadFloor(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    FloorDecoder decode(*f);
    Measure(state, decode);
    state.SetBytesProcessed(state.iterations() * f->decoded.sizeInBytes());
    state.SetLabel(QStringLiteral("%1 MB JPEG")
                       .arg(double(f->jpegData.size()) / 1e6, 0, 'f', 1)
                       .toStdString());
}

void LoadOurs(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    FloorDecoder decode(*f);
    bool ok = true;
    MeasureAgainst(
        state,
        [&] {
            std::optional<travail::ImageLue> picture = fixtures::Read(f->jpegPath);
            ok = ok && picture && picture->image.size() == f->decoded.size();
            benchmark::DoNotOptimize(picture);
        },
        decode);
    if (!ok)
        return state.SkipWithError("LireImage did not give the picture");
    state.SetBytesProcessed(state.iterations() * f->decoded.sizeInBytes());
}

void ReadBytes(const Fixture& f) {
    const QByteArray bytes = fixtures::ReadFile(f.bmpPath);
    benchmark::DoNotOptimize(bytes.constData());
}

void BmpFloor(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    Measure(state, [&] { ReadBytes(*f); });
    state.SetBytesProcessed(state.iterations() * f->bmpBytes);
}

void BmpOurs(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    bool ok = true;
    MeasureAgainst(
        state,
        [&] {
            const QImage picture = travail::LireImage(f->bmpPath).image;
            ok = ok && picture.size() == f->decoded.size();
            benchmark::DoNotOptimize(picture.constBits());
        },
        [&] { ReadBytes(*f); });
    if (!ok)
        return state.SkipWithError("LireImage did not give the bitmap");
    state.SetBytesProcessed(state.iterations() * f->bmpBytes);
}

// A copy into memory the process has never touched, as a new picture gets; with `huge`, advised
// to huge pages as NewImage does.
void CopyFresh(const QImage& source, bool huge) {
    const size_t n = size_t(source.sizeInBytes());
    void* to = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (to == MAP_FAILED)
        return;
    if (huge)
        madvise(to, n, MADV_HUGEPAGE);
    std::memcpy(to, source.constBits(), n);
    benchmark::ClobberMemory();
    munmap(to, n);
}

void CopyReused(const QImage& source, std::vector<uchar>& to) {
    std::memcpy(to.data(), source.constBits(), to.size());
    benchmark::ClobberMemory();
}

void TurnFloor(benchmark::State& state, const char* key) {
    const int mp = int(state.range(0));
    const Fixture* f = FixtureFor(mp);
    if (!f)
        return state.SkipWithError("no fixture");
    const std::string k = key;
    if (k == "memcpy_reused") {
        std::vector<uchar> to(size_t(f->decoded.sizeInBytes()));
        gFloors[Key(key, mp)] = Measure(state, [&] { CopyReused(f->decoded, to); });
    } else {
        const bool huge = k == "memcpy_fresh_hugepages";
        gFloors[Key(key, mp)] = Measure(state, [&] { CopyFresh(f->decoded, huge); });
    }
    state.SetBytesProcessed(state.iterations() * f->decoded.sizeInBytes());
}

// `ratio` is against a plain copy into fresh memory, timed beside each turn; the copies into
// huge pages and into a reused buffer give ratio_huge and ratio_reused when they ran. `turn`
// gives the turned picture, null when it failed.
void TurnWith(benchmark::State& state, const std::function<QImage(const QImage&)>& turn) {
    const int mp = int(state.range(0));
    const Fixture* f = FixtureFor(mp);
    if (!f)
        return state.SkipWithError("no fixture");
    bool ok = true;
    const double mean = MeasureAgainst(
        state,
        [&] {
            const QImage turned = turn(f->decoded);
            ok = ok && !turned.isNull();
            benchmark::DoNotOptimize(turned.constBits());
        },
        [&] { CopyFresh(f->decoded, false); });
    if (!ok)
        return state.SkipWithError("the turn did not give a picture");
    SetRatio(state, "ratio_huge", mean, Key("memcpy_fresh_hugepages", mp));
    SetRatio(state, "ratio_reused", mean, Key("memcpy_reused", mp));
    state.SetBytesProcessed(state.iterations() * f->decoded.sizeInBytes());
}

// The window's turn by any angle.
void Turn(benchmark::State& state, int degrees) {
    TurnWith(state, [degrees](const QImage& picture) {
        QImage surface = picture;
        int width = surface.width();
        int height = surface.height();
        TOutils::PivoteImage(surface, width, height, RadiansDe(degrees));
        return surface.width() == width ? surface : QImage();
    });
}

// The EXIF orientation applied as a photo is read.
void Orient(benchmark::State& state, int orientation) {
    TurnWith(state, [orientation](const QImage& picture) {
        return plateforme::Orient(picture, orientation);
    });
}

void EncodeReduced(const Fixture& f) {
    const QByteArray bytes = plateforme::EncodeJpeg(f.reduced, {travail::kQualiteSauvegarde});
    benchmark::DoNotOptimize(bytes.constData());
}

void SaveFloor(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    Measure(state, [&] { EncodeReduced(*f); });
    state.SetBytesProcessed(state.iterations() * f->reduced.sizeInBytes());
    state.SetLabel(
        QStringLiteral("%1x%2").arg(f->reduced.width()).arg(f->reduced.height()).toStdString());
}

// What the save command does between the shown picture and the file's bytes.
void SaveOurs(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    if (travail::SauvegardeDe(f->decoded, travail::SortiePour(kOutputWidth)).taille !=
        QSize(kOutputWidth, kOutputHeight))
        return state.SkipWithError("the saved picture is not 500x375");
    gFloors[Key("save_exact", int(state.range(0)))] = MeasureAgainst(
        state,
        [&] {
            const QByteArray bytes =
                travail::SauvegardeDe(f->decoded, travail::SortiePour(kOutputWidth)).octets;
            benchmark::DoNotOptimize(bytes.constData());
        },
        [&] { EncodeReduced(*f); });
    // Counted in encoded bytes, as its floor is, so that both rates compare.
    state.SetBytesProcessed(state.iterations() * f->reduced.sizeInBytes());
}

// The window's smooth save once its file has been read ahead (what the user waits for after
// the save dialog): the small reading filtered and encoded. ratio_exact is against the exact
// save above, when it ran.
void SaveSmoothOurs(benchmark::State& state) {
    const int mp = int(state.range(0));
    const Fixture* f = FixtureFor(mp);
    if (!f)
        return state.SkipWithError("no fixture");
    const travail::Sortie sortie = travail::SortiePour(kOutputWidth, true);
    travail::LissageFenetre lissage(f->jpegPath, sortie, 24);
    // The first call waits for the reading ahead.
    if (!lissage.Octets(f->decoded, sortie))
        return state.SkipWithError("the file was not read ahead");
    const double mean = MeasureAgainst(
        state,
        [&] {
            const std::optional<QByteArray> bytes = lissage.Octets(f->decoded, sortie);
            benchmark::DoNotOptimize(bytes->constData());
        },
        [&] { EncodeReduced(*f); });
    SetRatio(state, "ratio_exact", mean, Key("save_exact", mp));
    state.SetBytesProcessed(state.iterations() * f->reduced.sizeInBytes());
}

// Six different photos of the same size, written once, for the batch.
struct Batch {
    QStringList paths;
    QList<QByteArray> data;
    QSize size;
};
constexpr int kBatchPhotos = 6;

const Batch* BatchFor(int megapixels) {
    static std::map<int, Batch> batches;
    if (const auto it = batches.find(megapixels); it != batches.end())
        return &it->second;
    const QString folder = FixtureFolder();
    if (folder.isEmpty())
        return nullptr;
    Batch b;
    b.size = PictureSize(megapixels);
    for (int i = 0; i < kBatchPhotos; ++i) {
        const QString path = folder + QStringLiteral("/lot%1-%2.jpg").arg(megapixels).arg(i + 1);
        const QByteArray jpeg = plateforme::EncodeJpeg(
            fixtures::MakePhoto(b.size.width(), b.size.height(), quint32(i + 1)), {90});
        if (!fixtures::WriteFile(path, jpeg))
            return nullptr;
        b.paths << path;
        b.data << jpeg;
    }
    return &batches.emplace(megapixels, std::move(b)).first->second;
}

// The whole batch on every core against libjpeg-turbo decoding the same files one after
// another (what `djpeg -dct float` does), the files' bytes already in memory.
void BatchOurs(benchmark::State& state) {
    const Batch* b = BatchFor(int(state.range(0)));
    if (!b)
        return state.SkipWithError("no batch");
    QTemporaryDir out(QDir::tempPath() + "/kelmo_bench-lot-XXXXXX");
    std::vector<FloorDecoder> decoders;
    for (const QByteArray& data : b->data)
        decoders.emplace_back(data, b->size);
    const lot::Demande demande{b->paths, travail::SortiePour(kOutputWidth), out.path()};
    const std::atomic<bool> never{false};
    bool ok = true;
    MeasureAgainst(
        state,
        [&] {
            const QList<lot::Resultat> results = lot::Executer(demande, never);
            for (const lot::Resultat& r : results)
                ok = ok && r.reussi && QFile::remove(r.sortie);
        },
        [&] {
            for (FloorDecoder& decode : decoders)
                decode();
        });
    if (!ok)
        return state.SkipWithError("a photo of the batch was not reduced");
    state.SetLabel(QStringLiteral("%1 photos").arg(kBatchPhotos).toStdString());
}

// The smooth reduction's decoding scale, on the first photo of the batch: decoded at the scale a
// rule picks, then filtered to the saved size, against the same photo decoded whole and filtered.
// `marge` 2 keeps both decoded sides at least twice the saved ones (libvips's shrink-on-load), 1 at
// least the saved ones; 0 is the program's own rule, through the one reader. `psnr` (dB) measures
// how far the result is from the whole photo filtered (higher is closer); `echelle` is the scale.
void SmoothRule(benchmark::State& state, int taille, int marge) {
    const Batch* b = BatchFor(24);
    if (!b)
        return state.SkipWithError("no batch");
    const travail::Sortie sortie = travail::SortiePour(taille, true);
    const QSize sauvee = travail::TailleSauvee(b->size, sortie);
    const auto decode = [&](int denominateur) {
        if (denominateur == 0) {
            travail::Lecture lecture;
            lecture.but = travail::But::Reduction;
            lecture.sortie = sortie;
            return travail::LireImage(b->paths.first(), lecture).image;
        }
        const plateforme::FileReader fichier(b->paths.first());
        return plateforme::OpenJpeg(plateforme::ByteSource(fichier), {})
            ->Decode(denominateur, nullptr);
    };
    int denominateur = 1;
    while (marge > 0 && denominateur < 8 &&
           b->size.width() / (denominateur * 2) >= marge * sauvee.width() &&
           b->size.height() / (denominateur * 2) >= marge * sauvee.height())
        denominateur *= 2;
    const QImage reference = plateforme::ResampleLanczos3(decode(1), sauvee);
    QImage result;
    int largeurLue = 0;
    Measure(state, [&] {
        const QImage lue = decode(marge > 0 ? denominateur : 0);
        largeurLue = lue.width();
        result = plateforme::ResampleLanczos3(lue, sauvee);
    });
    double erreur = 0;
    for (int y = 0; y < result.height(); ++y) {
        const uchar* a = result.constScanLine(y);
        const uchar* r = reference.constScanLine(y);
        for (int x = 0; x < result.width() * 3; ++x)
            erreur += double(a[x] - r[x]) * double(a[x] - r[x]);
    }
    erreur /= double(result.width()) * result.height() * 3;
    state.counters["echelle"] = double(largeurLue) / b->size.width();
    state.counters["psnr"] = erreur > 0 ? 10 * std::log10(255.0 * 255.0 / erreur) : 99;
    state.SetLabel(
        QStringLiteral("%1 x %2").arg(sauvee.width()).arg(sauvee.height()).toStdString());
}

// A folder of thousands of empty files named like outputs ("p00001_1024.jpg"), listed as the batch
// lists a folder, against readdir and a stat of each entry (what `ls -l` does). Every output-like
// name once looked at every other.
void ListingOurs(benchmark::State& state) {
    const int nombre = int(state.range(0)) * 1000;
    QTemporaryDir dossier(QDir::tempPath() + "/kelmo_bench-liste-XXXXXX");
    for (int i = 0; i < nombre; ++i) {
        QFile fichier(dossier.filePath(QStringLiteral("p%1_1024.jpg").arg(i, 5, 10, QChar('0'))));
        if (!fichier.open(QIODevice::WriteOnly))
            return state.SkipWithError("cannot make the folder");
    }
    const QByteArray chemin = QFile::encodeName(dossier.path());
    qsizetype listes = 0;
    MeasureAgainst(
        state, [&] { listes = lot::Developper({dossier.path()}, false).fichiers.size(); },
        [&] {
            DIR* d = ::opendir(chemin.constData());
            if (d == nullptr)
                return;
            struct stat etat {};
            while (const dirent* entree = ::readdir(d))
                benchmark::DoNotOptimize(::fstatat(::dirfd(d), entree->d_name, &etat, 0));
            ::closedir(d);
        });
    state.counters["fichiers"] = double(listes);
    state.counters["coeurs"] = double(std::thread::hardware_concurrency());
}

// Each group size by size, every path just under its floor.
void RegisterAll() {
    for (const int mp : kSizes) {
        Add("load/floor_libjpeg_float", mp, LoadFloor);
        Add("load/LireImage", mp, LoadOurs);
    }
    for (const int mp : kSizes) {
        Add("bmp/floor_ReadFile", mp, BmpFloor);
        Add("bmp/LireImage", mp, BmpOurs);
    }
    for (const int mp : kSizes) {
        Add("turn/floor_memcpy_fresh", mp,
            [](benchmark::State& s) { TurnFloor(s, "memcpy_fresh"); });
        Add("turn/floor_memcpy_fresh_hugepages", mp,
            [](benchmark::State& s) { TurnFloor(s, "memcpy_fresh_hugepages"); });
        Add("turn/floor_memcpy_reused", mp,
            [](benchmark::State& s) { TurnFloor(s, "memcpy_reused"); });
        Add("turn/PivoteImage_cw90", mp, [](benchmark::State& s) { Turn(s, 90); });
        Add("turn/PivoteImage_acw90", mp, [](benchmark::State& s) { Turn(s, -90); });
        Add("turn/PivoteImage_135", mp, [](benchmark::State& s) { Turn(s, 135); });
        Add("turn/Orient_3", mp, [](benchmark::State& s) { Orient(s, 3); });
        Add("turn/Orient_5", mp, [](benchmark::State& s) { Orient(s, 5); });
    }
    for (const int mp : kSizes) {
        Add("save/floor_EncodeJpeg_500x375", mp, SaveFloor);
        Add("save/Redimensionne_Encode_500", mp, SaveOurs);
        Add("save/lisse_lu_d_avance_500", mp, SaveSmoothOurs);
    }
    Add("batch/lot_six_photos_500", 24, BatchOurs);
    // The argument is the thousands of files.
    Add("listing/Developper_dossier", 40, ListingOurs);
    for (const int taille : {500, 1024, 2048})
        for (const int marge : {2, 1, 0})
            Add("smooth_rule/" + std::to_string(taille) +
                    (marge > 0 ? "/marge_x" + std::to_string(marge) : std::string("/programme")),
                24, [taille, marge](benchmark::State& s) { SmoothRule(s, taille, marge); });
    RegisterFormats();
    RegisterProfiles();
    RegisterMetadata();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    RegisterAll();
    return RunRegistered(argc, argv);
}
