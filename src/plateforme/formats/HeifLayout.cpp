#include "plateforme/formats/HeifLayout.h"

#include "plateforme/io/Errors.h"
#include "plateforme/io/FourCc.h"
#include "plateforme/io/Memory.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace plateforme {

namespace {

// The meta box is read whole: real ones take a few kilobytes (a grid of a few hundred tiles
// some tens), and libheif reads it whole too.
constexpr qint64 kLongestMeta = 16 << 20;
// Top-level boxes passed over before the meta box, boxes within it, and items: libheif's own
// bounds are 20 000 children a box and 20 000 items.
constexpr int kMostTopBoxes = 1000;
constexpr int kMostBoxes = 100000;
constexpr int kMostItems = 20000;
// Pictures a derived one is made of: a grid has at most 256 × 256 tiles.
constexpr size_t kMostPieces = 256 * 256;
// NAL units or OBUs of an item looked through for its parameters: a picture has a handful.
constexpr int kMostUnits = 1000;
// The bytes of a parameter set or sequence header read: they take a few dozen.
constexpr qint64 kLongestParameters = 1024;
// HEVC codes a picture in whole blocks of up to 64 pixels a side, and crops the rest.
constexpr qint64 kLargestCrop = 64;

[[noreturn]] void Incorrect() {
    throw EInvalidGraphic(QStringLiteral("Image HEIF incorrecte"));
}

// Big-endian values from a span of bytes; a read past its end gives zeros and breaks it.
class Reader {
public:
    Reader(const uchar* data, qint64 size) : data_(data), size_(std::max<qint64>(size, 0)) {}

    quint64 Read(int bytes) {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | (at_ + i < size_ ? data_[at_ + i] : 0);
        Skip(bytes);
        return v;
    }
    void Skip(qint64 bytes) {
        if (bytes < 0 || bytes > size_ - at_) {
            broken_ = true;
            at_ = size_;
        } else {
            at_ += bytes;
        }
    }
    qint64 Left() const { return size_ - at_; }
    const uchar* Here() const { return data_ + at_; }
    bool Broken() const { return broken_; }

private:
    const uchar* data_;
    qint64 size_;
    qint64 at_ = 0;
    bool broken_ = false;
};

// Bits, most significant first, of a parameter set (HEVC's emulation prevention bytes removed)
// or a sequence header.
class Bits {
public:
    explicit Bits(std::vector<uchar> bytes) : bytes_(std::move(bytes)) {}

    quint64 Read(int count) {
        quint64 v = 0;
        for (int i = 0; i < count; ++i, ++at_) {
            const qint64 byte = at_ >> 3;
            if (byte >= qint64(bytes_.size())) {
                broken_ = true;
                return 0;
            }
            v = v << 1 | ((bytes_[size_t(byte)] >> (7 - (at_ & 7))) & 1);
        }
        return v;
    }
    // Exp-Golomb, as HEVC codes most of its values.
    quint64 Golomb() {
        int zeros = 0;
        while (Read(1) == 0 && !broken_)
            if (++zeros > 32) {
                broken_ = true;
                return 0;
            }
        return (quint64(1) << zeros) - 1 + Read(zeros);
    }
    // AV1's variable-length unsigned value.
    quint64 Uvlc() {
        int zeros = 0;
        while (Read(1) == 0 && !broken_)
            if (++zeros >= 32)
                return 0xFFFFFFFF;
        return (quint64(1) << zeros) - 1 + Read(zeros);
    }
    bool Broken() const { return broken_; }

private:
    std::vector<uchar> bytes_;
    qint64 at_ = 0;
    bool broken_ = false;
};

struct Box {
    quint32 type;
    const uchar* body;
    qint64 size;
};

// The boxes of a container's body, each within it.
std::vector<Box> Children(const uchar* data, qint64 size, int* budget) {
    std::vector<Box> boxes;
    Reader r(data, size);
    while (r.Left() > 0) {
        if (--*budget < 0)
            Incorrect();
        const qint64 start = size - r.Left();
        quint64 length = r.Read(4);
        const quint32 type = quint32(r.Read(4));
        if (length == 1)
            length = r.Read(8);
        else if (length == 0)
            length = quint64(size - start);
        const qint64 header = size - r.Left() - start;
        if (r.Broken() || length < quint64(header) || length > quint64(size - start))
            Incorrect();
        boxes.push_back({type, r.Here(), qint64(length) - header});
        r.Skip(qint64(length) - header);
    }
    return boxes;
}

struct Extent {
    quint64 offset;
    quint64 length;
};

struct Item {
    quint32 type = 0;
    int method = 0;
    std::vector<Extent> extents;
    std::vector<int> properties;
    std::vector<quint32> pieces; // dimg: the pictures it is made of
};

// A coded picture's size as its codec's parameters give it, before the codec's own crop (AV1:
// its largest frame): what the decoder allocates.
struct Coded {
    qint64 width, height;
};

class Walk {
public:
    Walk(const ByteSource& file, const std::vector<uchar>& meta) : file_(file.Again()) {
        int budget = kMostBoxes;
        Reader full(meta.data(), qint64(meta.size()));
        full.Skip(4);
        for (const Box& box : Children(full.Here(), full.Left(), &budget)) {
            switch (box.type) {
            case FourCc("pitm"): {
                Reader r(box.body, box.size);
                const int version = int(r.Read(1));
                r.Skip(3);
                primary_ = quint32(r.Read(version == 0 ? 2 : 4));
                if (r.Broken())
                    Incorrect();
                break;
            }
            case FourCc("iinf"):
                Entries(box, &budget);
                break;
            case FourCc("iloc"):
                Locations(box);
                break;
            case FourCc("iprp"):
                Properties(box, &budget);
                break;
            case FourCc("iref"):
                References(box, &budget);
                break;
            case FourCc("idat"):
                idat_ = box.body;
                idatSize_ = box.size;
                break;
            default:
                break;
            }
        }
    }

