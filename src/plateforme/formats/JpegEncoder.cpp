#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/formats/JpegErrors.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Threads.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace plateforme {

namespace {

// A destination of our own: jpeg_mem_dest may leave the caller's pointer stale after a failure.
struct Destination {
    jpeg_destination_mgr pub;
    QByteArray* bytes;
    // The longest file the picture can make: the buffer doubles up to it, not past it, so that
    // the encoding holds no more than JpegEncodingBytes says.
    qsizetype longest;

    // Doubles the buffer; false when memory runs out. Catches here so that no exception
    // crosses libjpeg.
    bool Grow() noexcept {
        try {
            const qsizetype used = bytes->size();
            bytes->resize(used < longest ? std::min(used * 2, longest) : used * 2);
            pub.next_output_byte = reinterpret_cast<JOCTET*>(bytes->data()) + used;
            pub.free_in_buffer = size_t(bytes->size() - used);
            return true;
        } catch (...) {
            return false;
        }
    }
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->bytes->data());
    d->pub.free_in_buffer = size_t(d->bytes->size());
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // The whole buffer counts as written when libjpeg calls this.
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->bytes->data()) + d->bytes->size();
    if (!d->Grow())
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->bytes->resize(d->bytes->size() - qsizetype(d->pub.free_in_buffer));
}

void Create(jpeg_compress_struct* cinfo) {
    jpeg_create_compress(cinfo);
}
void Create(jpeg_decompress_struct* cinfo) {
    jpeg_create_decompress(cinfo);
}

