#include "plateforme/formats/Exif.h"

#include "plateforme/formats/TiffEntries.h"
#include "plateforme/formats/Xmp.h"

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/tags.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plateforme {

namespace {

constexpr quint16 kExifDirectory = 0x8769;
constexpr quint16 kGpsDirectory = 0x8825;
constexpr quint16 kInteropDirectory = 0xA005;
constexpr quint16 kMakerNote = 0x927C;
constexpr quint16 kSubDirectories = 0x014A;
// What the maker note and the sub-directories are renamed to before Exiv2 reads the block, so
// that it never walks structures we did not bound and never keep: a tag no standard uses.
constexpr quint16 kLeftOut = 0xFFFE;

// A block's directories walked within the bounds, over a copy in which the maker note and the
// sub-directories are renamed kLeftOut as they are met.
class Structure {
public:
    explicit Structure(QByteArray& tiff)
        : data_(reinterpret_cast<uchar*>(tiff.data())), bytes_(tiff), tiff_(bytes_) {}

    bool Walk() {
        if (tiff_.Size() > kMaxExifBytes || !tiff_.Header())
            return false;
        // IFD0 and its chain (the thumbnail's directory); each pointer tag met adds its own.
        std::vector<std::pair<qint64, bool>> pending{{tiff_.FirstDirectory(), true}};
        while (!pending.empty()) {
            const auto [at, chained] = pending.back();
            pending.pop_back();
            if (at == 0 && chained)
                continue;
            if (!Directory(at, chained, pending))
                return false;
        }
        return true;
    }

private:
    // Written in place, over the bytes the walk reads.
    void Write16(qint64 at, quint16 value) {
        const bool little = tiff_.Little();
        data_[at + (little ? 0 : 1)] = uchar(value & 0xFF);
        data_[at + (little ? 1 : 0)] = uchar(value >> 8);
    }

    bool Directory(qint64 at, bool chained, std::vector<std::pair<qint64, bool>>& pending) {
        const qint64 size = tiff_.Size();
        if (at < 8 || at + 2 > size || ++directories_ > kMaxExifDirectories ||
            std::find(seen_.begin(), seen_.end(), at) != seen_.end())
            return false;
        seen_.push_back(at);
        const qint64 count = tiff_.Read(at, 2);
        entries_ += count;
        if (entries_ > kMaxExifEntries || at + 2 + 12 * count + 4 > size)
            return false;
        for (qint64 i = 0; i < count; ++i) {
            const TiffEntry e = tiff_.Entry(at, i);
            if (e.length > 4 && e.value + e.length > size)
                return false;
            if (e.tag == kMakerNote || e.tag == kSubDirectories) {
                Write16(at + 2 + 12 * i, kLeftOut);
            } else if (e.tag == kExifDirectory || e.tag == kGpsDirectory ||
                       e.tag == kInteropDirectory) {
                if (e.length != 4)
                    return false;
                pending.emplace_back(tiff_.Read(e.value, 4), false);
            }
        }
        if (chained)
            pending.emplace_back(tiff_.Read(at + 2 + 12 * count, 4), true);
        return true;
    }

    uchar* data_;
    ByteSource bytes_;
    TiffEntries tiff_;
    int directories_ = 0;
    qint64 entries_ = 0;
    std::vector<qint64> seen_;
};

struct Tag {
    const char* group;
    quint16 tag;
};

constexpr std::array<Tag, 21> kEssential{{
    {"Image", 0x0132}, // DateTime
    {"Image", 0x010F}, // Make
    {"Image", 0x0110}, // Model
    {"Image", 0x013B}, // Artist
    {"Image", 0x8298}, // Copyright
    {"Image", 0x010E}, // ImageDescription
    {"Photo", 0x9000}, // ExifVersion
    {"Photo", 0x9003}, // DateTimeOriginal
    {"Photo", 0x9004}, // DateTimeDigitized
    {"Photo", 0x9010}, // OffsetTime
    {"Photo", 0x9011}, // OffsetTimeOriginal
    {"Photo", 0x9012}, // OffsetTimeDigitized
    {"Photo", 0x9290}, // SubSecTime
    {"Photo", 0x9291}, // SubSecTimeOriginal
    {"Photo", 0x9292}, // SubSecTimeDigitized
    {"Photo", 0xA434}, // LensModel
    {"Photo", 0x829A}, // ExposureTime
    {"Photo", 0x829D}, // FNumber
    {"Photo", 0x8827}, // ISOSpeedRatings
    {"Photo", 0x920A}, // FocalLength
    {"Photo", 0x9209}, // Flash
}};

// Rewritten for the saved picture, or describing the stored original's layout: never copied.
constexpr std::array<Tag, 9> kRebuilt{{
    {"Image", 0x0100},         // ImageWidth
    {"Image", 0x0101},         // ImageLength
    {"Image", 0x0112},         // Orientation
    {"Image", kExifDirectory}, // the pointers, which Exiv2 writes anew
    {"Image", kGpsDirectory},
    {"Photo", kInteropDirectory},
    {"Photo", 0xA002}, // PixelXDimension
    {"Photo", 0xA003}, // PixelYDimension
    {"Photo", kMakerNote},
}};

bool In(const auto& tags, const std::string& group, quint16 tag) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const Tag& t) { return t.tag == tag && group == t.group; });
}

