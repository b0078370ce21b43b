#include "plateforme/io/Memory.h"

#include "plateforme/io/Errors.h"
#include "plateforme/io/Threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFile>

namespace plateforme {

namespace {

qint64 limit = kMaxPixels;

} // namespace

qint64 PixelLimit() {
    return limit;
}

void SetPixelLimit(qint64 pixels) {
    limit = std::min(pixels, kMaxPixels);
}

void CheckPictureSize(qint64 width, qint64 height) {
    if (width < 0 || height < 0 || width * height > limit)
        throw EPictureTooLarge(width, height, limit);
}

namespace {

// Below this, malloc's own pages are fine; above it a mapping of our own pays off.
constexpr qsizetype kOwnMappingBytes = 4 * 1024 * 1024;

struct Mapping {
    void* address;
    size_t size;
};

// The preview pane loads on a thread of its own, hence atomic.
std::atomic<qint64> held{0};
std::atomic<qint64> peak{0};

void Unmap(void* info) {
    auto* m = static_cast<Mapping*>(info);
    munmap(m->address, m->size);
    held -= qint64(m->size);
    delete m;
}

} // namespace

qint64 PictureBytesHeld() {
    return held;
}

qint64 PictureBytesPeak() {
    return peak;
}

void ResetPictureBytesPeak() {
    peak = qint64(held);
}

void CheckMemoryBudget(qint64 width, qint64 height, qint64 bytes) {
    const qint64 already = held;
    if (bytes + already > kMemoryBudget)
        throw EOverMemoryBudget(width, height, bytes, already, kMemoryBudget);
}

void CheckPictureBounds(QSize size, qint64 bytes) {
    CheckPictureSize(size.width(), size.height());
    CheckMemoryBudget(size.width(), size.height(), bytes);
}

void CheckPictureBoundsAlone(QSize size, qint64 bytes) {
    CheckPictureSize(size.width(), size.height());
    if (bytes > kMemoryBudget)
        throw EOverMemoryBudget(size.width(), size.height(), bytes, 0, kMemoryBudget);
}

qint64 PictureBytes(qint64 width, qint64 height, int bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4 * height;
}

QImage NewImage(qint64 width, qint64 height, QImage::Format format, bool zeroed) {
    CheckPictureSize(width, height);
    if (width == 0 || height == 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // A row of a picture is at most 2 GiB of bits: a wider picture within the pixel bound is still
    // too large for a picture buffer, not a lack of memory.
    const qint64 widest = (std::numeric_limits<int>::max() - 31) / depth;
    if (width > widest)
        throw EPictureTooWide(width, height, widest);
    const qsizetype bytesPerLine = PictureBytes(width, 1, depth);
    const qsizetype size = bytesPerLine * height;
    if (size < kOwnMappingBytes) {
        QImage image(int(width), int(height), format);
        if (image.isNull())
            throw EOutOfMemory();
        if (zeroed)
            std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
        return image;
    }
    // A fresh anonymous mapping is zero-filled already.
    void* address =
        mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        throw EOutOfMemory();
    madvise(address, size_t(size), MADV_HUGEPAGE);
    auto* mapping = new (std::nothrow) Mapping{address, size_t(size)};
    if (mapping == nullptr) {
        munmap(address, size_t(size));
        throw EOutOfMemory();
    }
    const qint64 now = held += size;
    for (qint64 before = peak; now > before && !peak.compare_exchange_weak(before, now);) {
    }
    QImage image(static_cast<uchar*>(address), int(width), int(height), bytesPerLine, format, Unmap,
                 mapping);
    if (image.isNull()) {
        Unmap(mapping);
        throw EOutOfMemory();
    }
    return image;
}

namespace {

// What the machine has available, -1 when it does not say.
qint64 MachineAvailable() {
    QFile info(QStringLiteral("/proc/meminfo"));
    if (info.open(QIODevice::ReadOnly)) {
        // A few lines of text: read whole, never past a bound.
        for (const QByteArray& line : info.read(1 << 16).split('\n'))
            if (line.startsWith("MemAvailable:")) {
                bool ok = false;
                const qint64 kib = line.mid(13).trimmed().split(' ').first().toLongLong(&ok);
                if (ok && kib >= 0)
                    return kib * 1024;
            }
    }
    // Older kernels: the free pages alone, less than is really available.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? qint64(pages) * page : -1;
}

// What the process's address-space limit (ulimit -v) leaves it, -1 when it has none.
qint64 AddressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    QFile statm(QStringLiteral("/proc/self/statm"));
    const long page = sysconf(_SC_PAGESIZE);
    if (!statm.open(QIODevice::ReadOnly) || page <= 0)
        return -1;
    bool ok = false;
    const qint64 used = statm.read(256).split(' ').first().toLongLong(&ok) * page;
    if (!ok)
        return -1;
    return std::max<qint64>(0, qint64(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 62)) - used);
}

} // namespace

qint64 MemoryAvailable() {
    const qint64 machine = MachineAvailable();
    const qint64 left = AddressSpaceLeft();
    if (left < 0)
        return machine;
    return machine < 0 ? left : std::min(machine, left);
}

void BoundHeaps() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A block of 1 MiB or more gets a mapping of its own, given back when freed: glibc's
        // moving bound (up to 32 MiB) let each thread's heap keep earlier files' pictures. Smaller
        // blocks (a 512-pixel tile's planes, many a tile per HEIF photo) are used again from the
        // heaps, whose free top is kept up to 8 MiB: fresh pages for each were a tenth of a
        // HEIF batch's time in faults.
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
        // Each heap takes 64 MiB of address space: eight a core by default, which an
        // address-space limit (ulimit -v) counts though they hold little.
        mallopt(M_ARENA_MAX, 4);
    });
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

Prefault::Prefault(QImage& image, int threads) {
    const qsizetype size = image.sizeInBytes();
    // Where the caller shares the machine with others on one or two cores (a batch's files), its
    // helper would outnumber the cores.
    if (size < kOwnMappingBytes || threads < 2 || (threads < 3 && threads < Cores()))
        return;
    const auto base = reinterpret_cast<quintptr>(image.bits());
    // The caller's first rows are written at once; begin past them, on a page boundary.
    const quintptr start = (base + (4u << 20) + 4095) & ~quintptr(4095);
    const quintptr end = base + quintptr(size);
    if (start >= end)
        return;
    try {
        thread_ = NewThread([start, end] {
            madvise(reinterpret_cast<void*>(start), size_t(end - start), MADV_POPULATE_WRITE);
        });
    } catch (...) {
        // Without it the caller faults the pages in itself as it writes them: only slower.
    }
}

Prefault::~Prefault() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace plateforme
