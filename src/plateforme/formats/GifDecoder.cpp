#include "plateforme/formats/Readers.h"

#include "plateforme/formats/CallbackSource.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/pixels/Graphics.h"

#include <algorithm>
#include <array>
#include <memory>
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

struct State {
    State(const ByteSource& bytes, bool alpha) : source(bytes), keepAlpha(alpha) {}
    ~State() {
        if (gif != nullptr) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }

    CallbackSource source;
    GifFileType* gif = nullptr;
    QSize size;
    QRect frame;
    bool interlaced = false;
    int transparent = NO_TRANSPARENT_COLOR;
    std::array<QRgb, 256> colours{};
    // Transparency kept, not put on white; given in RGBA when the picture has some.
    bool keepAlpha = false;
    bool alpha = false;
    bool decoded = false;
    // The data ended or broke before the last line.
    bool incomplete = false;
    // Another picture follows the first.
    bool animated = false;

    // Raises a read that failed, else tells giflib's refusal.
    [[noreturn]] void Throw(int error) const {
        source.RethrowFailure();
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
            throw EOutOfMemory();
        // giflib tells a read that got nothing: the file ends there.
        if (error == D_GIF_ERR_READ_FAILED && source.Position() >= source.Size())
            throw EInvalidGraphic(QStringLiteral("Image GIF incomplète"), true);
        Incorrect();
    }
};

// giflib's reader: never throws; a failed read is kept and told as no bytes.
int Read(GifFileType* gif, GifByteType* to, int count) {
    return int(std::max<qint64>(static_cast<State*>(gif->UserData)->source.Read(to, count), 0));
}

// A GIF file opened for decoding (see OpenGif): read at opening up to its first picture's
// descriptor (refused when it holds no picture or too many blocks before it).
class GifDecoder final : public PictureDecoder {
public:
    GifDecoder(const ByteSource& bytes, bool alpha);

    QSize Size() const override;
    bool HasAlpha() const override { return state_->alpha; }
    // Known once decoded: whether a picture follows the first.
    bool Animated() const override { return state_->animated; }
    // The picture and one row of indices; a reduction decodes it whole too.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    bool Incomplete() const override;

private:
    std::unique_ptr<State> state_;
};

// Passes over extension blocks up to the next record: whether it is a picture.
bool PictureFollows(State& s) {
    int blocks = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(s.gif, &type) == GIF_ERROR)
            return false;
        if (type != EXTENSION_RECORD_TYPE)
            return type == IMAGE_DESC_RECORD_TYPE;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(s.gif, &code, &block) == GIF_ERROR)
            return false;
        while (block != nullptr) {
            if (++blocks > kBlocksBeforePicture || DGifGetExtensionNext(s.gif, &block) == GIF_ERROR)
                return false;
        }
    }
}

GifDecoder::GifDecoder(const ByteSource& bytes, bool alpha)
    : state_(std::make_unique<State>(bytes, alpha)) {
    State& s = *state_;
    if (!IsGif(Head(s.source.Bytes())))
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
    const bool transparent = s.transparent >= 0 && s.transparent < 256;
    // The screen around the picture is transparent too, as browsers show it.
    s.alpha = s.keepAlpha && (transparent || s.frame != QRect(QPoint(0, 0), s.size));
    if (transparent)
        s.colours[size_t(s.transparent)] = s.alpha ? qRgba(0, 0, 0, 0) : qRgb(255, 255, 255);
}

QSize GifDecoder::Size() const {
    return state_->size;
}

qint64 GifDecoder::DecodingBytes(int, bool) const {
    const State& s = *state_;
    return PictureBytes(s.size.width(), s.size.height(), s.alpha ? 32 : 24) + s.frame.width();
}

QImage GifDecoder::Decode(int, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    QImage image = NewImage(s.size.width(), s.size.height(),
                            s.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    image.fill(s.alpha ? Qt::transparent : Qt::white);
    const int pixelBytes = s.alpha ? 4 : 3;
    std::vector<GifPixelType> line(size_t(s.frame.width()));
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = s.interlaced ? 4 : 1;
    int lines = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (int row = s.interlaced ? kStart[pass] : 0; row < s.frame.height();
             row += s.interlaced ? kStep[pass] : 1) {
            if (cancel != nullptr && (row & 63) == 0 && cancel->load(std::memory_order_relaxed))
                throw EAbandoned();
            if (DGifGetLine(s.gif, line.data(), s.frame.width()) == GIF_ERROR) {
                s.source.RethrowFailure();
                if (s.gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
                    throw EOutOfMemory();
                // Data cut short or broken: what was read is kept and told, unless it is
                // nothing.
                if (lines == 0)
                    throw ENoPixels(QStringLiteral("GIF"));
                s.incomplete = true;
                return image;
            }
            ++lines;
            uchar* out = image.scanLine(s.frame.y() + row) + qsizetype(s.frame.x()) * pixelBytes;
            ByPixelSize(pixelBytes * 8, [&](auto bytes) {
                for (const GifPixelType index : line) {
                    const QRgb c = s.colours[index];
                    out[0] = uchar(qRed(c));
                    out[1] = uchar(qGreen(c));
                    out[2] = uchar(qBlue(c));
                    if constexpr (bytes() == 4)
                        out[3] = uchar(qAlpha(c));
                    out += bytes();
                }
            });
        }
    // What follows the first picture costs it nothing, were it unreadable.
    s.animated = PictureFollows(s);
    return image;
}

bool GifDecoder::Incomplete() const {
    return state_->incomplete;
}

} // namespace

bool IsGif(QByteArrayView head) {
    return head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

std::unique_ptr<PictureDecoder> OpenGif(const ByteSource& bytes, const DecodeOptions& options) {
    return std::make_unique<GifDecoder>(bytes, options.alpha);
}

} // namespace plateforme