bool Kept(const Exiv2::Exifdatum& datum, ExifKeep keep) {
    const std::string group = datum.groupName();
    const quint16 tag = datum.tag();
    if (keep == ExifKeep::Essential)
        return In(kEssential, group, tag);
    return tag != kLeftOut && group != "Thumbnail" && !Exiv2::ExifTags::isMakerGroup(group) &&
           !In(kRebuilt, group, tag);
}

// A directory entry with its values' bytes, as stored.
struct Copied {
    quint16 tag;
    quint16 type;
    quint32 count;
    QByteArray value;
};

// A TIFF file's directories, each read whole, within the file and the bounds.
class FileDirectories {
public:
    explicit FileDirectories(ByteSource& bytes) : tiff_(bytes) {}

    bool Header() { return tiff_.Header(); }
    bool Little() const { return tiff_.Little(); }
    qint64 First() { return tiff_.FirstDirectory(); }
    // A LONG's four bytes as stored.
    quint32 Value(const QByteArray& stored) const {
        return TiffNumber(reinterpret_cast<const uchar*>(stored.constData()), 4, tiff_.Little());
    }

    std::optional<std::vector<Copied>> Directory(qint64 at) {
        const qint64 size = tiff_.Size();
        if (at < 8 || at + 2 > size || ++directories_ > kMaxExifDirectories)
            return std::nullopt;
        const qint64 count = tiff_.Read(at, 2);
        entries_ += count;
        if (entries_ > kMaxExifEntries || at + 2 + 12 * count > size)
            return std::nullopt;
        std::vector<Copied> out;
        for (qint64 i = 0; i < count; ++i) {
            const TiffEntry e = tiff_.Entry(at, i);
            bytesTotal_ += e.length;
            if (e.length > kLongestValue || bytesTotal_ > kMaxExifBytes)
                return std::nullopt;
            // Values of four bytes or fewer are the entry's own four.
            const qint64 stored = std::max<qint64>(e.length, 4);
            if (e.value + stored > size)
                return std::nullopt;
            out.push_back(Copied{
                e.tag, e.type, e.count,
                QByteArray(reinterpret_cast<const char*>(tiff_.At(e.value, stored)), stored)});
        }
        return out;
    }

private:
    static constexpr qint64 kLongestValue = 64 << 10;
    TiffEntries tiff_;
    int directories_ = 0;
    qint64 entries_ = 0;
    qint64 bytesTotal_ = 0;
};

// Lays out IFD0 and its EXIF and GPS directories (each when not empty) in `little`'s order.
QByteArray Layout(std::vector<Copied> image, const std::vector<Copied>& photo,
                  const std::vector<Copied>& gps, bool little) {
    const auto number = [little](quint32 v, int length) {
        QByteArray out(length, '\0');
        for (int i = 0; i < length; ++i)
            out[little ? i : length - 1 - i] = char((v >> (8 * i)) & 0xFF);
        return out;
    };
    const auto bytes = [](qsizetype entries) { return quint32(2 + 12 * entries + 4); };
    const qsizetype imageEntries =
        qsizetype(image.size()) + (photo.empty() ? 0 : 1) + (gps.empty() ? 0 : 1);
    const quint32 exifAt = 8 + bytes(imageEntries);
    const quint32 gpsAt = exifAt + (photo.empty() ? 0 : bytes(qsizetype(photo.size())));
    quint32 data = gpsAt + (gps.empty() ? 0 : bytes(qsizetype(gps.size())));
    const auto pointer = [&](quint16 tag, quint32 at) { return Copied{tag, 4, 1, number(at, 4)}; };
    if (!photo.empty())
        image.push_back(pointer(kExifDirectory, exifAt));
    if (!gps.empty())
        image.push_back(pointer(kGpsDirectory, gpsAt));
    std::sort(image.begin(), image.end(),
              [](const Copied& a, const Copied& b) { return a.tag < b.tag; });
    QByteArray tail;
    const auto directory = [&](const std::vector<Copied>& entries) {
        QByteArray out = number(quint32(entries.size()), 2);
        for (const Copied& e : entries) {
            out += number(e.tag, 2) + number(e.type, 2) + number(e.count, 4);
            const qint64 length = qint64(e.count) * TiffTypeBytes(e.type);
            if (length <= 4) {
                out += e.value.left(4);
                continue;
            }
            out += number(data, 4);
            data += quint32(length + (length & 1));
            tail += e.value + QByteArray(length & 1, '\0');
        }
        return out + number(0, 4);
    };
    QByteArray out = QByteArray(little ? "II" : "MM") + number(42, 2) + number(8, 4);
    out += directory(image);
    if (!photo.empty())
        out += directory(photo);
    if (!gps.empty())
        out += directory(gps);
    return out + tail;
}

} // namespace

