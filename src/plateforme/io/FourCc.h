#pragma once

#include <QtGlobal>

namespace plateforme {

// A four-character code as the big-endian number files store it: a colour profile's tag and
// element signatures, an ISO base media file's box types.
constexpr quint32 FourCc(const char (&code)[5]) {
    return quint32(uchar(code[0])) << 24 | quint32(uchar(code[1])) << 16 |
           quint32(uchar(code[2])) << 8 | quint32(uchar(code[3]));
}

} // namespace plateforme
