#pragma once

#include <QImage>
#include <QtGlobal>

#include <thread>

// Fresh picture memory on Linux: large pictures get a mapping of their own, and are faulted in
// on another core while they are being filled.

namespace plateforme {

// A new picture, its pixels uninitialised, or zero-filled where `zeroed` is asked. Throws
// EPictureTooLarge past kMaxPixels and EOutOfMemory when memory runs out. Large buffers get
// their own mapping with huge pages advised: the first write into fresh memory is otherwise
// costlier than decoding a photo into it.
QImage NewImage(qint64 width, qint64 height, QImage::Format format, bool zeroed = false);

// Faults in a large new picture's memory on another thread while the caller fills it from the
// top, so that the zeroing of fresh pages overlaps the caller's work. Joins when destroyed. Does
// nothing for small pictures or where the kernel cannot populate.
class Prefault {
public:
    explicit Prefault(QImage& image);
    ~Prefault();
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;

private:
    std::thread thread_;
};

} // namespace plateforme
