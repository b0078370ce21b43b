#pragma once

#include <QImage>
#include <QSize>

#include <memory>

// A smooth reduction: each target pixel a weighted average of the source pixels around it, under
// a Lanczos-3 kernel stretched to the reduction's scale, so that detail finer than the target's
// pixels averages out instead of turning into false patterns.
namespace plateforme {

// The picture resampled to `target` (not empty), separably (rows, then columns), on its 8-bit
// values, in 24-bit RGB; a 32-bit picture with an alpha channel in 8-bit RGBA (straight), its
// colours weighed by their alpha. Fixed-point weights, so that the same picture always gives
// the same pixels on any machine, on any number of `threads` (stripes of rows, for a large
// picture).
QImage ResampleLanczos3(const QImage& source, QSize target, int threads = 1);

// The bytes ResampleLanczos3 holds besides its source and result, on `threads` (`alpha`: for a
// picture with an alpha channel).
qint64 ResampleBytes(QSize source, QSize target, bool alpha, int threads);

// ResampleLanczos3 of a 24-bit RGB picture fed its rows in order as they are decoded, with the
// same bytes: each band of rows is filtered across as soon as it is whole, and each target row
// down as soon as its rows are, on a thread of its own where there are `threads` to spare, so that
// the filter overlaps the decoding and the whole source picture is never held. Row(y) is the memory
// for row y (RGB888, the source's width), to be written then told with Done(y); once the last row
// is done, Finish() gives the picture.
class StreamedResample {
public:
    StreamedResample(QSize source, QSize target, int threads);
    ~StreamedResample();
    StreamedResample(const StreamedResample&) = delete;
    StreamedResample& operator=(const StreamedResample&) = delete;

    uchar* Row(int y);
    void Done(int y);
    QImage Finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace plateforme
