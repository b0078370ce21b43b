#include "GifReader.h"

#include "Errors.h"
#include "Graphics.h"
#include "Memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include <gif_lib.h>

namespace plateforme {

namespace {

// Extension blocks read before the first picture: real files have a handful; a crafted one could
// make us read millions of empty ones.
constexpr int kBlocksBeforePicture = 10000;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image GIF incorrecte"));
}

} // namespace

struct GifDecoder::State {
    explicit State(const ByteSource& source) : bytes(source.Again()) {}
    ~State() {
        if (gif != nullptr) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }

    ByteSource bytes;
    qint64 offset = 0;
    std::exception_ptr failure;
    GifFileType* gif = nullptr;
    QSize size;
    QRect frame;
    bool interlaced = false;
    int transparent = NO_TRANSPARENT_COLOR;
    std::array<QRgb, 256> colours{};
    bool decoded = false;

    // Raises a read that failed, else tells giflib's refusal.
    [[noreturn]] void Throw(int error) const {
        if (failure)
            std::rethrow_exception(failure);
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
            throw EOutOfMemory();
        Incorrect();
    }
};

namespace {

using State = GifDecoder::State;

// giflib's reader: never throws; a failed read is kept and told as no bytes.
int Read(GifFileType* gif, GifByteType* to, int count) {
    auto* s = static_cast<State*>(gif->UserData);
    const qint64 n = std::min<qint64>(count, s->bytes.Size() - s->offset);
    if (n <= 0 || s->failure)
        return 0;
    try {
        std::memcpy(to, s->bytes.At(s->offset, n), size_t(n));
    } catch (...) {
        s->failure = std::current_exception();
        return 0;
    }
    s->offset += n;
    return int(n);
}

} // namespace

GifDecoder::GifDecoder(const ByteSource& bytes) : state_(std::make_unique<State>(bytes)) {
    State& s = *state_;
    if (s.bytes.Size() < 6 || (std::memcmp(s.bytes.At(0, 6), "GIF87a", 6) != 0 &&
                               std::memcmp(s.bytes.At(0, 6), "GIF89a", 6) != 0))
        Incorrect();
    int error = 0;
    s.gif = DGifOpen(&s, Read, &error);
    if (s.gif == nullptr)
        s.Throw(error);
    GifFileType* gif = s.gif;

    int blocks = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            s.Throw(gif->Error);
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            Incorrect(); // the end, with no picture
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            s.Throw(gif->Error);
        // The last graphic control before the picture is the picture's.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                s.transparent = control.TransparentColor;
        }
        while (block != nullptr) {
            if (++blocks > kBlocksBeforePicture)
                Incorrect();
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                s.Throw(gif->Error);
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        s.Throw(gif->Error);
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0)
        Incorrect();
    s.frame = QRect(d.Left, d.Top, d.Width, d.Height);
    s.interlaced = d.Interlace;
    // A picture past the screen grows it, as browsers show it.
    s.size =
        QSize(std::max(gif->SWidth, d.Left + d.Width), std::max(gif->SHeight, d.Top + d.Height));

    // A file without colours is shown in grey levels; indices past the map are black.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    s.colours.fill(qRgb(0, 0, 0));
    for (int i = 0; i < 256; ++i)
        if (map == nullptr)
            s.colours[size_t(i)] = qRgb(i, i, i);
        else if (i < map->ColorCount)
            s.colours[size_t(i)] =
                qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    if (s.transparent >= 0 && s.transparent < 256)
        s.colours[size_t(s.transparent)] = qRgb(255, 255, 255);
}

GifDecoder::~GifDecoder() = default;

QSize GifDecoder::Size() const {
    return state_->size;
}

qint64 GifDecoder::DecodingBytes(int, bool) const {
    const State& s = *state_;
    return PictureBytes(s.size.width(), s.size.height(), 24) + s.frame.width();
}

QImage GifDecoder::Decode(int, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    QImage image = NewImage(s.size.width(), s.size.height(), QImage::Format_RGB888);
    image.fill(Qt::white);
    std::vector<GifPixelType> line(size_t(s.frame.width()));
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = s.interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int row = s.interlaced ? kStart[pass] : 0; row < s.frame.height();
             row += s.interlaced ? kStep[pass] : 1) {
            if (cancel != nullptr && (row & 63) == 0 && cancel->load(std::memory_order_relaxed))
                throw EAbandoned();
            if (DGifGetLine(s.gif, line.data(), s.frame.width()) == GIF_ERROR) {
                if (s.failure)
                    std::rethrow_exception(s.failure);
                if (s.gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
                    throw EOutOfMemory();
                // Data cut short or broken: what was read is kept.
                return image;
            }
            uchar* out = image.scanLine(s.frame.y() + row) + qsizetype(s.frame.x()) * 3;
            for (const GifPixelType index : line) {
                const QRgb c = s.colours[index];
                out[0] = uchar(qRed(c));
                out[1] = uchar(qGreen(c));
                out[2] = uchar(qBlue(c));
                out += 3;
            }
        }
    return image;
}

} // namespace plateforme