    HeifLayout Layout() {
        HeifLayout layout;
        const Item& primary = ItemOf(primary_);
        layout.primary = Size(primary);
        // The pixel bound first, from the box alone.
        CheckPictureSize(layout.primary.width(), layout.primary.height());
        for (const int index : primary.properties) {
            const quint32 type = PropertyOf(index).type;
            layout.transformed |=
                type == FourCc("irot") || type == FourCc("imir") || type == FourCc("clap");
        }
        layout.largestPiece = Picture(primary_);
        // The primary picture's alpha, an auxiliary picture libheif decodes with it.
        for (const auto& [from, to] : auxiliaries_)
            if (to == primary_ && IsAlpha(ItemOf(from)))
                layout.largestPiece = std::max(layout.largestPiece, Picture(from));
        layout.coded = coded_;
        if (primary.type == FourCc("grid") && Property(primary, FourCc("clap")) == nullptr)
            layout.grid = Grid(primary, layout.primary);
        if (layout.grid)
            layout.grid->turns = Turns(primary);
        return layout;
    }

private:
    const Item& ItemOf(quint32 id) const {
        const auto found = items_.find(id);
        if (found == items_.end())
            Incorrect();
        return found->second;
    }
    const Box& PropertyOf(int index) const {
        if (index < 1 || index > int(properties_.size()))
            Incorrect();
        return properties_[size_t(index - 1)];
    }
    // The item's property of that type, if it has one.
    const Box* Property(const Item& item, quint32 type) const {
        for (const int index : item.properties)
            if (PropertyOf(index).type == type)
                return &PropertyOf(index);
        return nullptr;
    }
    // Whether an auxiliary picture is an alpha plane, by its auxC box's type.
    bool IsAlpha(const Item& item) const {
        const Box* auxC = Property(item, FourCc("auxC"));
        if (auxC == nullptr || auxC->size < 4)
            return false;
        const QByteArray type(
            reinterpret_cast<const char*>(auxC->body) + 4,
            qsizetype(std::find(auxC->body + 4, auxC->body + auxC->size, 0) - (auxC->body + 4)));
        return type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:avc:2015:auxid:1" ||
               type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
    }