// Owns a compressor or a decompressor, so that every way out destroys it.
template <class Info> class Owned {
public:
    Owned() {
        InitJpegErrors(err);
        cinfo.err = &err.pub;
        Create(&cinfo);
    }
    ~Owned() { jpeg_destroy(reinterpret_cast<j_common_ptr>(&cinfo)); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Info cinfo{};
    JpegErrorManager err{};
};
using Compressor = Owned<jpeg_compress_struct>;
using Decompressor = Owned<jpeg_decompress_struct>;

// The settings of every file we write, for a picture of `size`; called under setjmp.
void SetUp(jpeg_compress_struct* cinfo, QSize size, int quality) {
    cinfo->image_width = JDIMENSION(size.width());
    cinfo->image_height = JDIMENSION(size.height());
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->optimize_coding = FALSE;
    cinfo->restart_interval = 0;
    cinfo->restart_in_rows = 0;
}

// The APP1 segments after the JFIF one; called under setjmp.
void WriteApp1(jpeg_compress_struct* cinfo, const QList<QByteArray>& app1) {
    for (const QByteArray& segment : app1)
        jpeg_write_marker(cinfo, JPEG_APP0 + 1,
                          reinterpret_cast<const JOCTET*>(segment.constData()),
                          unsigned(segment.size()));
}

// libjpeg-turbo's own bound (tjBufSize) for 4:2:0: at most three bytes a pixel of the picture
// padded to whole blocks of 16, and the headers; our EXIF and XMP segments besides.
qint64 LongestJpeg(QSize size) {
    return qint64((size.width() + 15) & ~15) * ((size.height() + 15) & ~15) * 3 + 2048 +
           kMaxJpegExifBytes + kMaxJpegXmpBytes + 64;
}

// Calls setjmp; holds only plain data.
bool Compress(jpeg_compress_struct* cinfo, JpegErrorManager* err, Destination* dest,
              const QImage* rgb, int quality, const QList<QByteArray>* app1) {
    if (setjmp(err->jump))
        return false;
    cinfo->dest = &dest->pub;
    SetUp(cinfo, rgb->size(), quality);
    jpeg_start_compress(cinfo, TRUE);
    WriteApp1(cinfo, *app1);
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg only reads input rows; the cast does not let it write the picture.
        JSAMPROW row[1] = {const_cast<JSAMPLE*>(rgb->constScanLine(int(cinfo->next_scanline)))};
        jpeg_write_scanlines(cinfo, row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// A file's destination in `bytes`, for a 24-bit picture of `size`.
Destination DestinationIn(QByteArray& bytes, QSize size) {
    // A quarter of the raw size covers the usual quality-50 file at once.
    bytes.resize(qMax<qsizetype>(4096, qsizetype(size.width()) * size.height() * 3 / 4));
    Destination dest{};
    dest.bytes = &bytes;
    dest.longest = qsizetype(LongestJpeg(size));
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    return dest;
}

// Rows a stripe holds at least: a multiple of a 4:2:0 row of blocks (16 rows), so that every
// stripe but the last ends on one and is coded as the whole file codes those rows.
constexpr int kStripeRows = 256;
// Below this many rows the stripes would cost more than they save.
constexpr int kStripedFrom = 2 * kStripeRows;

// The quantized blocks of one stripe, coded alone then read back: Huffman coding loses nothing,
// so they are the very blocks the whole file's coding makes of those rows (the colour
// conversion, the chroma's 2 × 2 averages and the DCT see no row outside their block's row).
// Calls setjmp; holds only plain data.
bool ReadBlocks(jpeg_decompress_struct* cinfo, JpegErrorManager* err, const QByteArray* file,
                jvirt_barray_ptr** blocks) {
    if (setjmp(err->jump))
        return false;
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(file->constData()),
                 static_cast<unsigned long>(file->size()));
    jpeg_read_header(cinfo, TRUE);
    *blocks = jpeg_read_coefficients(cinfo);
    return true;
}

// The whole file from the stripes' blocks, Huffman coded in one pass as the file would be from
// its rows: the same markers in the same order, the same tables, DC predictions run across the
// stripes, the edges' dummy blocks made alike. Calls setjmp; holds only plain data.
bool WriteBlocks(jpeg_compress_struct* cinfo, JpegErrorManager* err, Destination* dest, QSize size,
                 int quality, const QList<QByteArray>* app1, jpeg_decompress_struct* const* stripes,
                 jvirt_barray_ptr* const* blocks, int count) {
    if (setjmp(err->jump))
        return false;
    cinfo->dest = &dest->pub;
    SetUp(cinfo, size, quality);
    jvirt_barray_ptr whole[MAX_COMPONENTS];
    const jpeg_decompress_struct* first = stripes[0];
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info& c = first->comp_info[ci];
        const JDIMENSION wide = JDIMENSION((JDIMENSION(size.width()) * JDIMENSION(c.h_samp_factor) +
                                            8 * first->max_h_samp_factor - 1) /
                                           JDIMENSION(8 * first->max_h_samp_factor));
        const JDIMENSION high =
            JDIMENSION((JDIMENSION(size.height()) * JDIMENSION(c.v_samp_factor) +
                        8 * first->max_v_samp_factor - 1) /
                       JDIMENSION(8 * first->max_v_samp_factor));
        // Zeroed: the coding reads a last row of blocks below the picture, which it then codes
        // as dummy blocks of its own.
        whole[ci] = (*cinfo->mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, TRUE,
            (wide + JDIMENSION(c.h_samp_factor) - 1) / JDIMENSION(c.h_samp_factor) *
                JDIMENSION(c.h_samp_factor),
            (high + JDIMENSION(c.v_samp_factor) - 1) / JDIMENSION(c.v_samp_factor) *
                JDIMENSION(c.v_samp_factor),
            JDIMENSION(c.v_samp_factor));
    }
    jpeg_write_coefficients(cinfo, whole);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        JDIMENSION at = 0;
        for (int s = 0; s < count; ++s) {
            const jpeg_component_info& c = stripes[s]->comp_info[ci];
            for (JDIMENSION row = 0; row < c.height_in_blocks; ++row, ++at) {
                const JBLOCKARRAY from = (*stripes[s]->mem->access_virt_barray)(
                    reinterpret_cast<j_common_ptr>(stripes[s]), blocks[s][ci], row, 1, FALSE);
                const JBLOCKARRAY to = (*cinfo->mem->access_virt_barray)(
                    reinterpret_cast<j_common_ptr>(cinfo), whole[ci], at, 1, TRUE);
                std::memcpy(to[0], from[0], sizeof(JBLOCK) * c.width_in_blocks);
            }
        }
    }
    WriteApp1(cinfo, *app1);
    jpeg_finish_compress(cinfo);
    return true;
}

