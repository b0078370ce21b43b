/*
 * Hands out picture memory under two ceilings, a pixel count and a byte budget, and scales
 * pictures by nearest pixel. NewImage leaves small pictures to QImage's allocator and gives large
 * ones a mapping of their own, whose bytes stay in a shared counter until QImage's cleanup
 * callback unmaps them. CheckMemoryBudget reads that counter in a separate call: NewImage itself
 * checks just the pixel limit.
 */
#include "Graphics.h"

#include "Errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace plateforme {

namespace {

// Below this, malloc's own pages are fine; above it a mapping of our own pays off.
constexpr qsizetype kOwnMappingBytes = 4 * 1024 * 1024;

// munmap needs the length as well as the address, while QImage's cleanup callback carries a single
// pointer.
struct Mapping {
    void* address;
    size_t size;
};

// The preview pane loads on a thread of its own, hence atomic.
std::atomic<qint64> held{0};

// QImage calls this once the last copy sharing the pixels is gone. The size subtracted must be the
// one NewImage added, or the counter drifts.
void Unmap(void* info) {
    auto* m = static_cast<Mapping*>(info);
    munmap(m->address, m->size);
    held -= qint64(m->size);
    delete m;
}

qint64 limit = kMaxPixels;

} // namespace

qint64 PixelLimit() {
    return limit;
}

// Clamped from above: a larger request gives kMaxPixels.
void SetPixelLimit(qint64 pixels) {
    limit = std::min(pixels, kMaxPixels);
}

// Counts the mappings made by NewImage; pictures under 4 MiB do not appear in it.
qint64 PictureBytesHeld() {
    return held;
}

// `bytes` is what the caller is about to take, on top of what is held. Reaching the budget exactly
// passes, and nothing is reserved by the check.
void CheckMemoryBudget(qint64 width, qint64 height, qint64 bytes) {
    if (bytes + held > kMemoryBudget)
        throw EOverMemoryBudget(width, height, bytes, kMemoryBudget);
}

// Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so 16
// bytes a row.
qint64 PictureBytes(qint64 width, qint64 height, int bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4 * height;
}

void CheckPictureSize(qint64 width, qint64 height) {
    if (width < 0 || height < 0 || width * height > limit)
        throw EPictureTooLarge(width, height);
}