    // The ispe box's size, which every picture must have.
    QSize Size(const Item& item) const {
        const Box* ispe = Property(item, FourCc("ispe"));
        if (ispe == nullptr)
            Incorrect();
        Reader r(ispe->body, ispe->size);
        r.Skip(4);
        const quint64 width = r.Read(4), height = r.Read(4);
        if (r.Broken() || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            Incorrect();
        return QSize(int(width), int(height));
    }

    // Checks a picture decoded for the primary one, and those it is made of; the pixels of the
    // largest of them that is decoded on the way, besides the primary picture itself.
    qint64 Picture(quint32 id, int depth = 0) {
        const Item& item = ItemOf(id);
        const QSize size = Size(item);
        if (item.type == FourCc("hvc1") || item.type == FourCc("av01")) {
            // A tile may be referred to many times: it is checked once.
            auto checked = checked_.find(id);
            if (checked == checked_.end())
                checked = checked_.emplace(id, CheckCoded(item, size)).first;
            const QSize coded = checked->second;
            if (depth == 0)
                coded_ = coded_.expandedTo(coded);
            return depth == 0 ? 0 : qint64(coded.width()) * coded.height();
        }
        // Derived pictures (grid, overlay, identity) are made of coded ones, one level deep as
        // libheif decodes them.
        if (depth > 0 || item.pieces.empty() || item.pieces.size() > kMostPieces)
            Incorrect();
        qint64 largest = 0;
        for (const quint32 piece : item.pieces)
            largest = std::max(largest, Picture(piece, depth + 1));
        if (item.type == FourCc("grid"))
            CheckGrid(item, size);
        else if (item.type == FourCc("iovl"))
            CheckOverlay(item, size);
        else if (item.type != FourCc("iden") || item.pieces.size() != 1)
            Incorrect();
        return largest;
    }

    void CheckGrid(const Item& grid, QSize size) {
        std::vector<uchar> data = ItemBytes(grid, 0, 12);
        Reader r(data.data(), qint64(data.size()));
        r.Skip(1);
        const int field = r.Read(1) & 1 ? 4 : 2;
        const qint64 rows = qint64(r.Read(1)) + 1, columns = qint64(r.Read(1)) + 1;
        const quint64 width = r.Read(field), height = r.Read(field);
        if (r.Broken() || width != quint64(size.width()) || height != quint64(size.height()) ||
            qint64(grid.pieces.size()) != rows * columns)
            Incorrect();
        // Tiles of one size, covering the picture, the last row and column at most cropped.
        const QSize tile = Size(ItemOf(grid.pieces[0]));
        for (const quint32 piece : grid.pieces)
            if (Size(ItemOf(piece)) != tile)
                Incorrect();
        if (tile.width() * columns < size.width() || tile.width() * (columns - 1) >= size.width() ||
            tile.height() * rows < size.height() || tile.height() * (rows - 1) >= size.height())
            Incorrect();
    }

    // The item's turns and mirrors as EXIF orientations, in the order libheif applies them.
    std::vector<int> Turns(const Item& item) const {
        std::vector<int> turns;
        for (const int index : item.properties) {
            const Box& box = PropertyOf(index);
            // irot: quarter turns counter-clockwise; imir: the axis, 1 mirroring left and right.
            if (box.type == FourCc("irot") && box.size >= 1 && (box.body[0] & 3) != 0)
                turns.push_back(std::array{8, 3, 6}[(box.body[0] & 3) - 1]);
            else if (box.type == FourCc("imir") && box.size >= 1)
                turns.push_back(box.body[0] & 1 ? 2 : 4);
        }
        return turns;
    }

    // The grid's tiles as their decoder takes them, when every one is an 8-bit 4:2:0 HEVC
    // picture in the file whose units have 4-byte lengths (libheif assumes them). A grid already
    // checked.
    std::optional<HevcGrid> Grid(const Item& grid, QSize size) {
        HevcGrid out;
        out.tile = Size(ItemOf(grid.pieces[0]));
        out.columns = int((size.width() + out.tile.width() - 1) / out.tile.width());
        out.rows = int((size.height() + out.tile.height() - 1) / out.tile.height());
        std::map<quint32, int> pictures;
        std::map<const Box*, int> configurations;
        for (const quint32 piece : grid.pieces) {
            if (const auto known = pictures.find(piece); known != pictures.end()) {
                out.tiles.push_back(known->second);
                continue;
            }
            const Item& item = ItemOf(piece);
            const Box* config = Property(item, FourCc("hvcC"));
            if (item.type != FourCc("hvc1") || item.method != 0 || config == nullptr ||
                config->size < 23 || (config->body[16] & 3) != 1 || (config->body[17] & 7) != 0 ||
                (config->body[18] & 7) != 0 || (config->body[21] & 3) != 3 ||
                Property(item, FourCc("irot")) != nullptr ||
                Property(item, FourCc("imir")) != nullptr ||
                Property(item, FourCc("clap")) != nullptr)
                return std::nullopt;
            HevcTile tile;
            if (const auto known = configurations.find(config); known != configurations.end()) {
                tile.configuration = known->second;
            } else {
                std::vector<uchar> parameters;
                ForEachParameterUnit(*config, [&parameters](const uchar* unit, qint64 length) {
                    for (int shift = 24; shift >= 0; shift -= 8)
                        parameters.push_back(uchar(length >> shift));
                    parameters.insert(parameters.end(), unit, unit + length);
                });
                tile.configuration = int(out.configurations.size());
                configurations.emplace(config, tile.configuration);
                out.configurations.push_back(std::move(parameters));
            }
            for (const Extent& e : item.extents) {
                if (e.offset > quint64(file_.Size()) || e.length > quint64(file_.Size()) - e.offset)
                    return std::nullopt;
                tile.extents.emplace_back(qint64(e.offset), qint64(e.length));
            }
            for (const int index : item.properties) {
                const Box& colr = PropertyOf(index);
                if (colr.type != FourCc("colr") || colr.size < 11 ||
                    Reader(colr.body, 4).Read(4) != FourCc("nclx"))
                    continue;
                Reader c(colr.body + 4, colr.size - 4);
                c.Skip(4);
                tile.nclx = true;
                tile.matrix = int(c.Read(2));
                tile.fullRange = (c.Read(1) & 0x80) != 0;
            }
            pictures.emplace(piece, int(out.pictures.size()));
            out.tiles.push_back(int(out.pictures.size()));
            out.pictures.push_back(std::move(tile));
        }
        if (qint64(out.tiles.size()) != qint64(out.columns) * out.rows)
            return std::nullopt;
        return out;
    }

    void CheckOverlay(const Item& overlay, QSize size) {
        std::vector<uchar> data = ItemBytes(overlay, 0, 18);
        Reader r(data.data(), qint64(data.size()));
        r.Skip(1);
        const int field = r.Read(1) & 1 ? 4 : 2;
        r.Skip(8);
        const quint64 width = r.Read(field), height = r.Read(field);
        if (r.Broken() || width != quint64(size.width()) || height != quint64(size.height()))
            Incorrect();
    }

    // The coded picture's size, from every parameter set of its configuration box and of its
    // data, must be its ispe box's to within a coding block (HEVC codes whole blocks and crops
    // the rest; writers pad odd sides): its ispe box's, or the transposed size where the item
    // is turned a quarter (libheif up to 1.17 writes the turned size). Returns the largest.
    QSize CheckCoded(const Item& item, QSize size) {
        const bool hevc = item.type == FourCc("hvc1");
        const Box* config = Property(item, hevc ? FourCc("hvcC") : FourCc("av1C"));
        if (config == nullptr)
            Incorrect();
        std::vector<Coded> sizes;
        if (hevc) {
            HevcConfiguration(*config, &sizes);
        } else {
            Reader r(config->body, config->size);
            r.Skip(4);
            std::vector<uchar> obus(r.Here(), r.Here() + r.Left());
            Units(obus, false, &sizes);
        }
        // The item's own units, hopped through by their lengths.
        const quint64 total = ItemLength(item);
        quint64 at = 0;
        for (int u = 0; at < total; ++u) {
            if (u == kMostUnits)
                Incorrect();
            // A unit's start: HEVC's 4-byte length (as libheif hands units to the decoder) and
            // header, or an OBU's header and length, then as much of the unit as parameters
            // take.
            std::vector<uchar> head =
                ItemBytes(item, at, std::min<quint64>(total - at, kLongestParameters));
            at += Units(head, hevc, &sizes);
        }
        // With no parameters anywhere the decoder has none either, and decodes nothing.
        if (sizes.empty())
            return size;
        const Box* irot = Property(item, FourCc("irot"));
        const bool quarter = irot != nullptr && irot->size >= 1 && (irot->body[0] & 1);
        const auto near = [](qint64 a, qint64 b) { return std::abs(a - b) < kLargestCrop; };
        QSize largest;
        for (const Coded& c : sizes) {
            const qint64 w = size.width(), h = size.height();
            if (!(near(c.width, w) && near(c.height, h)) &&
                !(quarter && near(c.width, h) && near(c.height, w)))
                throw EInvalidGraphic(
                    QStringLiteral("Image HEIF incorrecte : ses données sont codées en %1 × %2 "
                                   "pixels, son en-tête en annonce %3 × %4")
                        .arg(c.width)
                        .arg(c.height)
                        .arg(w)
                        .arg(h));
            largest = largest.expandedTo(QSize(int(c.width), int(c.height)));
        }
        return largest;
    }

    // hvcC: 22 bytes of profile, then arrays of NAL units, each with its 16-bit length.
    template <typename F> static void ForEachParameterUnit(const Box& config, F&& unit) {
        Reader r(config.body, config.size);
        r.Skip(22);
        const int arrays = int(r.Read(1));
        for (int a = 0; a < arrays && !r.Broken(); ++a) {
            r.Skip(1);
            const int units = int(r.Read(2));
            for (int u = 0; u < units && !r.Broken(); ++u) {
                const qint64 length = qint64(r.Read(2));
                if (length > r.Left())
                    Incorrect();
                unit(r.Here(), length);
                r.Skip(length);
            }
        }
        if (r.Broken())
            Incorrect();
    }

    void HevcConfiguration(const Box& config, std::vector<Coded>* sizes) {
        ForEachParameterUnit(config, [sizes](const uchar* unit, qint64 length) {
            HevcUnit(unit, std::min(length, kLongestParameters), sizes);
        });
    }

    // A NAL unit: its sequence parameter set's picture size, if it is one.
    static void HevcUnit(const uchar* unit, qint64 length, std::vector<Coded>* sizes) {
        if (length < 2 || ((unit[0] >> 1) & 0x3F) != 33)
            return;
        std::vector<uchar> rbsp;
        for (qint64 i = 2, zeros = 0; i < length; ++i) {
            if (zeros >= 2 && unit[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = unit[i] == 0 ? zeros + 1 : 0;
            rbsp.push_back(unit[i]);
        }
        Bits b(std::move(rbsp));
        b.Read(4);
        const int subLayers = int(b.Read(3));
        b.Read(1);
        // profile_tier_level: the general profile and level, then each sub-layer's.
        b.Read(96);
        bool profiles[8] = {}, levels[8] = {};
        for (int i = 0; i < subLayers; ++i) {
            profiles[i] = b.Read(1);
            levels[i] = b.Read(1);
        }
        if (subLayers > 0)
            b.Read(2 * (8 - subLayers));
        for (int i = 0; i < subLayers; ++i)
            b.Read((profiles[i] ? 88 : 0) + (levels[i] ? 8 : 0));
        b.Golomb();
        if (b.Golomb() == 3)
            b.Read(1);
        const quint64 width = b.Golomb(), height = b.Golomb();
        if (b.Broken() || width > 0xFFFFFFF || height > 0xFFFFFFF)
            Incorrect();
        sizes->push_back({qint64(width), qint64(height)});
    }

    // The units in `bytes`, each sequence parameter set or sequence header among them read:
    // the bytes of the first unit (HEVC, with its 4-byte length) or of every OBU there. Returns
    // how many bytes the units take, the last one's whole length included even past `bytes`.
    static quint64 Units(const std::vector<uchar>& bytes, bool hevc, std::vector<Coded>* sizes) {
        Reader r(bytes.data(), qint64(bytes.size()));
        if (hevc) {
            const quint64 length = r.Read(4);
            if (r.Broken())
                Incorrect();
            HevcUnit(
                r.Here(),
                std::min<qint64>(r.Left(), qint64(std::min<quint64>(length, kLongestParameters))),
                sizes);
            return 4 + length;
        }
        quint64 used = 0;
        while (r.Left() > 0) {
            const qint64 start = r.Left();
            const int header = int(r.Read(1));
            if (header & 4)
                r.Skip(1);
            // Without its length, an OBU runs to the end of the item: the last one.
            const bool last = !(header & 2);
            quint64 length = quint64(r.Left());
            if (!last) {
                length = 0;
                for (int i = 0, more = 1; more && i < 8; ++i) {
                    const quint64 byte = r.Read(1);
                    length |= (byte & 0x7F) << (7 * i);
                    more = int(byte & 0x80);
                }
            }
            if (r.Broken())
                Incorrect();
            if (((header >> 3) & 15) == 1)
                Av1SequenceHeader(r.Here(),
                                  std::min<qint64>(r.Left(), qint64(std::min<quint64>(
                                                                 length, kLongestParameters))),
                                  sizes);
            if (last)
                return std::numeric_limits<quint64>::max() / 2;
            used += quint64(start - r.Left()) + length;
            if (length > quint64(r.Left()))
                break;
            r.Skip(qint64(length));
        }
        return used;
    }

    static void Av1SequenceHeader(const uchar* obu, qint64 length, std::vector<Coded>* sizes) {
        Bits b(std::vector<uchar>(obu, obu + length));
        b.Read(3);
        b.Read(1);
        if (b.Read(1)) {
            // A reduced still picture header: one level.
            b.Read(5);
        } else {
            bool decoderModel = false;
            int delayBits = 0;
            if (b.Read(1)) {
                b.Read(64);
                if (b.Read(1))
                    b.Uvlc();
                decoderModel = b.Read(1);
                if (decoderModel) {
                    delayBits = int(b.Read(5)) + 1;
                    b.Read(32 + 5 + 5);
                }
            }
            const bool displayDelay = b.Read(1);
            const int points = int(b.Read(5)) + 1;
            for (int i = 0; i < points && !b.Broken(); ++i) {
                b.Read(12);
                if (b.Read(5) > 7)
                    b.Read(1);
                if (decoderModel && b.Read(1))
                    b.Read(2 * delayBits + 1);
                if (displayDelay && b.Read(1))
                    b.Read(4);
            }
        }
        const int widthBits = int(b.Read(4)) + 1, heightBits = int(b.Read(4)) + 1;
        const qint64 width = qint64(b.Read(widthBits)) + 1, height = qint64(b.Read(heightBits)) + 1;
        if (b.Broken())
            Incorrect();
        sizes->push_back({width, height});
    }

    quint64 ItemLength(const Item& item) const {
        quint64 total = 0;
        for (const Extent& e : item.extents)
            total += e.length;
        return total;
    }

    // Up to `count` bytes of the item's data from `at` (fewer where it ends), across its
    // extents, in the file (method 0) or in the idat box (method 1), within which they must lie.
    std::vector<uchar> ItemBytes(const Item& item, quint64 at, quint64 count) {
        std::vector<uchar> out;
        for (const Extent& e : item.extents) {
            const quint64 limit = item.method == 0 ? quint64(file_.Size()) : quint64(idatSize_);
            // Data past the end of the file: the file is cut short, its boxes whole.
            if ((e.offset > limit || e.length > limit - e.offset) && item.method == 0)
                throw ENoPixels(QStringLiteral("HEIF"), true);
            if (e.offset > limit || e.length > limit - e.offset)
                Incorrect();
            if (at >= e.length) {
                at -= e.length;
                continue;
            }
            const quint64 n = std::min(e.length - at, count - out.size());
            const uchar* from = item.method == 0 ? file_.At(qint64(e.offset + at), qint64(n))
                                                 : idat_ + e.offset + at;
            out.insert(out.end(), from, from + n);
            at = 0;
            if (out.size() == count)
                break;
        }
        return out;
    }

    // iinf: the items' types (infe version 2 and 3; earlier ones carry none).
    void Entries(const Box& box, int* budget) {
        Reader r(box.body, box.size);
        const int version = int(r.Read(1));
        r.Skip(3 + (version == 0 ? 2 : 4));
        for (const Box& infe : Children(r.Here(), r.Left(), budget)) {
            if (infe.type != FourCc("infe"))
                continue;
            Reader e(infe.body, infe.size);
            const int version = int(e.Read(1));
            e.Skip(3);
            if (version < 2)
                continue;
            const quint32 id = quint32(e.Read(version == 2 ? 2 : 4));
            e.Skip(2);
            const quint32 type = quint32(e.Read(4));
            if (e.Broken())
                Incorrect();
            Add(id).type = type;
        }
        if (r.Broken())
            Incorrect();
    }

    // iloc: where each item's data lies.
    void Locations(const Box& box) {
        Reader r(box.body, box.size);
        const int version = int(r.Read(1));
        r.Skip(3);
        const int sizes = int(r.Read(2));
        const int offsetSize = (sizes >> 12) & 15, lengthSize = (sizes >> 8) & 15;
        const int baseSize = (sizes >> 4) & 15, indexSize = version > 0 ? sizes & 15 : 0;
        const quint64 count = r.Read(version < 2 ? 2 : 4);
        for (quint64 i = 0; i < count && !r.Broken(); ++i) {
            const quint32 id = quint32(r.Read(version < 2 ? 2 : 4));
            Item& item = Add(id);
            item.method = version > 0 ? int(r.Read(2) & 15) : 0;
            r.Skip(2);
            const quint64 base = r.Read(baseSize);
            const int extents = int(r.Read(2));
            item.extents.clear();
            for (int e = 0; e < extents && !r.Broken(); ++e) {
                r.Skip(indexSize);
                const quint64 offset = base + r.Read(offsetSize);
                quint64 length = r.Read(lengthSize);
                // A length of 0 runs to the end of the file.
                if (length == 0 && item.method == 0 && offset <= quint64(file_.Size()))
                    length = quint64(file_.Size()) - offset;
                item.extents.push_back({offset, length});
            }
            if (item.method > 1)
                item.extents.clear();
        }
        if (r.Broken())
            Incorrect();
    }

    // iprp: the properties (ipco), and which items have them (ipma).
    void Properties(const Box& box, int* budget) {
        for (const Box& child : Children(box.body, box.size, budget)) {
            if (child.type == FourCc("ipco")) {
                properties_ = Children(child.body, child.size, budget);
                continue;
            }
            if (child.type != FourCc("ipma"))
                continue;
            Reader r(child.body, child.size);
            const int version = int(r.Read(1));
            const bool wide = r.Read(3) & 1;
            const quint64 entries = r.Read(4);
            for (quint64 i = 0; i < entries && !r.Broken(); ++i) {
                Item& item = Add(quint32(r.Read(version < 1 ? 2 : 4)));
                const int count = int(r.Read(1));
                for (int k = 0; k < count && !r.Broken(); ++k)
                    item.properties.push_back(int(wide ? r.Read(2) & 0x7FFF : r.Read(1) & 0x7F));
            }
            if (r.Broken())
                Incorrect();
        }
    }

    // iref: the pieces of derived pictures (dimg) and the auxiliary pictures (auxl).
    void References(const Box& box, int* budget) {
        Reader r(box.body, box.size);
        const int idBytes = r.Read(1) == 0 ? 2 : 4;
        r.Skip(3);
        for (const Box& reference : Children(r.Here(), r.Left(), budget)) {
            Reader e(reference.body, reference.size);
            const quint32 from = quint32(e.Read(idBytes));
            const int count = int(e.Read(2));
            for (int k = 0; k < count && !e.Broken(); ++k) {
                const quint32 to = quint32(e.Read(idBytes));
                if (reference.type == FourCc("dimg"))
                    Add(from).pieces.push_back(to);
                else if (reference.type == FourCc("auxl"))
                    auxiliaries_.emplace_back(from, to);
            }
            if (e.Broken())
                Incorrect();
        }
        if (r.Broken())
            Incorrect();
    }

    Item& Add(quint32 id) {
        if (items_.size() >= size_t(kMostItems) && items_.find(id) == items_.end())
            Incorrect();
        return items_[id];
    }

    ByteSource file_;
    // The coded pictures checked, and their coded size.
    std::map<quint32, QSize> checked_;
    // The largest coded size of the primary picture itself (or its alpha).
    QSize coded_;
    quint32 primary_ = 0;
    std::map<quint32, Item> items_;
    std::vector<Box> properties_;
    std::vector<std::pair<quint32, quint32>> auxiliaries_;
    const uchar* idat_ = nullptr;
    qint64 idatSize_ = 0;
};

} // namespace

HeifLayout ReadHeifLayout(const ByteSource& bytes) {
    // The top-level boxes up to the meta box, by their headers alone.
    ByteSource file = bytes.Again();
    qint64 at = 0;
    for (int boxes = 0; boxes < kMostTopBoxes && at + 8 <= file.Size(); ++boxes) {
        Reader r(file.At(at, std::min<qint64>(16, file.Size() - at)),
                 std::min<qint64>(16, file.Size() - at));
        quint64 length = r.Read(4);
        const quint32 type = quint32(r.Read(4));
        const qint64 header = length == 1 ? 16 : 8;
        if (length == 1)
            length = r.Read(8);
        else if (length == 0)
            length = quint64(file.Size() - at);
        if (r.Broken() || length < quint64(header))
            Incorrect();
        if (length > quint64(file.Size() - at))
            throw EInvalidGraphic(QStringLiteral("Image HEIF incomplète"), true);
        if (type == FourCc("meta")) {
            if (qint64(length) > kLongestMeta)
                Incorrect();
            const uchar* body = file.At(at + header, qint64(length) - header);
            const std::vector<uchar> meta(body, body + (qint64(length) - header));
            return Walk(bytes, meta).Layout();
        }
        at += qint64(length);
    }
    Incorrect();
}

} // namespace plateforme
