#pragma once

#include <QImage>
#include <QtGlobal>

#include <thread>

// What a picture may take, and fresh picture memory on Linux: the pixel and memory bounds every
// reader checks before it allocates; large pictures get a mapping of their own, and are faulted
// in on another core while they are being filled.

namespace plateforme {

// The largest picture we agree to hold: a 24 GiB desktop holds it, its turned copy and the
// rest of the session. Every reader and the rotation check against this one bound.
inline constexpr qint64 kMaxPixels = 250'000'000;

// The bound in force: kMaxPixels, unless lowered (fuzzing lowers it to keep runs quick).
qint64 PixelLimit();
void SetPixelLimit(qint64 pixels);

// Throws EPictureTooLarge unless width × height pixels may be held under PixelLimit().
void CheckPictureSize(qint64 width, qint64 height);

// What one load may hold at its peak, with the pictures already held: the program itself needs
// under 256 MiB besides, so that a load stays under 2 GiB.
inline constexpr qint64 kMemoryBudget = qint64(1792) << 20;

// Bytes of the large pictures alive now (those NewImage maps on its own), the shown one included.
qint64 PictureBytesHeld();

// For the tests and the benchmarks: the most PictureBytesHeld() has been since the last reset
// (which starts it at what is held then).
qint64 PictureBytesPeak();
void ResetPictureBytesPeak();

// Throws EOverMemoryBudget when `bytes` more, beside the pictures held, would pass kMemoryBudget.
void CheckMemoryBudget(qint64 width, qint64 height, qint64 bytes);

// Both bounds a picture is judged by from its header, before anything is decoded: its pixels
// (EPictureTooLarge), then `bytes` more beside the pictures held (EOverMemoryBudget).
void CheckPictureBounds(QSize size, qint64 bytes);

// The same for a picture judged alone, whatever else is held: the batch keeps its own account
// of what its pictures in flight hold together.
void CheckPictureBoundsAlone(QSize size, qint64 bytes);

// Bytes of a picture of that size and depth, rows padded as QImage pads them.
qint64 PictureBytes(qint64 width, qint64 height, int bitsPerPixel);

// A new picture, its pixels uninitialised, or zero-filled where `zeroed` is asked. Throws
// EPictureTooLarge past kMaxPixels and EOutOfMemory when memory runs out. Large buffers get
// their own mapping with huge pages advised: the first write into fresh memory is otherwise
// costlier than decoding a photo into it.
QImage NewImage(qint64 width, qint64 height, QImage::Format format, bool zeroed = false);

// Bytes the system can give without swapping now (its MemAvailable), and no more than the
// process's address-space limit leaves it; -1 when neither says.
qint64 MemoryAvailable();

// Makes the C library give back the memory it is given back: blocks from 1 MiB up get a mapping
// of their own, unmapped when freed, and each heap keeps at most 8 MiB free at its top. By default
// the first bound rises with each large block freed, up to 32 MiB, and every thread's heap then
// keeps such blocks once freed, so that a batch on many cores held far more than it counted. The
// threads share four heaps, not eight a core. Once a process; any later call does nothing.
void BoundHeaps();

// Faults in a large new picture's memory on another thread while the caller fills it from the
// top, so that the zeroing of fresh pages overlaps the caller's work. Joins when destroyed. Does
// nothing for small pictures, where the kernel cannot populate, when no thread can be had, or
// when the caller has one of the `threads`, or two of a machine's many: files of a batch that
// share the cores two by two fault their own pages in, where a helper each would outnumber the
// cores and slow them all.
class Prefault {
public:
    Prefault(QImage& image, int threads);
    ~Prefault();
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;

private:
    std::thread thread_;
};

} // namespace plateforme