// A zero side gives a null image; a refused size or a failed allocation throws.
QImage NewImage(qint64 width, qint64 height, QImage::Format format, bool zeroed) {
    CheckPictureSize(width, height);
    if (width == 0 || height == 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = PictureBytes(width, 1, depth);
    const qsizetype size = bytesPerLine * height;
    // At 32 bits, 1000 × 1000 takes 4,000,000 bytes and stays with QImage; 1024 × 1024 reaches the
    // threshold exactly and is mapped.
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
    // Only a hint, so its result is ignored: without huge pages the mapping works the same, with
    // more page faults.
    madvise(address, size_t(size), MADV_HUGEPAGE);
    // With a throwing new, the mapping would leak and the caller would see std::bad_alloc instead
    // of EOutOfMemory.
    auto* mapping = new (std::nothrow) Mapping{address, size_t(size)};
    if (mapping == nullptr) {
        munmap(address, size_t(size));
        throw EOutOfMemory();
    }
    // Counted before the QImage exists, because Unmap subtracts it on both paths: the failure just
    // below and the normal release.
    held += size;
    QImage image(static_cast<uchar*>(address), int(width), int(height), bytesPerLine, format, Unmap,
                 mapping);
    if (image.isNull()) {
        Unmap(mapping);
        throw EOutOfMemory();
    }
    return image;
}

#ifndef MADV_POPULATE_WRITE
// Linux's value, for older system headers. A kernel that does not know it just returns an error,
// which Prefault ignores.
#define MADV_POPULATE_WRITE 23
#endif

// Has a second thread fault in the pages of a large picture ahead of the writer. The thread holds
// raw addresses, so the pixels must outlive this object.
Prefault::Prefault(QImage& image) {
    const qsizetype size = image.sizeInBytes();
    if (size < kOwnMappingBytes)
        return;
    const auto base = reinterpret_cast<quintptr>(image.bits());
    // The caller's first rows are written at once; begin past them, on a page boundary.
    const quintptr start = (base + (4u << 20) + 4095) & ~quintptr(4095);
    const quintptr end = base + quintptr(size);
    // A page-aligned buffer of exactly 4 MiB gives start == end, and no thread is needed.
    if (start >= end)
        return;
    // Prefaulting only saves time: if no thread can be started, the pages appear at the first
    // write.
    try {
        thread_ = std::thread([start, end] {
            madvise(reinterpret_cast<void*>(start), size_t(end - start), MADV_POPULATE_WRITE);
        });
    } catch (...) {
    }
}

// Not joinable when the picture was too small or the thread failed to start.
Prefault::~Prefault() {
    if (thread_.joinable())
        thread_.join();
}

namespace {

// Each destination row takes the source row under its centre, each pixel the source column
// listed for it. Bytes is the pixel size; 0 samples 1-bit rows straight into 8-bit indexes, so
// that a large 1-bit picture is never converted whole.
template <int Bytes>
void StretchRows(const QImage& source, QImage& target, const std::vector<int>& columns) {
    // Format_Mono keeps the leftmost pixel in the high bit, Format_MonoLSB in the low one.
    const bool msbFirst = source.format() == QImage::Format_Mono;
    const int sh = source.height();
    const int dh = target.height();
    for (int y = 0; y < dh; ++y) {
        // (y + 0.5) * sh / dh in whole numbers. From 4 rows to 2, y = 0 takes row 4 / 4 = 1 and y
        // = 1 row 12 / 4 = 3; the result stays below sh.
        const int sy = int((2 * qint64(y) + 1) * sh / (2 * qint64(dh)));
        const uchar* from = source.constScanLine(sy);
        uchar* to = target.scanLine(y);
        for (const int sx : columns) {
            if constexpr (Bytes == 0) {
                const int shift = msbFirst ? 7 - (sx & 7) : (sx & 7);
                *to++ = uchar((from[sx >> 3] >> shift) & 1);
            } else {
                std::memcpy(to, from + qsizetype(sx) * Bytes, Bytes);
                to += Bytes;
            }
        }
    }
}

} // namespace

QImage StretchNearest(const QImage& original, int width, int height) {
    if (original.isNull() || width <= 0 || height <= 0)
        return QImage();
    const int depth = original.depth();
    // Formats without a byte-wise layout we copy are sampled in 32-bit colour.
    const QImage source = depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32
                              ? original
                              : original.convertToFormat(QImage::Format_ARGB32);
    QImage target = NewImage(width, height, depth == 1 ? QImage::Format_Indexed8 : source.format());
    // Indexed pixels are copied as indexes, so they need the source's table to keep their colours.
    target.setColorTable(source.colorTable());
    std::vector<int> columns(static_cast<size_t>(width));
    const int sw = source.width();
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = int((2 * qint64(x) + 1) * sw / (2 * qint64(width)));
    switch (source.depth()) {
    case 1:
        StretchRows<0>(source, target, columns);
        break;
    case 8:
        StretchRows<1>(source, target, columns);
        break;
    case 16:
        StretchRows<2>(source, target, columns);
        break;
    case 24:
        StretchRows<3>(source, target, columns);
        break;
    default:
        StretchRows<4>(source, target, columns);
        break;
    }
    return target;
}

// The darkest entry by the sum of its channels; the first wins a tie, and an empty table gives 0.
int BlackIndex(const QImage& indexed) {
    const QVector<QRgb> table = indexed.colorTable();
    int best = 0;
    // One above white's 765, so that even an all-white table sets `best` from an entry.
    int bestLevel = 3 * 255 + 1;
    for (int i = 0; i < table.size(); ++i) {
        const int level = qRed(table[i]) + qGreen(table[i]) + qBlue(table[i]);
        if (level < bestLevel) {
            best = i;
            bestLevel = level;
        }
    }
    return best;
}

} // namespace plateforme
