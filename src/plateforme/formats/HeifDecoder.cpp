#include "plateforme/formats/Readers.h"

#include "plateforme/formats/CallbackSource.h"
#include "plateforme/formats/Exif.h"
#include "plateforme/formats/HeifLayout.h"
#include "plateforme/formats/HeifLibrary.h"
#include "plateforme/formats/HevcGrid.h"
#include "plateforme/formats/Xmp.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/Memory.h"
#include "plateforme/io/Threads.h"
#include "plateforme/pixels/Alpha.h"
#include "plateforme/pixels/ColourProfile.h"
#include "plateforme/pixels/Graphics.h"
#include "plateforme/pixels/OnWhite.h"
#include "plateforme/pixels/Orientation.h"
#include "plateforme/pixels/Resample.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include <QtEndian>

namespace plateforme {

namespace {

// Rows a thread copies at a time out of libheif's picture.
constexpr int kCopyRows = 64;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image HEIF incorrecte"));
}

void Check(const heif_error& error) {
    if (error.code == heif_error_Ok)
        return;
    if (error.code == heif_error_Memory_allocation_error)
        throw EOutOfMemory();
    if (error.subcode == heif_suberror_End_of_data)
        throw EInvalidGraphic(QStringLiteral("Image HEIF incomplète"), true);
    Incorrect();
}

struct State {
    State(const ByteSource& bytes, bool alpha) : source(bytes), keepAlpha(alpha) {}
    ~State() {
        if (handle != nullptr)
            Libheif().heif_image_handle_release(handle);
        if (context != nullptr)
            Libheif().heif_context_free(context);
    }

    // libheif reads through it for as long as the context lives.
    CallbackSource source;
    heif_context* context = nullptr;
    heif_image_handle* handle = nullptr;
    int width = 0;
    int height = 0;
    HeifLayout layout;
    bool alpha = false;
    // Transparency kept, not put on white.
    bool keepAlpha = false;
    int depthBytes = 1;
    QByteArray profile;
    bool decoded = false;
    // Tiles of a grid decoded at once, each on a thread of its own.
    int threads = 1;
};

// libheif's reader over our source: the boxes are read as libheif parses them, the coded data
// only when it decodes.
CallbackSource& Of(void* user) {
    return static_cast<State*>(user)->source;
}

const heif_reader kReader = {
    1,
    [](void* user) -> int64_t { return Of(user).Position(); },
    [](void* data, size_t size, void* user) -> int {
        return Of(user).Read(data, qint64(size)) == qint64(size) ? 0 : -1;
    },
    [](int64_t position, void* user) -> int {
        if (position < 0 || position > Of(user).Size())
            return -1;
        Of(user).Seek(position);
        return 0;
    },
    [](int64_t size, void* user) -> heif_reader_grow_status {
        return size <= Of(user).Size() ? heif_reader_grow_status_size_reached
                                       : heif_reader_grow_status_size_beyond_eof;
    },
};

// A HEIF file opened for decoding (see OpenHeif): its boxes and its primary picture's
// description read at opening.
class HeifDecoder final : public PictureDecoder {
public:
    HeifDecoder(const ByteSource& bytes, int threads, bool alpha);

    QSize Size() const override;
    bool HasAlpha() const override { return state_->alpha && state_->keepAlpha; }
    QByteArray IccProfile() const override;
    // The primary picture's first EXIF item, read when asked.
    QByteArray Exif() const override;
    QByteArray Xmp() const override;
    // The coded data, the picture, libheif's decoded planes and its RGB copy, the codec's own
    // frame.
    qint64 DecodingBytes(int scaleDenominator, bool whole) const override;
    // Always at full size.
    QImage Decode(int scaleDenominator, const std::atomic<bool>* cancel) override;
    // A grid of tiles shown as decoded, on no more threads than a row has tiles, is filtered
    // a row of tiles at a time; otherwise decoded whole, then filtered.
    QImage DecodeFiltered(int scaleDenominator, QSize target, int threads,
                          const std::atomic<bool>* cancel) override;

private:
    // The tiles' route: a grid that needs no turn gives its size.
    bool ByTiles(QSize* stored) const;
    QImage DecodeByLibheif();

