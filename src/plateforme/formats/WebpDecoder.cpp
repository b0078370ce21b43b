#include "plateforme/formats/Readers.h"

#include "plateforme/formats/Exif.h"
#include "plateforme/formats/Xmp.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/ColourProfile.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/OnWhite.h"

#include <QtEndian>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

namespace plateforme {

namespace {

// The chunks before the first frame (the container's header, a colour profile, an animation's
// header) must end within this: a header is read from the first bytes, never from the whole file.
constexpr qint64 kLongestHeader = 16 * 1024 * 1024;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image WebP incorrecte"));
}

[[noreturn]] void CutInHeader() {
    throw EInvalidGraphic(QStringLiteral("Image WebP incomplète"), true);
}

[[noreturn]] void Throw(VP8StatusCode status) {
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        throw EOutOfMemory();
    Incorrect();
}

struct State {
    State(const ByteSource& source, bool alpha) : bytes(source.Again()), keepAlpha(alpha) {}

    ByteSource bytes;
    // Where the container ends, as its header says.
    qint64 end = 0;
    int canvasWidth = 0;
    int canvasHeight = 0;
    QByteArray profile;
    // The first frame: where it lies on the canvas, and where its bitstream lies in the file.
    QRect frame;
    qint64 frameOffset = 0;
    qint64 frameSize = 0;
    WebPBitstreamFeatures features{};
    // Transparency kept, not put on white.
    bool keepAlpha = false;
    // More frames follow the first.
    bool animated = false;
    // The file ends before its container does: only the rows its bytes hold are decoded.
    bool cut = false;
    bool incomplete = false;
    bool decoded = false;

    // The frame covers the canvas: the picture is the frame's own decoding.
    bool Whole() const { return frame == QRect(0, 0, canvasWidth, canvasHeight); }
    // Given in RGBA: the frame has alpha, or the canvas around it is transparent.
    bool Alpha() const { return keepAlpha && (features.has_alpha != 0 || !Whole()); }
};

// libwebp's demuxer over the first bytes of a file, read as a file still arriving would be.
class PartialDemux {
public:
    PartialDemux(ByteSource& bytes, qint64 length) {
        const uchar* first = bytes.At(0, length);
        data_.assign(first, first + length);
        const WebPData data{data_.data(), data_.size()};
        demux_ = WebPDemuxPartial(&data, &state_);
    }
    ~PartialDemux() { WebPDemuxDelete(demux_); }
    PartialDemux(const PartialDemux&) = delete;
    PartialDemux& operator=(const PartialDemux&) = delete;

    WebPDemuxer* Get() const { return demux_; }
    bool Broken() const { return demux_ == nullptr || state_ == WEBP_DEMUX_PARSE_ERROR; }
    // Where libwebp's pointers into these bytes lie in the file, and how many follow them here.
    qint64 Offset(const uint8_t* at) const { return at - data_.data(); }
    qint64 After(const uint8_t* at) const { return qint64(data_.size()) - Offset(at); }

private:
    std::vector<uint8_t> data_;
    WebPDemuxer* demux_ = nullptr;
    WebPDemuxState state_ = WEBP_DEMUX_PARSE_ERROR;
};

// Where the frame whose bitstream starts at `start` ends in the file: past its optional alpha chunk
// (and any chunk libwebp passes over after it), at the end of its VP8 or VP8L chunk. libwebp's
// demuxer, given the first bytes only, knows the frame's start but not its whole length.
// Nothing when the chunks run past the file.
std::optional<qint64> FrameEnd(ByteSource& bytes, qint64 start) {
    for (qint64 at = start; at + 8 <= bytes.Size();) {
        const uchar* header = bytes.At(at, 8);
        const QByteArrayView fourcc(header, 4);
        const qint64 payload = qFromLittleEndian<quint32>(header + 4);
        const qint64 end = at + 8 + payload + (payload & 1);
        if (fourcc == "VP8 " || fourcc == "VP8L")
            return end;
        at = end;
    }
    return std::nullopt;
}

// Decodes what `data`, the start of a frame's bitstream, holds through libwebp's incremental
// decoder, into `config`'s output: how many rows from the top it gave.
int DecodeAvailable(const uint8_t* data, size_t size, WebPDecoderConfig* config) {
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, config);
    if (decoder == nullptr)
        throw EOutOfMemory();
    const VP8StatusCode status = WebPIUpdate(decoder, data, size);
    int rows = 0;
    if (status == VP8_STATUS_OK || status == VP8_STATUS_SUSPENDED)
        WebPIDecGetRGB(decoder, &rows, nullptr, nullptr, nullptr);
    WebPIDelete(decoder);
    WebPFreeDecBuffer(&config->output);
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        throw EOutOfMemory();
    return rows;
}

