#include "plateforme/formats/Readers.h"

#include "plateforme/formats/JpegErrors.h"
#include "plateforme/formats/JpegSampling.h"
#include "plateforme/formats/OrientationTags.h"
#include "plateforme/formats/Xmp.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/ColourProfile.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/Resample.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

// Every function that calls setjmp holds only plain data; the C++ error is raised by its caller
// once it has returned (JpegErrors.h).

namespace plateforme {

namespace {

// Decoding a multi-scan file costs a pass over the blocks of the components of every scan, and
// a crafted file of a few kilobytes can hold hundreds of scans over a huge picture. Real files
// visit each block 5 to 6 times (libjpeg's own progressive script: 5.3 for colour at 4:2:0, 6
// for grey); 8 are allowed. More would let the worst file at the pixel bound (arithmetic-coded
// scans over four components) run past 5 seconds. Counted as scans begin, so that a file is
// refused before it does the work.
constexpr qint64 kWorkPasses = 8;

struct WorkCounter {
    jpeg_progress_mgr pub;
    int scan;
    qint64 blocks;
    qint64 bound;
    const std::atomic<bool>* cancel;
};

qint64 FrameBlocks(const jpeg_decompress_struct& cinfo) {
    qint64 blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += qint64(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    return blocks;
}

void CountWork(j_common_ptr common) {
    if (!common->is_decompressor)
        return;
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* work = reinterpret_cast<WorkCounter*>(common->progress);
    auto* err = reinterpret_cast<JpegErrorManager*>(common->err);
    if (work->cancel != nullptr && work->cancel->load(std::memory_order_relaxed)) {
        err->abandoned = true;
        (*common->err->error_exit)(common);
    }
    if (cinfo->input_scan_number == work->scan)
        return;
    work->scan = cinfo->input_scan_number;
    // Every scan costs at least one block, so that no picture is too small to count.
    qint64 blocks = 1;
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
        blocks += qint64(cinfo->cur_comp_info[i]->width_in_blocks) *
                  cinfo->cur_comp_info[i]->height_in_blocks;
    work->blocks += blocks;
    if (work->blocks > work->bound) {
        err->tooComplex = true;
        (*common->err->error_exit)(common);
    }
}

// Owns a decompressor for the outer functions, so that every way out destroys it.
class Decompressor {
public:
    Decompressor() {
        InitJpegErrors(err);
        cinfo.err = &err.pub;
        jpeg_create_decompress(&cinfo);
        work.pub.progress_monitor = CountWork;
        cinfo.progress = &work.pub;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    [[noreturn]] void Throw() const {
        if (err.tooComplex)
            throw EInvalidGraphic(QStringLiteral(
                "Image JPEG trop complexe : son décodage demanderait bien plus de travail que "
                "celui d'une photo de cette taille"));
        if (err.abandoned)
            throw EAbandoned();
        ThrowJpegError(err.pub.msg_code);
    }

    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    WorkCounter work{};
};

// The functions below call setjmp; they hold only plain data.

bool ReadHeader(jpeg_decompress_struct* cinfo, JpegErrorManager* err) {
    if (setjmp(err->jump))
        return false;
    jpeg_read_header(cinfo, TRUE);
    return true;
}

// A file (or data) read in pieces for libjpeg, so that it is never held whole. It gives libjpeg
// exactly what jpeg_mem_src gives for the whole file: the same bytes, the same fake end marker
// after the last one, the same errors, so that decoding either way gives the same picture. While
// the header is looked for, the file seems to end at a limit.
class FileSource {
public:
    explicit FileSource(ByteSource bytes) : bytes_(std::move(bytes)), limit_(bytes_.Size()) {
        pub.init_source = Init;
        pub.fill_input_buffer = Fill;
        pub.skip_input_data = Skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = [](j_decompress_ptr) {};
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    void SetLimit(qint64 limit) { limit_ = std::min(limit, bytes_.Size()); }

    jpeg_source_mgr pub{};
    // A read that failed, told once libjpeg has been left.
    std::exception_ptr failure;

private:
    static FileSource* Of(j_decompress_ptr cinfo) {
        return reinterpret_cast<FileSource*>(cinfo->src);
    }
    static void Init(j_decompress_ptr cinfo) {
        if (Of(cinfo)->bytes_.Size() == 0)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
    }
    static boolean Fill(j_decompress_ptr cinfo) {
        FileSource* s = Of(cinfo);
        // Small at first, for a header read alone; then as large as the source's windows.
        const qint64 count = std::min(s->fill_, s->limit_ - s->offset_);
        s->fill_ = std::min(s->fill_ * 2, kFileWindowBytes);
        if (count <= 0) {
            static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
            WARNMS(cinfo, JWRN_JPEG_EOF);
            s->pub.next_input_byte = kEnd;
            s->pub.bytes_in_buffer = 2;
            return TRUE;
        }
        try {
            s->pub.next_input_byte = s->bytes_.At(s->offset_, count);
        } catch (...) {
            s->failure = std::current_exception();
        }
        if (s->failure)
            ERREXIT(cinfo, JERR_FILE_READ);
        s->offset_ += count;
        s->pub.bytes_in_buffer = size_t(count);
        return TRUE;
    }
    // As jpeg_mem_src skips: markers are short, and past the end the fake end marker repeats.
    static void Skip(j_decompress_ptr cinfo, long count) {
        jpeg_source_mgr* src = cinfo->src;
        if (count <= 0)
            return;
        while (count > long(src->bytes_in_buffer)) {
            count -= long(src->bytes_in_buffer);
            Fill(cinfo);
        }
        src->next_input_byte += count;
        src->bytes_in_buffer -= size_t(count);
    }

    ByteSource bytes_;
    qint64 limit_;
    qint64 offset_ = 0;
    qint64 fill_ = qint64(64) << 10;
};

bool IsIccMarker(const jpeg_saved_marker_ptr marker) {
    constexpr unsigned kTag = 14; // "ICC_PROFILE\0", then the piece's number and the count
    return marker->marker == JPEG_APP0 + 2 && marker->data_length > kTag &&
           std::equal(marker->data, marker->data + 12, "ICC_PROFILE");
}

// The embedded profile put together by libjpeg from the saved APP2 pieces: empty when there is
// none, when its pieces do not fit together, or when it is longer than kLongestProfile. The
// pieces are counted first, so that a huge profile is never assembled.
bool ReadProfile(jpeg_decompress_struct* cinfo, JpegErrorManager* err, JOCTET** profile,
                 unsigned* length) {
    if (setjmp(err->jump))
        return false;
    qint64 bytes = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next)
        if (IsIccMarker(m))
            bytes += m->data_length - 14;
    if (bytes > 0 && bytes <= kLongestProfile && !jpeg_read_icc_profile(cinfo, profile, length))
        *profile = nullptr;
    return true;
}

// The first APP1 segment's payload that starts with the `length` bytes of `signature`, from
// them on (in libjpeg's pool), empty for none.
QByteArray App1Segment(const jpeg_decompress_struct& cinfo, const char* signature,
                       unsigned length) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= length &&
            std::equal(m->data, m->data + length, signature))
            return QByteArray::fromRawData(reinterpret_cast<const char*>(m->data),
                                           qsizetype(m->data_length));
    return {};
}

enum class Output { Rgb, Grey236, Colour236, Cmyk };

bool StartDecompress(jpeg_decompress_struct* cinfo, JpegErrorManager* err, Output output,
                     unsigned scaleDenominator, bool* raw) {
    if (setjmp(err->jump))
        return false;
    cinfo->scale_num = 1;
    cinfo->scale_denom = scaleDenominator;
    cinfo->dct_method = JDCT_FLOAT;
    cinfo->do_block_smoothing = TRUE;
    cinfo->do_fancy_upsampling = TRUE;
    switch (output) {
    case Output::Rgb:
        cinfo->out_color_space = JCS_RGB;
        break;
    case Output::Grey236:
    case Output::Colour236:
        // Grey levels are spread evenly in one pass; colours are chosen from the picture.
        cinfo->out_color_space = output == Output::Grey236 ? JCS_GRAYSCALE : JCS_RGB;
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = 236;
        cinfo->dither_mode = JDITHER_FS;
        cinfo->two_pass_quantize = output == Output::Colour236 ? TRUE : FALSE;
        break;
    case Output::Cmyk:
        cinfo->out_color_space = JCS_CMYK;
        break;
    }
    // Asked for, a decoding that suits stops at each component's own samples.
    if (raw != nullptr) {
        *raw = RawSampler::Suits(*cinfo);
        cinfo->raw_data_out = *raw ? TRUE : FALSE;
    }
    jpeg_start_decompress(cinfo);
    return true;
}

// Where decoded rows go: Row(y) is the memory for row y (in the output format), Done(y) is
// told once it holds the row. Neither may throw.
class RowSink {
public:
    virtual uchar* Row(int y) = 0;
    virtual void Done(int y) = 0;

protected:
    ~RowSink() = default;
};

// Straight into a whole picture's own memory.
class PictureRows final : public RowSink {
public:
    explicit PictureRows(QImage& picture) : picture_(picture) {}
    uchar* Row(int y) override { return picture_.scanLine(y); }
    void Done(int) override {}

private:
    QImage& picture_;
};

// Into the smooth filter, which takes each band of rows as soon as it is whole.
class FilteredRows final : public RowSink {
public:
    explicit FilteredRows(StreamedResample& filter) : filter_(filter) {}
    uchar* Row(int y) override { return filter_.Row(y); }
    void Done(int y) override { filter_.Done(y); }

private:
    StreamedResample& filter_;
};

// Into one scratch row, of which only the rows and columns a reduction samples are kept.
class SampledRows final : public RowSink {
public:
    SampledRows(QImage::Format format, const SampleGrid& grid, QImage& target, qsizetype rowBytes)
        : sampler_(format, grid, target), row_(size_t(rowBytes)) {}
    uchar* Row(int) override { return row_.data(); }
    void Done(int y) override { sampler_.Take(y, row_.data()); }

private:
    RowSampler sampler_;
    std::vector<uchar> row_;
};

// Reads every row into the sink; CMYK rows go through one scratch row from libjpeg's pool and
// are turned into RGB there.
// `inks`, where the file's profile describes its inks, turns them into sRGB.
bool ReadRows(jpeg_decompress_struct* cinfo, JpegErrorManager* err, RowSink* sink, bool cmyk,
              bool invertedCmyk, const SrgbConversion* inks) {
    if (setjmp(err->jump))
        return false;
    JSAMPARRAY scratch = nullptr;
    if (cmyk)
        scratch = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                              cinfo->output_width * 4, 1);
    while (cinfo->output_scanline < cinfo->output_height) {
        const int line = int(cinfo->output_scanline);
        uchar* row = sink->Row(line);
        if (!cmyk) {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(cinfo, rows, 1);
            sink->Done(line);
            continue;
        }
        jpeg_read_scanlines(cinfo, scratch, 1);
        const JSAMPLE* in = scratch[0];
        if (inks != nullptr) {
            inks->Row(in, row, int(cinfo->output_width));
            sink->Done(line);
            continue;
        }
        for (JDIMENSION x = 0; x < cinfo->output_width; ++x, in += 4, row += 3) {
            // Adobe's writers store the inks inverted (0 is full ink); others store them plainly.
            const unsigned c = invertedCmyk ? in[0] : 255u - in[0];
            const unsigned m = invertedCmyk ? in[1] : 255u - in[1];
            const unsigned y = invertedCmyk ? in[2] : 255u - in[2];
            const unsigned k = invertedCmyk ? in[3] : 255u - in[3];
            row[0] = uchar((c * k + 127) / 255);
            row[1] = uchar((m * k + 127) / 255);
            row[2] = uchar((y * k + 127) / 255);
        }
        sink->Done(line);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Reads every band of raw rows into the sampler.
bool ReadRaw(jpeg_decompress_struct* cinfo, JpegErrorManager* err, RawSampler* sampler) {
    if (setjmp(err->jump))
        return false;
    const JDIMENSION band = JDIMENSION(cinfo->max_v_samp_factor * DCTSIZE);
    for (int k = 0; cinfo->output_scanline < cinfo->output_height; ++k) {
        jpeg_read_raw_data(cinfo, sampler->Band(k), band);
        sampler->Done(k);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

Output OutputFor(const jpeg_decompress_struct& cinfo, int displayDepth) {
    const bool fourInks = cinfo.num_components == 4 && (cinfo.jpeg_color_space == JCS_CMYK ||
                                                        cinfo.jpeg_color_space == JCS_YCCK);
    if (fourInks)
        return Output::Cmyk;
    if (cinfo.num_components == 1)
        return Output::Grey236;
    if (displayDepth <= 8)
        return Output::Colour236;
    return Output::Rgb;
}

// The peak memory of a decoding, from the header: the picture, libjpeg's coefficients of the
// whole picture when the file has several scans, the two-pass quantizer's copy of the picture,
// and a margin for libjpeg's row buffers.
// A reduced decoding (`whole` false) holds no full-size picture.
qint64 DecodingBytes(const jpeg_decompress_struct& cinfo, int displayDepth, int scaleDenominator,
                     bool whole) {
    const Output output = OutputFor(cinfo, displayDepth);
    const qint64 width = (qint64(cinfo.image_width) + scaleDenominator - 1) / scaleDenominator;
    const qint64 height = (qint64(cinfo.image_height) + scaleDenominator - 1) / scaleDenominator;
    const bool indexed = output == Output::Grey236 || output == Output::Colour236;
    // A four-ink picture shown at 8 bits is dithered whole, even for a reduction.
    const bool held = whole || (output == Output::Cmyk && displayDepth <= 8);
    qint64 bytes = held ? PictureBytes(width, height, indexed ? 8 : 24) : 0;
    if (output == Output::Colour236)
        bytes += width * 3 * (height + 16);
    if (output == Output::Cmyk && displayDepth <= 8)
        bytes += PictureBytes(width, height, 8);
    if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components) {
        for (int i = 0; i < cinfo.num_components; ++i) {
            const jpeg_component_info& c = cinfo.comp_info[i];
            const qint64 h = c.h_samp_factor, v = c.v_samp_factor;
            bytes += (qint64(c.width_in_blocks) + h - 1) / h * h *
                     ((qint64(c.height_in_blocks) + v - 1) / v * v) * DCTSIZE2 * 2;
        }
    }
    return bytes + qint64(cinfo.image_width) * 128 * cinfo.num_components;
}

// The decoded picture's pixel format and colour table.
struct Layout {
    QImage::Format format = QImage::Format_RGB888;
    QVector<QRgb> table;

    QImage NewPicture(qint64 width, qint64 height) const {
        QImage picture = NewImage(width, height, format);
        picture.setColorTable(table);
        return picture;
    }
};

// A JPEG file opened for decoding (see OpenJpeg).
class JpegDecoder final : public PictureDecoder {
public:
    JpegDecoder(const ByteSource& bytes, int displayDepth, int threads);
    ~JpegDecoder() override;

    QSize Size() const override;
    QSize DecodedSize(int scaleDenominator) const override;
    // Besides the picture: libjpeg's coefficients of the whole picture for a multi-scan file,
    // the two-pass quantizer's copy, and libjpeg's rows.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    int Orientation() const override;
    QByteArray IccProfile() const override;
    QByteArray Exif() const override;
    QByteArray Xmp() const override;
    // The file is read a window at a time; only the sampled pixels are upsampled and converted
    // where the file allows (see RawSampler).
    QImage DecodeSampled(const SampleGrid& grid) override;
    // Colour rows, as they are decoded, into the filter (StreamedResample).
    QImage DecodeFiltered(int scaleDenominator, QSize target, int threads,
                          const std::atomic<bool>* cancel) override;
    // libjpeg's warning that the file ended early, the rest decoded grey.
    bool Incomplete() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct JpegDecoder::State {
    State(const ByteSource& bytes, int depth)
        : origin(bytes.Again()), source(bytes.Again()), displayDepth(depth) {
        d.cinfo.src = &source.pub;
        // libjpeg keeps the EXIF and ICC segments in its own pool, freed whatever happens.
        jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    }

    // A read that failed is told as such, not as the libjpeg error it caused.
    [[noreturn]] void Throw() const {
        if (source.failure)
            std::rethrow_exception(source.failure);
        d.Throw();
    }

    // The whole picture, once started.
    QImage ReadPicture(Output output, const Layout& layout) {
        QImage picture = layout.NewPicture(d.cinfo.output_width, d.cinfo.output_height);
        bool read = true;
        if (!picture.isNull()) {
            Prefault prefault(picture, threads);
            PictureRows rows(picture);
            read = ReadRows(&d.cinfo, &d.err, &rows, output == Output::Cmyk,
                            d.cinfo.saw_Adobe_marker, inks.get());
        }
        if (!read)
            Throw();
        if (output == Output::Cmyk && displayDepth <= 8)
            picture = picture.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
        return picture;
    }

    // Starts decoding as the shown picture is decoded. With `raw`, a decoding that suits stops at
    // each component's own samples and says so there.
    Output Start(int scaleDenominator, const std::atomic<bool>* cancel, Layout* layout,
                 bool* raw = nullptr) {
        // An empty file had no header to read: reading it now fails as libjpeg fails on no data.
        if (empty && !ReadHeader(&d.cinfo, &d.err))
            Throw();
        d.work.bound = kWorkPasses * FrameBlocks(d.cinfo);
        d.work.cancel = cancel;
        const Output output = OutputFor(d.cinfo, displayDepth);
        if (output == Output::Cmyk)
            inks = SrgbConversion::For(profile, d.cinfo.saw_Adobe_marker ? PixelKind::InvertedCmyk
                                                                         : PixelKind::Cmyk);
        if (!StartDecompress(&d.cinfo, &d.err, output, unsigned(scaleDenominator), raw))
            Throw();
        if (d.cinfo.quantize_colors) {
            layout->format = QImage::Format_Indexed8;
            QVector<QRgb>& table = layout->table;
            table.resize(d.cinfo.actual_number_of_colors);
            for (int i = 0; i < d.cinfo.actual_number_of_colors; ++i) {
                if (d.cinfo.out_color_components == 1) {
                    const int v = d.cinfo.colormap[0][i];
                    table[i] = qRgb(v, v, v);
                } else {
                    table[i] = qRgb(d.cinfo.colormap[0][i], d.cinfo.colormap[1][i],
                                    d.cinfo.colormap[2][i]);
                }
            }
        }
        return output;
    }

    ByteSource origin;
    FileSource source;
    Decompressor d;
    int orientation = 1;
    QByteArray exif;
    QByteArray xmp;
    QByteArray profile;
    std::unique_ptr<SrgbConversion> inks;
    int displayDepth;
    int threads = 1;
    bool empty = false;
};

JpegDecoder::JpegDecoder(const ByteSource& bytes, int displayDepth, int threads)
    : state_(std::make_unique<State>(bytes, displayDepth)) {
    State& s = *state_;
    s.threads = threads;
    s.empty = bytes.Size() == 0;
    if (s.empty)
        return;
    // The header lies before the first scan: a file that is no JPEG file is refused after its
    // first bytes, and one whose header does not end is not read past this.
    constexpr qint64 kLongestHeader = 16 * 1024 * 1024;
    s.source.SetLimit(kLongestHeader);
    if (!ReadHeader(&s.d.cinfo, &s.d.err)) {
        // The data ended inside the header (libjpeg then reads an end marker of its own).
        if (s.d.err.endOfData && !s.source.failure && bytes.Size() <= kLongestHeader &&
            !s.d.err.tooComplex && !s.d.err.abandoned && s.d.err.pub.msg_code != JERR_OUT_OF_MEMORY)
            throw EJPEG(s.d.err.pub.msg_code, true);
        s.Throw();
    }
    s.source.SetLimit(bytes.Size());
    // The orientation as viewers read it; the block copied, as libjpeg's pool goes with the
    // decoding.
    const QByteArray segment = App1Segment(s.d.cinfo, "Exif\0\0", 6);
    s.orientation = ExifOrientation(segment);
    s.exif = QByteArray(segment.constData() + qMin<qsizetype>(6, segment.size()),
                        qMax<qsizetype>(0, segment.size() - 6));
    // One segment holds the whole packet but for Extended XMP, whose rest is not read.
    const QByteArray xmp = App1Segment(s.d.cinfo, kJpegXmpSignature, sizeof kJpegXmpSignature);
    if (!xmp.isEmpty())
        s.xmp = QByteArray(xmp.constData() + sizeof kJpegXmpSignature,
                           xmp.size() - qsizetype(sizeof kJpegXmpSignature));
    JOCTET* profile = nullptr;
    unsigned length = 0;
    if (!ReadProfile(&s.d.cinfo, &s.d.err, &profile, &length))
        s.Throw();
    if (profile != nullptr) {
        // libjpeg's own allocation, freed here whatever happens to the copy.
        const std::unique_ptr<JOCTET, void (*)(void*)> owned(profile, std::free);
        try {
            s.profile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
        } catch (const std::bad_alloc&) {
            // Read as sRGB, as a profile that cannot be read is.
        }
    }
}

JpegDecoder::~JpegDecoder() = default;

QSize JpegDecoder::Size() const {
    if (state_->empty)
        return QSize(0, 0);
    return QSize(int(state_->d.cinfo.image_width), int(state_->d.cinfo.image_height));
}

int JpegDecoder::Orientation() const {
    return state_->orientation;
}

QByteArray JpegDecoder::IccProfile() const {
    // Four inks are turned into sRGB through their profile as they are decoded.
    if (!state_->empty && OutputFor(state_->d.cinfo, state_->displayDepth) == Output::Cmyk)
        return QByteArray();
    return state_->profile;
}

QByteArray JpegDecoder::Exif() const {
    return state_->exif;
}

QByteArray JpegDecoder::Xmp() const {
    return state_->xmp;
}

bool JpegDecoder::Incomplete() const {
    return !state_->empty && (state_->d.err.endOfData || state_->d.err.corruptData);
}

QSize JpegDecoder::DecodedSize(int scaleDenominator) const {
    // libjpeg rounds a scaled side up.
    const QSize size = Size();
    return QSize((size.width() + scaleDenominator - 1) / scaleDenominator,
                 (size.height() + scaleDenominator - 1) / scaleDenominator);
}

qint64 JpegDecoder::DecodingBytes(int scaleDenominator, bool whole) const {
    if (state_->empty)
        return 0;
    return plateforme::DecodingBytes(state_->d.cinfo, state_->displayDepth, scaleDenominator,
                                     whole);
}

QImage JpegDecoder::Decode(int scaleDenominator, const std::atomic<bool>* cancel) {
    Layout layout;
    const Output output = state_->Start(scaleDenominator, cancel, &layout);
    return state_->ReadPicture(output, layout);
}

QImage JpegDecoder::DecodeFiltered(int scaleDenominator, QSize target, int threads,
                                   const std::atomic<bool>* cancel) {
    State& s = *state_;
    Layout layout;
    const Output output = s.Start(scaleDenominator, cancel, &layout);
    const QSize decoded(int(s.d.cinfo.output_width), int(s.d.cinfo.output_height));
    if (decoded.isEmpty())
        return s.ReadPicture(output, layout);
    // Grey rows and those quantized for a display of few colours are filtered as a whole picture.
    if (layout.format != QImage::Format_RGB888)
        return ResampleLanczos3(s.ReadPicture(output, layout), target, threads);
    CheckPictureSize(decoded.width(), decoded.height());
    StreamedResample filter(decoded, target, threads);
    FilteredRows rows(filter);
    if (!ReadRows(&s.d.cinfo, &s.d.err, &rows, output == Output::Cmyk, s.d.cinfo.saw_Adobe_marker,
                  s.inks.get()))
        s.Throw();
    return filter.Finish();
}

QImage JpegDecoder::DecodeSampled(const SampleGrid& grid) {
    State& s = *state_;
    Layout layout;
    bool raw = false;
    const Output output = s.Start(1, nullptr, &layout, &raw);
    const QSize full(int(s.d.cinfo.output_width), int(s.d.cinfo.output_height));
    const QSize size = grid.Size();
    // Dithering the whole four-ink picture needs all of it: decoded whole, then sampled.
    if (output == Output::Cmyk && s.displayDepth <= 8) {
        JpegDecoder whole(s.origin, s.displayDepth, s.threads);
        return Sample(whole.Decode(1, nullptr), grid);
    }
    QImage sampled = layout.NewPicture(size.width(), size.height());
    if (sampled.isNull() || full.isEmpty())
        return sampled;
    bool read = false;
    if (raw) {
        RawSampler sampler(s.d.cinfo, grid, sampled);
        read = ReadRaw(&s.d.cinfo, &s.d.err, &sampler);
    } else {
        SampledRows rows(layout.format, grid, sampled,
                         qsizetype(full.width()) *
                             (layout.format == QImage::Format_RGB888 ? 3 : 1));
        read = ReadRows(&s.d.cinfo, &s.d.err, &rows, output == Output::Cmyk,
                        s.d.cinfo.saw_Adobe_marker, s.inks.get());
    }
    if (!read)
        s.Throw();
    return sampled;
}

} // namespace

bool IsJpeg(QByteArrayView head) {
    return head.startsWith("\xFF\xD8\xFF");
}

std::unique_ptr<PictureDecoder> OpenJpeg(const ByteSource& bytes, const DecodeOptions& options) {
    return std::make_unique<JpegDecoder>(bytes, options.displayDepth, options.threads);
}

} // namespace plateforme
