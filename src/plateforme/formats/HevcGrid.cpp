/*
 * Decodes a grid of HEVC tiles with libde265 and converts each straight into its place in RGB888
 * rows, so that no YCbCr copy of the whole picture is held. DecodeHevcGrid fills a whole image,
 * DecodeHevcGridRows one stripe per row of tiles; both go through DecodeTiles, which shares the
 * tiles among threads, each tile with a decoder of its own. A tile this code does not convert
 * throws NotForTiles, which the two entry points turn into an empty result or false. The grid's
 * turns are not applied here.
 */
#include "plateforme/formats/HevcGrid.h"

#include "plateforme/formats/HeifLibrary.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/io/Threads.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace plateforme {

namespace {

// Decided while the tiles decode: libheif decodes the picture instead.
struct NotForTiles {};

// YCbCr to RGB as ITU-T H.273's matrix says, with libheif's coefficients computed as it does.
struct Colours {
    int matrix = 2;
    bool fullRange = true;
    // The coefficients for kr = 0.299 and kb = 0.114, kept for a matrix ColoursOf has no weights
    // for, such as 2 (unspecified): 1.402 is 2 * (1 - 0.299).
    float rCr = 1.402f, gCb = -0.344136f, gCr = -0.714136f, bCb = 1.772f;
};

std::optional<Colours> ColoursOf(int matrix, bool fullRange) {
    // From the colour primaries: libheif's table of them is not copied here.
    if (matrix == 12 || matrix == 13)
        return std::nullopt;
    Colours c;
    c.matrix = matrix;
    c.fullRange = fullRange;
    float kr = 0, kb = 0;
    // The weights of red and blue in luma; green's is what remains to 1. Matrices 0 and 8 need
    // none, as ConvertRow treats them apart.
    switch (matrix) {
    case 1:
        kr = 0.2126f, kb = 0.0722f;
        break;
    case 4:
        kr = 0.30f, kb = 0.11f;
        break;
    case 5:
    case 6:
        kr = 0.299f, kb = 0.114f;
        break;
    case 7:
        kr = 0.212f, kb = 0.087f;
        break;
    case 9:
    case 10:
        kr = 0.2627f, kb = 0.0593f;
        break;
    default:
        break;
    }
    // With matrix 1, rCr = 2 * 0.7874 = 1.5748 and bCb = 2 * 0.9278 = 1.8556; the divisor is
    // -0.7152, minus green's weight, which makes gCb about -0.1873 and gCr about -0.4681.
    if (kb != 0 || kr != 0) {
        c.rCr = 2 * (-kr + 1);
        c.gCb = 2 * kb * (-kb + 1) / (kb + kr - 1);
        c.gCr = 2 * kr * (-kr + 1) / (kb + kr - 1);
        c.bCb = 2 * (-kb + 1);
    }
    return c;
}

// Adds a half, then truncates towards zero: 254.6 gives 255, and -0.7 becomes -0.2, then 0. The
// vector path must do the same, or a pixel's value would depend on its place in the row.
inline uchar Clip(float v) {
    const long x = long(v + 0.5f);
    return uchar(x < 0 ? 0 : x > 255 ? 255 : x);
}

inline uchar Clip(int v) {
    return uchar(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uchar Limited(int v) {
    return uchar(((v * 219 + 128) >> 8) + 16);
}

// A row of `width` pixels, its chroma halved across, into RGB888.
void ConvertRow(const Colours& c, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
                uchar* out) {
    // Matrix 0 is no transform: the planes hold green, blue and red, in that order.
    if (c.matrix == 0) {
        for (int x = 0; x < width; ++x, out += 3) {
            const int r = cr[x >> 1], g = y[x], b = cb[x >> 1];
            out[0] = c.fullRange ? uchar(r) : Limited(r);
            out[1] = c.fullRange ? uchar(g) : Limited(g);
            out[2] = c.fullRange ? uchar(b) : Limited(b);
        }
        return;
    }
    // Matrix 8 is YCgCo: the second plane holds Cg and the third Co, so whole-number sums are
    // enough and only the clipping remains.
    if (c.matrix == 8) {
        for (int x = 0; x < width; ++x, out += 3) {
            const int l = y[x], u = cb[x >> 1] - 128, v = cr[x >> 1] - 128;
            out[0] = Clip(l - u + v);
            out[1] = Clip(l + u);
            out[2] = Clip(l - u - v);
        }
        return;
    }
    int x = 0;
#ifdef __SSE2__
    // Eight pixels at a time, the same sums in the same order: single-precision products and
    // sums round alike in vector registers, the truncation and the packs' saturation clip alike.
    const __m128 rCr = _mm_set1_ps(c.rCr), gCb = _mm_set1_ps(c.gCb), gCr = _mm_set1_ps(c.gCr),
                 bCb = _mm_set1_ps(c.bCb), half = _mm_set1_ps(0.5f);
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
    // Stops while eight whole pixels remain, so that no load reads past the row: with a width of
    // 20, two passes do 16 pixels and the loop at the end does 4. x stays a multiple of 8, which
    // makes x / 2 the exact chroma position.
    for (; x + 8 <= width; x += 8, out += 24) {
        const __m128i l16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
        uint32_t cb4 = 0, cr4 = 0;
        // Eight pixels share four chroma samples; memcpy reads just those, at any alignment.
        std::memcpy(&cb4, cb + x / 2, 4);
        std::memcpy(&cr4, cr + x / 2, 4);
        // Each chroma sample twice, less its centre.
        const __m128i u16 = _mm_sub_epi16(
            _mm_unpacklo_epi8(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(cb4)), _mm_cvtsi32_si128(int(cb4))), zero),
            centre);
        const __m128i v16 = _mm_sub_epi16(
            _mm_unpacklo_epi8(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(cr4)), _mm_cvtsi32_si128(int(cr4))), zero),
            centre);
        __m128i rgb[3][2];
        // Four floats fit a register: h = 0 takes the low four pixels, h = 1 the high four. SSE2
        // has no sign-extending load, so the comparison with zero makes the upper half of each
        // 32-bit value.
        for (int h = 0; h < 2; ++h) {
            const auto widen = [h, zero](__m128i v) {
                const __m128i sign = _mm_cmpgt_epi16(zero, v);
                return _mm_cvtepi32_ps(h == 0 ? _mm_unpacklo_epi16(v, sign)
                                              : _mm_unpackhi_epi16(v, sign));
            };
            __m128 l = widen(l16), u = widen(u16), v = widen(v16);
            if (!c.fullRange) {
                l = _mm_mul_ps(_mm_sub_ps(l, _mm_set1_ps(16.0f)), _mm_set1_ps(1.1689f));
                u = _mm_mul_ps(u, _mm_set1_ps(1.1429f));
                v = _mm_mul_ps(v, _mm_set1_ps(1.1429f));
            }
            const __m128 r = _mm_add_ps(l, _mm_mul_ps(rCr, v));
            const __m128 g = _mm_add_ps(_mm_add_ps(l, _mm_mul_ps(gCb, u)), _mm_mul_ps(gCr, v));
            const __m128 b = _mm_add_ps(l, _mm_mul_ps(bCb, u));
            rgb[0][h] = _mm_cvttps_epi32(_mm_add_ps(r, half));
            rgb[1][h] = _mm_cvttps_epi32(_mm_add_ps(g, half));
            rgb[2][h] = _mm_cvttps_epi32(_mm_add_ps(b, half));
        }
        alignas(16) uchar planes[3][16];
        for (int k = 0; k < 3; ++k) {
            const __m128i words = _mm_packs_epi32(rgb[k][0], rgb[k][1]);
            _mm_store_si128(reinterpret_cast<__m128i*>(planes[k]), _mm_packus_epi16(words, words));
        }
        for (int i = 0; i < 8; ++i) {
            out[3 * i] = planes[0][i];
            out[3 * i + 1] = planes[1][i];
            out[3 * i + 2] = planes[2][i];
        }
    }