// The container's chunks past its header up to `end` are walked no further than this many (an
// animation's frames).
constexpr int kChunksWalked = 4096;

// Calls visit(fourcc, at, payload) for each chunk up to `end` (at: where its header starts)
// until it returns true.
template <class Visit> void WalkChunks(ByteSource& bytes, qint64 end, Visit visit) {
    // The container may say it is longer than the file it is in (a file cut short).
    end = std::min(end, bytes.Size());
    int chunks = 0;
    for (qint64 at = 12; at + 8 <= end && ++chunks <= kChunksWalked;) {
        const uchar* header = bytes.At(at, 8);
        const QByteArray fourcc(reinterpret_cast<const char*>(header), 4);
        const qint64 payload = qFromLittleEndian<quint32>(header + 4);
        if (visit(fourcc, at, payload))
            return;
        at += 8 + payload + (payload & 1);
    }
}

// The payload of the chunk `fourcc` among the container's chunks up to `end`, which usually
// follows the picture; empty for none; UnreadExif() (one NUL, as UnreadXmp()) when it is longer
// than `longest` or than the file.
QByteArray MetadataChunk(ByteSource& bytes, qint64 end, QByteArrayView fourcc, qint64 longest) {
    end = std::min(end, bytes.Size());
    QByteArray found;
    WalkChunks(bytes, end, [&](const QByteArray& chunk, qint64 at, qint64 payload) {
        if (chunk != fourcc)
            return false;
        found = at + 8 + payload > end || payload > longest
                    ? UnreadExif()
                    : QByteArray(reinterpret_cast<const char*>(bytes.At(at + 8, payload)), payload);
        return true;
    });
    return found;
}

// Whether an animation holds a second frame.
bool SecondFrame(ByteSource& bytes, qint64 end) {
    int frames = 0;
    WalkChunks(bytes, end, [&](const QByteArray& fourcc, qint64, qint64) {
        return fourcc == "ANMF" && ++frames == 2;
    });
    return frames == 2;
}

// A WebP file opened for decoding (see OpenWebp): its container read at opening, up to its
// first frame's header.
class WebpDecoder final : public PictureDecoder {
public:
    WebpDecoder(const ByteSource& bytes, bool alpha);

    QSize Size() const override;
    bool HasAlpha() const override { return state_->Alpha(); }
    bool Animated() const override { return state_->animated; }
    QSize DecodedSize(int scaleDenominator) const override;
    QByteArray IccProfile() const override;
    QByteArray Exif() const override {
        return TiffStructure(MetadataChunk(state_->bytes, state_->end, "EXIF", kMaxExifBytes));
    }
    QByteArray Xmp() const override {
        return MetadataChunk(state_->bytes, state_->end, "XMP ", kMaxXmpBytes);
    }
    // The frame's bytes, the picture, the pixels with their alpha, and libwebp's own buffers.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // A still picture is decoded reduced by 2, 4 or 8 (for previews); an animation whole.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    bool Incomplete() const override;

private:
    // Reads the header from the first `length` bytes: false when they do not reach the first
    // frame's header yet.
    bool ReadHeader(qint64 length);