    std::unique_ptr<State> state_;
};

HeifDecoder::HeifDecoder(const ByteSource& bytes, int threads, bool alpha)
    : state_(std::make_unique<State>(bytes, alpha)) {
    State& s = *state_;
    s.threads = std::max(threads, 1);
    const QByteArrayView head = Head(s.source.Bytes());
    if (!IsHeic(head) && !IsAvif(head))
        Incorrect();
    // libheif reads every item's data as it opens a file, and holds the coded data while it
    // decodes: a file larger than a load may hold is refused before libheif reads any of it.
    if (s.source.Size() > kMemoryBudget)
        throw EFileTooLarge(s.source.Size(), kMemoryBudget);
    // What libheif will decode, checked against what the boxes say before libheif reads them.
    s.layout = ReadHeifLayout(s.source.Bytes());
    s.context = Libheif().heif_context_alloc();
    if (s.context == nullptr)
        throw EOutOfMemory();
    // Our own pixel bound judges the size, from the handle, before anything is decoded.
    Libheif().heif_context_set_maximum_image_size_limit(
        s.context, int(std::min<qint64>(PixelLimit(), INT_MAX)));
    Libheif().heif_context_set_max_decoding_threads(s.context, s.threads);
    const heif_error read =
        Libheif().heif_context_read_from_reader(s.context, &kReader, &s, nullptr);
    s.source.RethrowFailure();
    Check(read);
    Check(Libheif().heif_context_get_primary_image_handle(s.context, &s.handle));
    s.width = Libheif().heif_image_handle_get_width(s.handle);
    s.height = Libheif().heif_image_handle_get_height(s.handle);
    if (s.width <= 0 || s.height <= 0)
        Incorrect();
    s.alpha = Libheif().heif_image_handle_has_alpha_channel(s.handle) != 0;
    s.depthBytes = Libheif().heif_image_handle_get_luma_bits_per_pixel(s.handle) > 8 ? 2 : 1;
    const heif_color_profile_type type =
        Libheif().heif_image_handle_get_color_profile_type(s.handle);
    const size_t length = Libheif().heif_image_handle_get_raw_color_profile_size(s.handle);
    // A profile longer than any conversion reads is not copied (the picture is read as sRGB).
    if ((type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) &&
        length <= size_t(kLongestProfile)) {
        QByteArray profile(qsizetype(length), Qt::Uninitialized);
        if (!profile.isEmpty() &&
            Libheif().heif_image_handle_get_raw_color_profile(s.handle, profile.data()).code ==
                heif_error_Ok)
            s.profile = profile;
    }
}

QSize HeifDecoder::Size() const {
    return QSize(state_->width, state_->height);
}

QByteArray HeifDecoder::IccProfile() const {
    return state_->profile;
}

QByteArray HeifDecoder::Exif() const {
    heif_item_id id = 0;
    if (Libheif().heif_image_handle_get_list_of_metadata_block_IDs(state_->handle, "Exif", &id, 1) <
        1)
        return {};
    const size_t size = Libheif().heif_image_handle_get_metadata_size(state_->handle, id);
    // Four bytes of offset to the TIFF structure come first.
    if (size <= 4 || size > size_t(kMaxExifBytes) + 4)
        return UnreadExif();
    QByteArray item(qsizetype(size), Qt::Uninitialized);
    if (Libheif().heif_image_handle_get_metadata(state_->handle, id, item.data()).code !=
        heif_error_Ok)
        return UnreadExif();
    const quint32 offset = qFromBigEndian<quint32>(item.constData());
    if (offset > size - 4)
        return UnreadExif();
    return TiffStructure(item.sliced(4 + qsizetype(offset)));
}

QByteArray HeifDecoder::Xmp() const {
    // An XMP packet is the "mime" item of that type; a file may hold other mime items.
    constexpr int kItemsLooked = 16;
    heif_item_id ids[kItemsLooked] = {};
    const int count = Libheif().heif_image_handle_get_list_of_metadata_block_IDs(
        state_->handle, "mime", ids, kItemsLooked);
    for (int i = 0; i < count; ++i) {
        const char* type =
            Libheif().heif_image_handle_get_metadata_content_type(state_->handle, ids[i]);
        if (type == nullptr || std::strcmp(type, "application/rdf+xml") != 0)
            continue;
        const size_t size = Libheif().heif_image_handle_get_metadata_size(state_->handle, ids[i]);
        if (size == 0 || size > size_t(kMaxXmpBytes))
            return UnreadXmp();
        QByteArray item(qsizetype(size), Qt::Uninitialized);
        if (Libheif().heif_image_handle_get_metadata(state_->handle, ids[i], item.data()).code !=
            heif_error_Ok)
            return UnreadXmp();
        return item;
    }
    return {};
}

qint64 HeifDecoder::DecodingBytes(int, bool) const {
    const State& s = *state_;
    const qint64 shown = qint64(s.width) * s.height;
    // Decoded at the ispe box's size, before any crop or turn.
    const qint64 decoded =
        std::max({shown, qint64(s.layout.primary.width()) * s.layout.primary.height(),
                  qint64(s.layout.coded.width()) * s.layout.coded.height()});
    // Per pixel: the decoded planes at worst unsubsampled and the alpha plane, which a crop,
    // turn or mirror copies once more; the codec's own frame, the whole picture's where it is
    // coded whole (a grid's tiles have theirs, below).
    const qint64 planeBytes = (3 + (s.alpha ? 1 : 0)) * s.depthBytes;
    const qint64 frameBytes = 3 * s.depthBytes;
    const qint64 planes = decoded * planeBytes * (s.layout.transformed ? 2 : 1) +
                          (s.layout.largestPiece == 0 ? decoded * frameBytes : 0);
    // Tiles and layers are decoded on the decoding threads at once, each with its planes, its
    // codec's frame and its copy in the picture's colours.
    const qint64 pieces =
        s.layout.largestPiece * s.threads * (planeBytes + frameBytes + 3 * s.depthBytes);
    // libheif holds the coded data while it decodes, and gives the picture in planes of RGB.
    return s.source.Size() + PictureBytes(s.width, s.height, HasAlpha() ? 32 : 24) + planes +
           pieces + shown * (s.alpha ? 4 : 3);
}

QImage HeifDecoder::Decode(int, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.decoded)
        Incorrect();
    s.decoded = true;
    // A phone's grid of tiles: libheif would convert each tile one pixel at a time into planes
    // of its own, paste them into planes of the whole picture, which we would then interleave.
    // Turned and mirrored after, as libheif does (a copy each).
    QSize stored;
    if (ByTiles(&stored))
        if (std::optional<QImage> image =
                DecodeHevcGrid(*s.layout.grid, s.source.Bytes(), stored, s.threads, cancel)) {
            for (const int turn : s.layout.grid->turns)
                *image = Orient(*image, turn, s.threads);
            return *std::move(image);
        }
    return DecodeByLibheif();
}