#endif
    // The end of a row, or all of it without SSE2.
    for (; x < width; ++x, out += 3) {
        float l = float(y[x]);
        float u = float(cb[x >> 1] - 128);
        float v = float(cr[x >> 1] - 128);
        if (!c.fullRange) {
            l = (l - 16.0f) * 1.1689f;
            u = u * 1.1429f;
            v = v * 1.1429f;
        }
        out[0] = Clip(l + c.rCr * v);
        out[1] = Clip(l + c.gCb * u + c.gCr * v);
        out[2] = Clip(l + c.bCb * u);
    }
}

// Owns the context, so that a throw while a tile decodes still frees it; not copyable, as two
// owners would free it twice.
struct Decoder {
    Decoder() : context(Libde265().de265_new_decoder()) {
        if (context == nullptr)
            throw EOutOfMemory();
    }
    ~Decoder() { Libde265().de265_free_decoder(context); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    de265_decoder_context* context;
};

// Pushes units each after its 4-byte length, as libheif's plugin does.
void PushUnits(de265_decoder_context* context, const uchar* data, qint64 size) {
    // The length is compared with what is left in 64 bits, before it is narrowed to int, so a huge
    // one throws instead of reading past the data. With a length of 5, `at` goes from 0 to 4, then
    // to 9.
    for (qint64 at = 0; at < size;) {
        if (size - at < 4)
            throw EInvalidGraphic(QStringLiteral("Image HEIF incomplète"), true);
        const qint64 length = qint64(quint32(data[at]) << 24 | quint32(data[at + 1]) << 16 |
                                     quint32(data[at + 2]) << 8 | quint32(data[at + 3]));
        at += 4;
        if (length > size - at)
            throw EInvalidGraphic(QStringLiteral("Image HEIF incomplète"), true);
        Libde265().de265_push_NAL(context, data + at, int(length), 0, nullptr);
        at += length;
    }
}

// RGB888 rows a tile is converted into.
struct Area {
    // Not owned: the first pixel of the first row, in memory that must outlive the decoding.
    uchar* bits;
    qsizetype stride;
    QSize size;
};

// Decodes one tile and converts it into `area` at `origin`, within its cell and the area.
void DecodeTile(const HevcTile& tile, const std::vector<uchar>& parameters, const ByteSource& file,
                QPoint origin, QSize cell, const Area& area) {
    // The parameter sets go first, as the decoder needs them to read the slices. The extents are
    // joined before they are split into units, since a unit may run from one extent into the next.
    QByteArray units(reinterpret_cast<const char*>(parameters.data()),
                     qsizetype(parameters.size()));
    for (const auto& [offset, length] : tile.extents)
        units += file.Copy(offset, length);
    Decoder decoder;
    PushUnits(decoder.context, reinterpret_cast<const uchar*>(units.constData()), units.size());
    // Says that nothing follows, so the decoder does not hold its last picture back waiting for
    // more.
    Libde265().de265_flush_data(decoder.context);
    // Every picture the stream gives is converted, the last one staying, as libheif does.
    bool any = false;
    int more = 0;
    do {
        more = 0;
        if (Libde265().de265_decode(decoder.context, &more) != DE265_OK)
            break;
        const de265_image* picture = Libde265().de265_get_next_picture(decoder.context);
        // `continue` goes to the loop's condition, so a step without a picture ends the loop too
        // once `more` is 0.
        if (picture == nullptr)
            continue;
        if (Libde265().de265_get_chroma_format(picture) != de265_chroma_420 ||
            Libde265().de265_get_bits_per_pixel(picture, 0) != 8 ||
            Libde265().de265_get_bits_per_pixel(picture, 1) != 8 ||
            Libde265().de265_get_bits_per_pixel(picture, 2) != 8)
            throw NotForTiles();
        // The colr box's colours win over those the stream declares.
        const std::optional<Colours> colours =
            tile.nclx ? ColoursOf(tile.matrix, tile.fullRange)
                      : ColoursOf(Libde265().de265_get_image_matrix_coefficients(picture),
                                  Libde265().de265_get_image_full_range_flag(picture) != 0);
        if (!colours)
            throw NotForTiles();
        const int width = Libde265().de265_get_image_width(picture, 0);
        const int height = Libde265().de265_get_image_height(picture, 0);
        // ConvertRow reads chroma at x >> 1, so halves are rounded up: a width of 5 needs 3
        // samples.
        if (width <= 0 || height <= 0 ||
            Libde265().de265_get_image_width(picture, 1) < (width + 1) / 2 ||
            Libde265().de265_get_image_height(picture, 1) < (height + 1) / 2 ||
            Libde265().de265_get_image_width(picture, 2) < (width + 1) / 2 ||
            Libde265().de265_get_image_height(picture, 2) < (height + 1) / 2)
            throw EInvalidGraphic(QStringLiteral("Image HEIF incorrecte"));
        int strides[3] = {};
        const uint8_t* planes[3] = {};
        for (int c = 0; c < 3; ++c)
            planes[c] = Libde265().de265_get_image_plane(picture, c, &strides[c]);
        // Within its own place, as libheif's tiles pasted one after the other end: a tile coded
        // larger is covered by the next.
        const int columns = std::min({width, cell.width(), area.size.width() - origin.x()});
        const int rows = std::min({height, cell.height(), area.size.height() - origin.y()});
        for (int y = 0; y < rows; ++y)
            ConvertRow(*colours, planes[0] + qsizetype(y) * strides[0],
                       planes[1] + qsizetype(y >> 1) * strides[1],
                       planes[2] + qsizetype(y >> 1) * strides[2], columns,
                       area.bits + (origin.y() + y) * area.stride + qsizetype(origin.x()) * 3);
        any = true;
        // The planes belong to the decoder, so they are read before this.
        Libde265().de265_release_next_picture(decoder.context);
    } while (more);
    if (!any)
        throw EInvalidGraphic(QStringLiteral("Image HEIF incorrecte"));
}

// The tiles of the grid's rows [first, last) of tiles, converted into `area`, whose top is the
// first's, on up to `threads` threads.
void DecodeTiles(const HevcGrid& grid, const ByteSource& file, int first, int last,
                 const Area& area, int threads, const std::atomic<bool>* cancel) {
    const int top = first * grid.tile.height();
    ForRanges((last - first) * grid.columns, 1, threads, [&](int from, int to) {
        // `t` counts tiles over the whole grid: with 4 columns, first = 2 and from = 1, it starts
        // at 9, column 1 of row 2, whose origin is at y = 0 in the area. A picture shown by
        // several tiles is decoded for each.
        for (int t = first * grid.columns + from; t < first * grid.columns + to; ++t) {
            // Leaves the remaining tiles undone without an error; the caller has to look at
            // `cancel` itself.
            if (cancel != nullptr && *cancel)
                return;
            const QPoint origin((t % grid.columns) * grid.tile.width(),
                                (t / grid.columns) * grid.tile.height() - top);
            // A tile wholly outside the area is not decoded; this also keeps the counts in
            // DecodeTile above zero.
            if (origin.x() < area.size.width() && origin.y() < area.size.height()) {
                const HevcTile& tile = grid.pictures[size_t(grid.tiles[size_t(t)])];
                DecodeTile(tile, grid.configurations[size_t(tile.configuration)], file, origin,
                           grid.tile, area);
            }
        }
    });
}

} // namespace

