#include "plateforme/formats/Writers.h"

#include "plateforme/formats/EncoderInput.h"
#include "plateforme/formats/JpegErrors.h"
#include "plateforme/io/Errors.h"

#include <QList>

#include <algorithm>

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

// Owns a compressor, so that every way out destroys it.
struct Compressor {
    Compressor() {
        InitJpegErrors(err);
        cinfo.err = &err.pub;
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct cinfo{};
    JpegErrorManager err{};
};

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

} // namespace

qint64 JpegEncodingBytes(QSize size, bool) {
    // libjpeg's own buffers: the rows of a band of blocks in each component, its tables. A JPEG
    // file has no alpha: the picture comes on white.
    return LongestJpeg(size) + qint64(size.width()) * 3 * 48 + (qint64(1) << 20);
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
    // On one thread, whatever `threads` says: stripes coded on several, then Huffman coded whole
    // from their blocks, measured slower at every size, the Huffman coding being most of the
    // work at the qualities people choose.
    QByteArray bytes;
    Destination dest = DestinationIn(bytes, rgb.size());
    Compressor c;
    if (!Compress(&c.cinfo, &c.err, &dest, &rgb, options.quality, &app1))
        ThrowJpegError(c.err.pub.msg_code);
    return bytes;
}

} // namespace plateforme
