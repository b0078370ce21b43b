/*
 * Bounds each read to what the source still holds; after one failure, every later read answers -1.
 */
#include "plateforme/formats/CallbackSource.h"

#include <algorithm>
#include <cstring>

namespace plateforme {

qint64 CallbackSource::Read(void* to, qint64 count) noexcept {
    if (failure_)
        return -1;
    // At position 90 of 100 bytes, a request for 20 gives 10; past the end, 0.
    const qint64 n = std::clamp<qint64>(bytes_.Size() - position_, 0, std::max<qint64>(count, 0));
    if (n == 0)
        return 0;
    try {
        std::memcpy(to, bytes_.At(position_, n), size_t(n));
    } catch (...) {
        failure_ = std::current_exception();
        return -1;
    }
    position_ += n;
    return n;
}

} // namespace plateforme