std::optional<QImage> DecodeHevcGrid(const HevcGrid& grid, const ByteSource& file, QSize size,
                                     int threads, const std::atomic<bool>* cancel) {
    // Where a tile gives less than its place, the rest stays black, as in libheif's planes.
    QImage image = NewImage(size.width(), size.height(), QImage::Format_RGB888, true);
    try {
        // bits() is called once, before any thread starts, so the image cannot detach while tiles
        // are being written.
        DecodeTiles(grid, file, 0, grid.rows, {image.bits(), image.bytesPerLine(), size}, threads,
                    cancel);
    } catch (const NotForTiles&) {
        return std::nullopt;
    }
    // Abandoned at its next tile: the picture is not whole.
    if (cancel != nullptr && *cancel)
        throw EAbandoned();
    return image;
}

// On false, `row` may already have received the rows of earlier stripes, so the caller must be
// ready to replace them.
bool DecodeHevcGridRows(const HevcGrid& grid, const ByteSource& file, QSize size, int threads,
                        const std::function<void(int, const uchar*)>& row) {
    const qsizetype stride = qsizetype(size.width()) * 3;
    const int height = std::min(grid.tile.height(), size.height());
    std::vector<uchar> stripe(size_t(stride) * size_t(height));
    try {
        for (int r = 0; r < grid.rows; ++r) {
            const int top = r * grid.tile.height();
            // For a height of 1000 and tiles of 512, the second stripe has 488 rows. A row of
            // tiles wholly below the picture gives zero or less, and then nothing is decoded or
            // passed on.
            const int rows = std::min(height, size.height() - top);
            // Black where a tile gives less than its place, as in a whole picture.
            std::fill(stripe.begin(), stripe.end(), uchar(0));
            DecodeTiles(grid, file, r, r + 1, {stripe.data(), stride, QSize(size.width(), rows)},
                        threads, nullptr);
            // Rows come in order from the top, on the calling thread, after all the stripe's tiles
            // are done; the next stripe overwrites the buffer, so `row` must not keep the pointer.
            for (int y = 0; y < rows; ++y)
                row(top + y, stripe.data() + y * stride);
        }
    } catch (const NotForTiles&) {
        return false;
    }
    return true;
}

} // namespace plateforme