bool HeifDecoder::ByTiles(QSize* stored) const {
    const State& s = *state_;
    if (!s.layout.grid || s.alpha)
        return false;
    bool across = false;
    for (const int turn : s.layout.grid->turns)
        across ^= turn >= 5;
    *stored = s.layout.primary;
    return (across ? stored->transposed() : *stored) == Size();
}

QImage HeifDecoder::DecodeFiltered(int scaleDenominator, QSize target, int threads,
                                   const std::atomic<bool>* cancel) {
    State& s = *state_;
    QSize stored;
    if (s.decoded || !ByTiles(&stored) || !s.layout.grid->turns.empty() ||
        s.threads > s.layout.grid->columns)
        return PictureDecoder::DecodeFiltered(scaleDenominator, target, threads, cancel);
    s.decoded = true;
    {
        StreamedResample filter(stored, target, threads);
        const qsizetype line = qsizetype(stored.width()) * 3;
        if (DecodeHevcGridRows(*s.layout.grid, s.source.Bytes(), stored, s.threads,
                               [&filter, line](int y, const uchar* row) {
                                   std::memcpy(filter.Row(y), row, size_t(line));
                                   filter.Done(y);
                               }))
            return filter.Finish();
    }
    return ResampleLanczos3(DecodeByLibheif(), target, threads);
}

