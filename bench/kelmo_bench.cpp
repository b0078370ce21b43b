// Times the program's own picture paths against the cheapest way of doing the same work, on
// photo-like pictures of 1, 12, 24 and 48 megapixels made at start-up.
//
// Every benchmark times its operation itself (manual time, wall clock). Each of our paths is
// listed just under its floor's own benchmark, and also runs the floor once beside every
// operation, untimed by the framework: `ratio` is our mean divided by that paired floor's mean
// (`floor_ms`), which holds when the shared machine's speed drifts during the run.

#include "bmpwriter.h"
#include "coeur/Lot.h"
#include "coeur/Travail.h"
#include "coeur/outils.h"
#include "gui/plateforme/Controls.h"
#include "photo.h"
#include "plateforme/BmpReader.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/JPEGImage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/mman.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSizes[] = {1, 12, 24, 48};
constexpr int kOutputWidth = 500;
constexpr int kOutputHeight = 375;

// 4:3 pictures of about the named number of megapixels.
QSize PictureSize(int megapixels) {
    switch (megapixels) {
    case 1:
        return {1152, 864};
    case 12:
        return {4000, 3000};
    case 24:
        return {5656, 4242};
    default:
        return {8000, 6000};
    }
}

struct Fixture {
    QString jpegPath;
    QString bmpPath;
    QByteArray jpegData;
    qint64 bmpBytes = 0;
    // The picture as the window holds it after loading the JPEG.
    QImage decoded;
    // That picture reduced as the save command reduces it.
    QImage reduced;
};

std::unique_ptr<QTemporaryDir> gFolder;
std::map<int, Fixture> gFixtures;
std::map<std::string, double> gFloors;

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A temporary folder removed at exit, or the folder named by KELMO_BENCH_PICTURES, kept, so that
// the same pictures can be given to kelmo_job and djpeg afterwards.
QString FixtureFolder() {
    const QString kept = qEnvironmentVariable("KELMO_BENCH_PICTURES");
    if (!kept.isEmpty())
        return QDir().mkpath(kept) ? QDir(kept).absolutePath() : QString();
    if (!gFolder)
        gFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/kelmo_bench-XXXXXX");
    return gFolder->isValid() ? gFolder->path() : QString();
}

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
        const QImage photo = banc::MakePhoto(size.width(), size.height());
        f.jpegData = plateforme::EncodeJpeg(photo, 90);
        const QByteArray bmp = bmpfixture::Bmp24(photo);
        f.bmpBytes = bmp.size();
        if (!WriteFile(f.jpegPath, f.jpegData) || !WriteFile(f.bmpPath, bmp))
            return nullptr;
    }
    std::optional<travail::ImageLue> decoded = travail::LireImage(f.jpegPath);
    if (!decoded)
        return nullptr;
    f.decoded = std::move(decoded->image);
    f.reduced = travail::Redimensionne(f.decoded, travail::Sortie{kOutputWidth});
    std::fprintf(
        stderr,
        "kelmo_bench: %d MP picture %dx%d: JPEG q90 %.1f MB (%.2f bits/pixel), BMP %.1f MB, "
        "made in %.1f s\n",
        megapixels, size.width(), size.height(), double(f.jpegData.size()) / 1e6,
        8.0 * double(f.jpegData.size()) / (double(size.width()) * size.height()),
        double(f.bmpBytes) / 1e6, double(timer.elapsed()) / 1000.0);
    return &gFixtures.emplace(megapixels, std::move(f)).first->second;
}

// Made on first use, so that a filtered run makes only the sizes it needs.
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

template <class Op> double Seconds(Op&& op) {
    const auto start = Clock::now();
    op();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the timed loop and returns the mean seconds per operation.
template <class Op> double Measure(benchmark::State& state, Op&& op) {
    double total = 0;
    for (auto _ : state) {
        const double s = Seconds(op);
        state.SetIterationTime(s);
        total += s;
    }
    return state.iterations() > 0 ? total / double(state.iterations()) : 0.0;
}

// Runs the timed loop with one run of the floor, timed apart, beside each operation, before and
// after it in turn: the machine's speed drifts (it is shared), and a floor measured seconds
// earlier would carry that drift into the ratio. Sets `ratio` and `floor_ms`.
template <class Op, class Floor>
double MeasureAgainst(benchmark::State& state, Op&& op, Floor&& floor) {
    double ours = 0;
    double bound = 0;
    bool floorFirst = true;
    for (auto _ : state) {
        if (floorFirst)
            bound += Seconds(floor);
        const double s = Seconds(op);
        state.SetIterationTime(s);
        ours += s;
        if (!floorFirst)
            bound += Seconds(floor);
        floorFirst = !floorFirst;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (bound > 0)
        state.counters["ratio"] = ours / bound;
    state.counters["floor_ms"] = 1000.0 * bound / n;
    return ours / n;
}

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
            std::optional<travail::ImageLue> picture = travail::LireImage(f->jpegPath);
            ok = ok && picture && picture->image.size() == f->decoded.size();
            benchmark::DoNotOptimize(picture);
        },
        decode);
    if (!ok)
        return state.SkipWithError("LireImage did not give the picture");
    state.SetBytesProcessed(state.iterations() * f->decoded.sizeInBytes());
}