    std::unique_ptr<State> state_;
};

WebpDecoder::WebpDecoder(const ByteSource& bytes, bool alpha)
    : state_(std::make_unique<State>(bytes, alpha)) {
    State& s = *state_;
    const qint64 size = s.bytes.Size();
    if (size < 12 || !IsWebp(Head(s.bytes)))
        Incorrect();
    // A file shorter than its container says is cut short: decoded as far as it goes, once its
    // first frame's header is there.
    s.end = qint64(qFromLittleEndian<quint32>(s.bytes.At(4, 4))) + 8;
    s.cut = s.end > size;
    for (qint64 length = std::min<qint64>(size, 64 << 10);; length = std::min(size, length * 2)) {
        if (ReadHeader(length))
            break;
        if (length == size && s.cut)
            CutInHeader();
        if (length == size || length >= kLongestHeader)
            Incorrect();
    }
    // The frame's data is held whole while it decodes.
    if (s.frameSize > kMemoryBudget)
        throw EFileTooLarge(s.frameSize, kMemoryBudget);
    s.animated = s.animated && SecondFrame(s.bytes, s.end);
}

bool WebpDecoder::ReadHeader(qint64 length) {
    State& s = *state_;
    const bool all = length == s.bytes.Size();
    const PartialDemux demux(s.bytes, length);
    if (demux.Broken())
        Incorrect();
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.Get(), 1, &frame))
        return false;
    s.frame = QRect(frame.x_offset, frame.y_offset, frame.width, frame.height);
    s.frameOffset = demux.Offset(frame.fragment.bytes);
    const qint64 present = qint64(frame.fragment.size);
    const uint8_t* bitstream = frame.fragment.bytes;
    WebPDemuxReleaseIterator(&frame);
    if (present == 0)
        return false;
    const std::optional<qint64> end = FrameEnd(s.bytes, s.frameOffset);
    if (!end && s.cut)
        CutInHeader();
    if (!end || *end > s.end)
        Incorrect();
    s.frameSize = std::min(*end, s.bytes.Size()) - s.frameOffset;
    const VP8StatusCode status =
        WebPGetFeatures(bitstream, size_t(std::min(present, demux.After(bitstream))), &s.features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA && !all)
        return false;
    if (status == VP8_STATUS_NOT_ENOUGH_DATA && s.cut)
        CutInHeader();
    if (status != VP8_STATUS_OK)
        Throw(status);
    s.canvasWidth = int(WebPDemuxGetI(demux.Get(), WEBP_FF_CANVAS_WIDTH));
    s.canvasHeight = int(WebPDemuxGetI(demux.Get(), WEBP_FF_CANVAS_HEIGHT));
    s.animated = (WebPDemuxGetI(demux.Get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.Get(), "ICCP", 1, &chunk)) {
        // A profile longer than any conversion reads is not copied (the picture is read as sRGB).
        if (qint64(chunk.chunk.size) <= kLongestProfile)
            s.profile = QByteArray(reinterpret_cast<const char*>(chunk.chunk.bytes),
                                   qsizetype(chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (s.canvasWidth <= 0 || s.canvasHeight <= 0 ||
        !QRect(0, 0, s.canvasWidth, s.canvasHeight).contains(s.frame) ||
        s.features.width != s.frame.width() || s.features.height != s.frame.height())
        Incorrect();
    return true;
}

QSize WebpDecoder::Size() const {
    return QSize(state_->canvasWidth, state_->canvasHeight);
}

QByteArray WebpDecoder::IccProfile() const {
    return state_->profile;
}

QSize WebpDecoder::DecodedSize(int scaleDenominator) const {
    const State& s = *state_;
    const int d = s.Whole() ? scaleDenominator : 1;
    return QSize((s.canvasWidth + d - 1) / d, (s.canvasHeight + d - 1) / d);
}

qint64 WebpDecoder::DecodingBytes(int scaleDenominator, bool) const {
    const State& s = *state_;
    const int d = s.Whole() ? scaleDenominator : 1;
    const qint64 width = (qint64(s.canvasWidth) + d - 1) / d;
    const qint64 height = (qint64(s.canvasHeight) + d - 1) / d;
    const qint64 pixels = qint64(s.frame.width()) * s.frame.height();
    qint64 bytes = s.frameSize + PictureBytes(width, height, s.Alpha() ? 32 : 24);
    if (s.features.has_alpha && !s.Alpha())
        bytes += width * height * 4;
    // A lossless bitstream is decoded whole into 32-bit pixels; a lossy one holds its alpha
    // plane and a few rows.
    if (s.features.format == 2)
        bytes += pixels * 4;
    else
        bytes += (s.features.has_alpha ? pixels : 0) + qint64(s.frame.width()) * 256;
    return bytes;
}

QImage WebpDecoder::Decode(int scaleDenominator, const std::atomic<bool>*) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    const int d = s.Whole() ? scaleDenominator : 1;
    const int width = (s.frame.width() + d - 1) / d;
    const int height = (s.frame.height() + d - 1) / d;
    const bool keep = s.Alpha();
    const int pixelBytes = keep ? 4 : 3;
    QImage image = NewImage((s.canvasWidth + d - 1) / d, (s.canvasHeight + d - 1) / d,
                            keep ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // An animation's canvas is transparent around its first frame, as browsers show it.
    if (!s.Whole())
        image.fill(keep ? Qt::transparent : Qt::white);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        Incorrect();
    if (d > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    const bool alpha = s.features.has_alpha != 0 && !keep;
    std::vector<uchar> rgba;
    config.output.is_external_memory = 1;
    if (alpha) {
        rgba.resize(size_t(width) * size_t(height) * 4);
        config.output.colorspace = MODE_RGBA;
        config.output.u.RGBA.rgba = rgba.data();
        config.output.u.RGBA.stride = width * 4;
        config.output.u.RGBA.size = rgba.size();
    } else {
        // Straight into the picture, at the frame's place.
        config.output.colorspace = keep ? MODE_RGBA : MODE_RGB;
        config.output.u.RGBA.rgba =
            image.scanLine(s.frame.y()) + qsizetype(s.frame.x()) * pixelBytes;
        config.output.u.RGBA.stride = int(image.bytesPerLine());
        config.output.u.RGBA.size =
            size_t(image.bytesPerLine()) * size_t(height - 1) + size_t(width) * size_t(pixelBytes);
    }
    // Only the frame's own bytes, read now: the rest of the file is never held.
    const uint8_t* data = s.bytes.At(s.frameOffset, s.frameSize);
    int rows = height;
    if (s.cut) {
        rows = DecodeAvailable(data, size_t(s.frameSize), &config);
        if (rows == 0)
            throw ENoPixels(QStringLiteral("WebP"), true);
        s.incomplete = rows < height;
    } else {
        const VP8StatusCode status = WebPDecode(data, size_t(s.frameSize), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK)
            Throw(status);
    }
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(s.frame.y() + y) + qsizetype(s.frame.x()) * pixelBytes;
        if (y >= rows)
            std::fill(line, line + qsizetype(width) * pixelBytes, uchar(255));
        else if (alpha)
            RgbaRowOnWhite(rgba.data() + size_t(y) * size_t(width) * 4, width, line);
    }
    return image;
}

bool WebpDecoder::Incomplete() const {
    return state_->incomplete;
}

} // namespace

bool IsWebp(QByteArrayView head) {
    return head.size() >= 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP";
}

std::unique_ptr<PictureDecoder> OpenWebp(const ByteSource& bytes, const DecodeOptions& options) {
    return std::make_unique<WebpDecoder>(bytes, options.alpha);
}

} // namespace plateforme
