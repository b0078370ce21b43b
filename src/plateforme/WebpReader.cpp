/*
 * Decodes the first frame of a WebP file into a 24-bit picture with libwebp's demuxer and decoder.
 * The constructor does the parsing: it checks the container, copies the colour profile and notes
 * where the frame lies and how its bitstream is coded. The size and memory methods answer from
 * that state, and Decode writes the frame into a picture of the canvas's size. The demuxer and the
 * frame's data pointer refer to the source's bytes without owning them, so these must stay in
 * place until Decode has returned. A decoder decodes once.
 */
#include "WebpReader.h"

#include "Errors.h"
#include "Graphics.h"
#include "Memory.h"
#include "OnWhite.h"

#include <cstring>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

namespace plateforme {

namespace {

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image WebP incorrecte"));
}

// A failed allocation keeps its own exception, so that a lack of memory is not reported as a
// broken file.
[[noreturn]] void Throw(VP8StatusCode status) {
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        throw EOutOfMemory();
    Incorrect();
}

} // namespace

struct WebpDecoder::State {
    explicit State(const ByteSource& source) : bytes(source.Again()) {}
    // Runs before the members are destroyed, so the demuxer goes while the bytes it points into
    // are still held. It also runs when the decoder's constructor throws, with demux possibly
    // still null.
    ~State() { WebPDemuxDelete(demux); }

    ByteSource bytes;
    WebPDemuxer* demux = nullptr;
    int canvasWidth = 0;
    int canvasHeight = 0;
    QByteArray profile;
    // The first frame: where it lies on the canvas, and its bitstream.
    QRect frame;
    // Points into the source's bytes, not to a copy, so it stays usable after the frame's iterator
    // is released.
    const uint8_t* data = nullptr;
    size_t size = 0;
    WebPBitstreamFeatures features{};
    bool decoded = false;

    // The frame covers the canvas: the picture is the frame's own decoding.
    bool Whole() const { return frame == QRect(0, 0, canvasWidth, canvasHeight); }
};

WebpDecoder::WebpDecoder(const ByteSource& bytes) : state_(std::make_unique<State>(bytes)) {
    State& s = *state_;
    const qint64 size = s.bytes.Size();
    if (size < 12 || std::memcmp(s.bytes.At(0, 12), "RIFF", 4) != 0 ||
        std::memcmp(s.bytes.At(8, 4), "WEBP", 4) != 0)
        Incorrect();
    // The window then holds the whole file, for as long as the source is not read elsewhere.
    const WebPData file{s.bytes.At(0, size), size_t(size)};
    s.demux = WebPDemux(&file);
    if (s.demux == nullptr)
        Incorrect();
    s.canvasWidth = int(WebPDemuxGetI(s.demux, WEBP_FF_CANVAS_WIDTH));
    s.canvasHeight = int(WebPDemuxGetI(s.demux, WEBP_FF_CANVAS_HEIGHT));
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(s.demux, "ICCP", 1, &chunk)) {
        s.profile = QByteArray(reinterpret_cast<const char*>(chunk.chunk.bytes),
                               qsizetype(chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPIterator frame;
    // libwebp counts frames from 1; asking for 0 would give the last one.
    if (!WebPDemuxGetFrame(s.demux, 1, &frame))
        Incorrect();
    s.frame = QRect(frame.x_offset, frame.y_offset, frame.width, frame.height);
    s.data = frame.fragment.bytes;
    s.size = frame.fragment.size;
    const bool complete = frame.complete != 0;
    WebPDemuxReleaseIterator(&frame);
    if (!complete || s.canvasWidth <= 0 || s.canvasHeight <= 0 ||
        !QRect(0, 0, s.canvasWidth, s.canvasHeight).contains(s.frame))
        Incorrect();
    const VP8StatusCode status = WebPGetFeatures(s.data, s.size, &s.features);
    if (status != VP8_STATUS_OK)
        Throw(status);
    // Decode sizes its buffers from the container's frame, so the bitstream must announce the same
    // dimensions.
    if (s.features.width != s.frame.width() || s.features.height != s.frame.height())
        Incorrect();
}

WebpDecoder::~WebpDecoder() = default;

QSize WebpDecoder::Size() const {
    return QSize(state_->canvasWidth, state_->canvasHeight);
}

QByteArray WebpDecoder::IccProfile() const {
    return state_->profile;
}

QSize WebpDecoder::DecodedSize(int scaleDenominator) const {
    const State& s = *state_;
    // Only a frame that covers the canvas is reduced. Sizes round up: a width of 1001 reduced by 4
    // gives (1001 + 3) / 4 = 251.
    const int d = s.Whole() ? scaleDenominator : 1;
    return QSize((s.canvasWidth + d - 1) / d, (s.canvasHeight + d - 1) / d);
}

qint64 WebpDecoder::DecodingBytes(int scaleDenominator, bool) const {
    const State& s = *state_;
    const int d = s.Whole() ? scaleDenominator : 1;
    const qint64 width = (qint64(s.canvasWidth) + d - 1) / d;
    const qint64 height = (qint64(s.canvasHeight) + d - 1) / d;
    const qint64 pixels = qint64(s.frame.width()) * s.frame.height();
    qint64 bytes = s.bytes.Size() + PictureBytes(width, height, 24);
    if (s.features.has_alpha)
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
    // Set before any work, so a decoding that fails cannot be tried again either.
    s.decoded = true;
    const int d = s.Whole() ? scaleDenominator : 1;
    const int width = (s.frame.width() + d - 1) / d;
    const int height = (s.frame.height() + d - 1) / d;
    QImage image =
        NewImage((s.canvasWidth + d - 1) / d, (s.canvasHeight + d - 1) / d, QImage::Format_RGB888);
    if (!s.Whole())
        image.fill(Qt::white);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        Incorrect();
    if (d > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    const bool alpha = s.features.has_alpha != 0;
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
        config.output.colorspace = MODE_RGB;
        // The frame's offset needs no scaling: a reduction happens only when the frame starts at
        // 0, 0.
        config.output.u.RGBA.rgba = image.scanLine(s.frame.y()) + qsizetype(s.frame.x()) * 3;
        config.output.u.RGBA.stride = int(image.bytesPerLine());
        // The last row counts only its own pixels, as a full stride from the frame's left edge
        // could pass the picture's end. With a stride of 300, a 40x20 frame gives 300 * 19 + 120 =
        // 5820 bytes.
        config.output.u.RGBA.size =
            size_t(image.bytesPerLine()) * size_t(height - 1) + size_t(width) * 3;
    }
    const VP8StatusCode status = WebPDecode(s.data, s.size, &config);
    // The pixels are in external memory, which this call leaves alone. It comes before the status
    // test so that it also runs on failure.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        Throw(status);
    if (alpha)
        for (int y = 0; y < height; ++y)
            RgbaRowOnWhite(rgba.data() + size_t(y) * size_t(width) * 4, width,
                           image.scanLine(s.frame.y() + y) + qsizetype(s.frame.x()) * 3);
    return image;
}

} // namespace plateforme