QImage HeifDecoder::DecodeByLibheif() {
    State& s = *state_;
    heif_decoding_options* options = Libheif().heif_decoding_options_alloc();
    if (options == nullptr)
        throw EOutOfMemory();
    options->convert_hdr_to_8bit = 1;
    // Planar: a grid's tiles are pasted into planes, which libheif would then interleave on one
    // thread; the copy below interleaves them in stripes instead.
    heif_image* decoded = nullptr;
    const heif_error error = Libheif().heif_decode_image(s.handle, &decoded, heif_colorspace_RGB,
                                                         heif_chroma_444, options);
    Libheif().heif_decoding_options_free(options);
    s.source.RethrowFailure();
    Check(error);
    const std::unique_ptr<heif_image, void (*)(heif_image*)> held(
        decoded, [](heif_image* i) { Libheif().heif_image_release(i); });
    const heif_channel channels[] = {heif_channel_R, heif_channel_G, heif_channel_B,
                                     heif_channel_Alpha};
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    const int count = s.alpha ? 4 : 3;
    // The picture is of the size told at opening, whatever the decoding gives.
    int width = s.width, height = s.height;
    for (int c = 0; c < count; ++c) {
        planes[c] = Libheif().heif_image_get_plane_readonly(decoded, channels[c], &strides[c]);
        if (planes[c] == nullptr ||
            Libheif().heif_image_get_bits_per_pixel(decoded, channels[c]) != 8)
            Incorrect();
        width = std::min(width, Libheif().heif_image_get_width(decoded, channels[c]));
        height = std::min(height, Libheif().heif_image_get_height(decoded, channels[c]));
    }
    const bool keep = HasAlpha();
    QImage image =
        NewImage(s.width, s.height, keep ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (width < s.width || height < s.height)
        image.fill(Qt::white);
    // A picture may say its colours are stored multiplied by their alpha.
    const bool premultiplied = s.alpha && Libheif().heif_image_is_premultiplied_alpha(decoded) != 0;
    // In stripes on the decoding threads: the fresh picture's memory is faulted in on all of them.
    uchar* const bits = image.bits();
    const qsizetype line = image.bytesPerLine();
    ForRanges(height, kCopyRows, s.threads, [&](int from, int to) {
        // A row with alpha is interleaved here first, then made straight or laid on white.
        std::vector<uchar> rgba(s.alpha && !(keep && !premultiplied) ? size_t(width) * 4 : 0);
        for (int y = from; y < to; ++y) {
            const uint8_t* r = planes[0] + qsizetype(y) * strides[0];
            const uint8_t* g = planes[1] + qsizetype(y) * strides[1];
            const uint8_t* b = planes[2] + qsizetype(y) * strides[2];
            uchar* out = bits + y * line;
            if (!s.alpha) {
                for (int x = 0; x < width; ++x, out += 3) {
                    out[0] = r[x];
                    out[1] = g[x];
                    out[2] = b[x];
                }
                continue;
            }
            const uint8_t* a = planes[3] + qsizetype(y) * strides[3];
            uchar* to4 = rgba.empty() ? out : rgba.data();
            for (int x = 0; x < width; ++x) {
                to4[4 * x] = r[x];
                to4[4 * x + 1] = g[x];
                to4[4 * x + 2] = b[x];
                to4[4 * x + 3] = a[x];
            }
            if (rgba.empty())
                continue;
            if (keep)
                UnpremultiplyRow(to4, width, out);
            else if (premultiplied)
                PremultipliedRgbaRowOnWhite(to4, width, out);
            else
                RgbaRowOnWhite(to4, width, out);
        }
    });
    return image;
}

} // namespace

namespace {

// An ISO base media file whose file-type box names one of `brands`, as its major brand or among
// the compatible ones.
bool HasBrand(QByteArrayView head, std::initializer_list<const char*> brands) {
    if (head.size() < 16 || head.sliced(4, 4) != "ftyp")
        return false;
    const quint32 box = qFromBigEndian<quint32>(head.data());
    const qsizetype end = std::min<qsizetype>(head.size(), box);
    // The major brand, then (past the minor version) the compatible ones.
    for (qsizetype at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)
        for (const char* brand : brands)
            if (head.sliced(at, 4) == brand)
                return true;
    return false;
}

} // namespace

bool IsAvif(QByteArrayView head) {
    return HasBrand(head, {"avif", "avis"});
}

bool IsHeic(QByteArrayView head) {
    // HEVC pictures and sequences, and the generic image brands libheif reads; an AVIF file
    // names the generic ones too ("mif1", "miaf"), and is AVIF.
    return HasBrand(head, {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"}) &&
           !IsAvif(head);
}

std::unique_ptr<PictureDecoder> OpenHeif(const ByteSource& bytes, const DecodeOptions& options) {
    return std::make_unique<HeifDecoder>(bytes, options.threads, options.alpha);
}

} // namespace plateforme