QByteArray TiffStructure(const QByteArray& block) {
    return block.startsWith(QByteArrayView("Exif\0\0", 6)) ? block.sliced(6) : block;
}

QByteArray TiffFileExif(ByteSource& bytes) {
    // The first directory's tags that describe the photo rather than its pixels.
    static constexpr std::array<quint16, 6> kDescriptive{0x010E, 0x010F, 0x0110,
                                                         0x0132, 0x013B, 0x8298};
    FileDirectories file(bytes);
    if (!file.Header())
        return {};
    const auto first = file.Directory(file.First());
    if (!first)
        return UnreadExif();
    std::vector<Copied> image;
    std::vector<Copied> photo;
    std::vector<Copied> gps;
    for (const Copied& entry : *first) {
        const bool exif = entry.tag == kExifDirectory;
        if (exif || entry.tag == kGpsDirectory) {
            if (entry.count != 1 || (entry.type != 4 && entry.type != 13))
                return UnreadExif();
            auto directory = file.Directory(file.Value(entry.value));
            if (!directory)
                return UnreadExif();
            // Pointers into the file and the maker note do not travel.
            for (Copied& e : *directory)
                if (e.tag != kMakerNote && e.tag != kInteropDirectory && e.tag != kSubDirectories)
                    (exif ? photo : gps).push_back(std::move(e));
        } else if (std::find(kDescriptive.begin(), kDescriptive.end(), entry.tag) !=
                   kDescriptive.end()) {
            image.push_back(entry);
        }
    }
    if (image.empty() && photo.empty() && gps.empty())
        return {};
    return Layout(std::move(image), photo, gps, file.Little());
}

QByteArray TiffFileXmp(ByteSource& bytes) {
    constexpr quint16 kXmlPacket = 700;
    TiffEntries file(bytes);
    if (!file.Header())
        return {};
    const qint64 size = file.Size();
    const qint64 at = file.FirstDirectory();
    if (at < 8 || at + 2 > size)
        return {};
    const qint64 count = file.Read(at, 2);
    if (count > kMaxExifEntries || at + 2 + 12 * count > size)
        return {};
    for (qint64 i = 0; i < count; ++i) {
        const TiffEntry e = file.Entry(at, i);
        if (e.tag != kXmlPacket)
            continue;
        if ((e.type != 1 && e.type != 7) || e.length == 0 || e.length > kMaxXmpBytes ||
            e.value + e.length > size)
            return UnreadXmp();
        return QByteArray(reinterpret_cast<const char*>(file.At(e.value, e.length)), e.length);
    }
    return {};
}

bool ExifWithinBounds(const QByteArray& tiff) {
    QByteArray copy = tiff;
    return Structure(copy).Walk();
}

FilteredExif FilterExif(const QByteArray& tiff, ExifKeep keep, QSize saved) {
    if (tiff.isEmpty())
        return {};
    QByteArray copy = tiff;
    if (!Structure(copy).Walk())
        return {{}, true};
    // Its warnings would go to the standard error of whatever runs us.
    static std::once_flag muted;
    std::call_once(muted, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
            data, reinterpret_cast<const Exiv2::byte*>(copy.constData()), uint32_t(copy.size()));
        for (auto it = data.begin(); it != data.end();)
            it = Kept(*it, keep) ? std::next(it) : data.erase(it);
        if (data.empty())
            return {};
        data["Exif.Image.Orientation"] = uint16_t(1);
        data["Exif.Photo.PixelXDimension"] = uint32_t(saved.width());
        data["Exif.Photo.PixelYDimension"] = uint32_t(saved.height());
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(
            blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, data);
        QByteArray made(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
        // A block our own reading would refuse is never written: the file goes without it.
        if (!ExifWithinBounds(made))
            return {{}, true};
        return {made, false};
    } catch (...) {
        // Exiv2's errors, and memory: the picture goes without its block.
        return {{}, true};
    }
}

} // namespace plateforme
