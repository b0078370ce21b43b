#include "plateforme/formats/HeifLibrary.h"

#include <libheif/heif.h>

namespace plateforme {

void InitHeif() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

} // namespace plateforme
