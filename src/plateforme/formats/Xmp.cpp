#include "plateforme/formats/Xmp.h"

#include <exiv2/error.hpp>
#include <exiv2/properties.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

namespace plateforme {

namespace {

// Exiv2's XMP toolkit keeps global state (its namespaces): one packet at a time, the batch's
// threads waiting their turn. Only `toutes` reads XMP, and a packet takes a millisecond.
std::mutex& ToolkitLock() {
    static std::mutex lock;
    return lock;
}

void LockUnlock(void*, bool lock) {
    static std::recursive_mutex registering;
    if (lock)
        registering.lock();
    else
        registering.unlock();
}

// How deep `packet`'s elements nest, counted past kMaxXmpDepth at the most.
int Depth(const QByteArray& packet) {
    // Markup that opens no element, up to its end.
    static constexpr std::pair<QByteArrayView, QByteArrayView> kMarkup[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    const QByteArrayView text(packet);
    int depth = 0;
    for (qsizetype at = text.indexOf('<'); at >= 0; at = text.indexOf('<', at)) {
        const QByteArrayView rest = text.sliced(at);
        const auto markup = std::find_if(std::begin(kMarkup), std::end(kMarkup),
                                         [&](const auto& m) { return rest.startsWith(m.first); });
        if (markup != std::end(kMarkup)) {
            const qsizetype end = text.indexOf(markup->second, at + markup->first.size());
            if (end < 0)
                return depth;
            at = end + markup->second.size();
            continue;
        }
        const bool closing = rest.startsWith("</");
        // The tag's end, past quoted values.
        char quote = '\0';
        qsizetype end = at + 1;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (quote != '\0') {
                if (c == quote)
                    quote = '\0';
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (closing)
            --depth;
        else if (text[end - 1] != '/' && ++depth > kMaxXmpDepth)
            return depth;
        at = end;
    }
    return depth;
}

// The sizes XMP may state, each set to the saved picture's where the packet states it.
void SetSize(Exiv2::XmpData& data, const char* key, int value) {
    const auto it = data.findKey(Exiv2::XmpKey(key));
    if (it != data.end())
        it->setValue(std::to_string(value));
}

} // namespace

bool XmpWithinBounds(const QByteArray& packet) {
    return packet.size() <= kMaxXmpBytes && !packet.contains('\0') && Depth(packet) <= kMaxXmpDepth;
}

FilteredXmp FilterXmp(const QByteArray& packet, QSize saved) {
    if (packet.isEmpty())
        return {};
    if (!XmpWithinBounds(packet))
        return {{}, true};
    try {
        const std::lock_guard<std::mutex> one(ToolkitLock());
        static const bool ready = [] {
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
            return Exiv2::XmpParser::initialize(LockUnlock, nullptr);
        }();
        if (!ready)
            return {{}, true};
        // The namespaces a packet declares are registered for the whole process, a prefix of ours
        // ("exif") rebound to whatever URI the packet gives it: each packet's go when it is done.
        struct Forget {
            ~Forget() { Exiv2::XmpProperties::unregisterNs(); }
        } forget;
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, packet.toStdString()) != 0)
            return {{}, true};
        for (auto it = data.begin(); it != data.end();) {
            const std::string key = it->key();
            const bool dropped =
                key == "Xmp.tiff.Orientation" || key.rfind("Xmp.xmp.Thumbnails", 0) == 0;
            it = dropped ? data.erase(it) : std::next(it);
        }
        if (data.empty())
            return {};
        SetSize(data, "Xmp.tiff.ImageWidth", saved.width());
        SetSize(data, "Xmp.tiff.ImageLength", saved.height());
        SetSize(data, "Xmp.exif.PixelXDimension", saved.width());
        SetSize(data, "Xmp.exif.PixelYDimension", saved.height());
        std::string made;
        if (Exiv2::XmpParser::encode(made, data, Exiv2::XmpParser::useCompactFormat, 1) != 0)
            return {{}, true};
        // The toolkit writes some of what it reads unescaped (a namespace's URI holding a
        // quote): a packet our own reading would refuse is never written.
        Exiv2::XmpData again;
        const QByteArray out = QByteArray::fromStdString(made);
        if (out.isEmpty() || !XmpWithinBounds(out) || Exiv2::XmpParser::decode(again, made) != 0)
            return {{}, true};
        return {out, false};
    } catch (...) {
        // Exiv2's and the toolkit's errors, the lock's and memory: the picture goes without its
        // packet.
        return {{}, true};
    }
}

} // namespace plateforme