void ReadBytes(const Fixture& f) {
    const QByteArray bytes = plateforme::ReadWholeFile(f.bmpPath);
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
            const QImage picture = plateforme::LoadBitmapFile(f->bmpPath);
            ok = ok && picture.size() == f->decoded.size();
            benchmark::DoNotOptimize(picture.constBits());
        },
        [&] { ReadBytes(*f); });
    if (!ok)
        return state.SkipWithError("LoadBitmapFile did not give the picture");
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
// huge pages and into a reused buffer give ratio_huge and ratio_reused when they ran.
void Turn(benchmark::State& state, int degrees) {
    const int mp = int(state.range(0));
    const Fixture* f = FixtureFor(mp);
    if (!f)
        return state.SkipWithError("no fixture");
    const double angle = RadiansDe(degrees);
    bool ok = true;
    const double mean = MeasureAgainst(
        state,
        [&] {
            QImage surface = f->decoded;
            int width = surface.width();
            int height = surface.height();
            TOutils::PivoteImage(surface, width, height, angle);
            ok = ok && !surface.isNull() && surface.width() == width;
            benchmark::DoNotOptimize(surface.constBits());
        },
        [&] { CopyFresh(f->decoded, false); });
    if (!ok)
        return state.SkipWithError("PivoteImage did not give a picture");
    SetRatio(state, "ratio_huge", mean, Key("memcpy_fresh_hugepages", mp));
    SetRatio(state, "ratio_reused", mean, Key("memcpy_reused", mp));
    state.SetBytesProcessed(state.iterations() * f->decoded.sizeInBytes());
}

void EncodeReduced(const Fixture& f) {
    const QByteArray bytes = plateforme::EncodeJpeg(f.reduced, travail::kQualiteSauvegarde);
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
    if (travail::JpegReduit(f->decoded, travail::Sortie{kOutputWidth}).taille !=
        QSize(kOutputWidth, kOutputHeight))
        return state.SkipWithError("the saved picture is not 500x375");
    MeasureAgainst(
        state,
        [&] {
            const QByteArray bytes =
                travail::JpegReduit(f->decoded, travail::Sortie{kOutputWidth}).octets;
            benchmark::DoNotOptimize(bytes.constData());
        },
        [&] { EncodeReduced(*f); });
    // Counted in encoded bytes, as its floor is, so that both rates compare.
    state.SetBytesProcessed(state.iterations() * f->reduced.sizeInBytes());
}

// The image control, counting its paints so that a repaint that drew nothing is caught.
class CountingImage : public plateforme::TImage {
public:
    using TImage::TImage;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        TImage::paintEvent(event);
    }
};

// The picture box of the main window: 500 x 375 at (9, 9), shown on the offscreen platform.
struct Display {
    QWidget box;
    CountingImage* image;

    explicit Display(const QImage& picture) : image(new CountingImage(&box)) {
        box.resize(kOutputWidth + 18, kOutputHeight + 18);
        image->setGeometry(9, 9, kOutputWidth, kOutputHeight);
        image->SetPicture(picture);
        box.show();
        QCoreApplication::processEvents();
        Repaint();
    }

    // The display fit, then one synchronous paint.
    void Repaint() {
        TOutils::AjusteImage(kOutputWidth, kOutputHeight, kOutputWidth, kOutputHeight, 9, 9,
                             *image);
        image->repaint();
    }
};

constexpr double kFrameSeconds = 0.016;

void DisplayCached(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    Display d(f->decoded);
    const int before = d.image->paints;
    const double mean = Measure(state, [&] { d.Repaint(); });
    if (d.image->paints - before != state.iterations())
        return state.SkipWithError("repaint() did not paint");
    state.counters["of_16ms"] = mean / kFrameSeconds;
    state.SetBytesProcessed(state.iterations() * qint64(kOutputWidth) * kOutputHeight * 3);
}

// A new picture: the control samples it again at its size on the paint that follows. Its floor
// is the cached repaint.
void DisplayFirst(benchmark::State& state) {
    const Fixture* f = FixtureFor(int(state.range(0)));
    if (!f)
        return state.SkipWithError("no fixture");
    Display d(f->decoded);
    const int before = d.image->paints;
    const double mean = MeasureAgainst(
        state,
        [&] {
            d.image->SetPicture(f->decoded);
            d.Repaint();
        },
        [&] { d.Repaint(); });
    if (d.image->paints - before != 2 * state.iterations())
        return state.SkipWithError("repaint() did not paint");
    state.counters["of_16ms"] = mean / kFrameSeconds;
    state.SetBytesProcessed(state.iterations() * qint64(kOutputWidth) * kOutputHeight * 3);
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
            banc::MakePhoto(b.size.width(), b.size.height(), quint32(i + 1)), 90);
        if (!WriteFile(path, jpeg))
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
    const lot::Demande demande{b->paths, {kOutputWidth}, out.path()};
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

template <class Fn> void Add(const std::string& name, int megapixels, Fn fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Arg(megapixels)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(megapixels >= 24 ? 1.0 : 0.5);
}

// Each group size by size, every path just under its floor.
void RegisterAll() {
    for (const int mp : kSizes) {
        Add("load/floor_libjpeg_float", mp, LoadFloor);
        Add("load/LireImage", mp, LoadOurs);
    }
    for (const int mp : kSizes) {
        Add("bmp/floor_ReadWholeFile", mp, BmpFloor);
        Add("bmp/LoadBitmapFile", mp, BmpOurs);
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
    }
    for (const int mp : kSizes) {
        Add("save/floor_EncodeJpeg_500x375", mp, SaveFloor);
        Add("save/Redimensionne_Encode_500", mp, SaveOurs);
    }
    Add("batch/lot_six_photos_500", 24, BatchOurs);
    for (const int mp : kSizes) {
        Add("display/cached_repaint", mp, DisplayCached);
        Add("display/first_paint", mp, DisplayFirst);
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixtures.clear();
    gFolder.reset();
    return 0;
}
