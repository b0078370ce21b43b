// Times the main window's image control repainting photo-like pictures of 1, 12, 24 and 48
// megapixels: a repaint of the picture it already holds, and the first paint of a new one. A
// program of its own, so that the job's benchmarks link no widget library.

#include "banc.h"
#include "coeur/outils.h"
#include "gui/widgets/Controls.h"

#include <QApplication>
#include <QWidget>

namespace {

using namespace banc;

// The image control, counting its paints so that a repaint that drew nothing is caught.
class CountingImage : public widgets::TImage {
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const int mp : kSizes) {
        Add("display/cached_repaint", mp, DisplayCached);
        Add("display/first_paint", mp, DisplayFirst);
    }
    return RunRegistered(argc, argv);
}