// The file coded in stripes of rows on up to `threads` threads, then Huffman coded whole.
QByteArray EncodeStriped(const QImage& rgb, int quality, const QList<QByteArray>& app1,
                         int threads) {
    const int count = (rgb.height() + kStripeRows - 1) / kStripeRows;
    std::vector<QByteArray> files(static_cast<size_t>(count));
    std::vector<std::unique_ptr<Decompressor>> readers(static_cast<size_t>(count));
    std::vector<jvirt_barray_ptr*> blocks(static_cast<size_t>(count), nullptr);
    const QList<QByteArray> none;
    ForRanges(rgb.height(), kStripeRows, threads, [&](int from, int to) {
        const size_t s = size_t(from / kStripeRows);
        // The stripe's rows as a picture of their own, over the picture's memory.
        const QImage rows(rgb.constScanLine(from), rgb.width(), to - from, rgb.bytesPerLine(),
                          QImage::Format_RGB888);
        Destination dest = DestinationIn(files[s], rows.size());
        {
            Compressor c;
            if (!Compress(&c.cinfo, &c.err, &dest, &rows, quality, &none))
                ThrowJpegError(c.err.pub.msg_code);
        }
        readers[s] = std::make_unique<Decompressor>();
        if (!ReadBlocks(&readers[s]->cinfo, &readers[s]->err, &files[s], &blocks[s]))
            ThrowJpegError(readers[s]->err.pub.msg_code);
    });
    std::vector<jpeg_decompress_struct*> stripes;
    for (const std::unique_ptr<Decompressor>& reader : readers)
        stripes.push_back(&reader->cinfo);
    QByteArray bytes;
    Destination dest = DestinationIn(bytes, rgb.size());
    Compressor c;
    if (!WriteBlocks(&c.cinfo, &c.err, &dest, rgb.size(), quality, &app1, stripes.data(),
                     blocks.data(), count))
        ThrowJpegError(c.err.pub.msg_code);
    return bytes;
}

} // namespace

qint64 JpegEncodingBytes(QSize size, bool) {
    // libjpeg's own buffers: the rows of a band of blocks in each component, its tables. A JPEG
    // file has no alpha: the picture comes on white.
    const qint64 own = LongestJpeg(size) + qint64(size.width()) * 3 * 48 + (qint64(1) << 20);
    if (size.height() < kStripedFrom)
        return own;
    // Coded in stripes (on more than one thread), the stripes' files and every quantized block
    // twice, the stripes' and the whole file's: two bytes a coefficient, three coefficients a
    // pixel at worst (4:4:4 would be; 4:2:0 has a half).
    return own + LongestJpeg(size) + qint64(size.width()) * size.height() * 3 * 2 * 2;
}

QByteArray EncodeJpeg(const QImage& picture, const EncodeOptions& options) {
    CheckPictureToEncode(picture, kMaxJpegSide, QStringLiteral("JPEG"));
    const QImage rgb = ConvertForEncoder(picture, false);
    // EXIF first, as readers that look at the first APP1 alone expect.
    QList<QByteArray> app1;
    if (!options.exif.isEmpty() && options.exif.size() <= kMaxJpegExifBytes)
        app1 << QByteArray("Exif\0\0", 6) + options.exif;
    if (!options.xmp.isEmpty() && options.xmp.size() <= kMaxJpegXmpBytes)
        app1 << QByteArray(kJpegXmpSignature, sizeof kJpegXmpSignature) + options.xmp;
    if (options.threads > 1 && rgb.height() >= kStripedFrom)
        return EncodeStriped(rgb, options.quality, app1, options.threads);
    QByteArray bytes;
    Destination dest = DestinationIn(bytes, rgb.size());
    Compressor c;
    if (!Compress(&c.cinfo, &c.err, &dest, &rgb, options.quality, &app1))
        ThrowJpegError(c.err.pub.msg_code);
    return bytes;
}

} // namespace plateforme
