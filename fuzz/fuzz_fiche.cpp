#include "coeur/Noms.h"
#include "fuzz_common.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The record an output keeps, as read back from any file's extended attribute (at most
// kFileNoteMaxBytes, the reader's bound): parsed, and a record parsed is written back to the very
// same record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(plateforme::kFileNoteMaxBytes))
        return 0;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<lot::Fiche> fiche = lot::LireFiche(bytes);
    if (fiche && lot::LireFiche(lot::NoteDe(*fiche).value) != fiche)
        std::abort();
    return 0;
}
