/*
 * Opens libheif and libde265 with dlopen and fills a table of function pointers for each. Load
 * gets the handle, Resolve looks up one name at a time, and the library's own init function is
 * called through the finished table before it is handed out. Function-local statics run this once
 * per library, even when several threads ask together.
 */
#include "plateforme/formats/HeifLibrary.h"

#include "plateforme/io/Errors.h"

#include <dlfcn.h>

namespace plateforme {

namespace {

// The library's handle, kept for the program's life; throws what dlopen says where it fails.
void* Load(const char* file) {
    // RTLD_NOW binds the library's symbols here, so a missing dependency fails as an exception and
    // not at some later call; RTLD_LOCAL keeps its symbols from resolving those of other
    // libraries.
    void* const library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw Exception(QStringLiteral("bibliothèque %1 introuvable : %2")
                            .arg(QString::fromUtf8(file), QString::fromLocal8Bit(::dlerror())));
    return library;
}

template <class Function>
void Resolve(void* library, const char* file, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(::dlsym(library, name));
    if (*function == nullptr)
        throw Exception(QStringLiteral("bibliothèque %1 sans la fonction %2")
                            .arg(QString::fromUtf8(file), QString::fromUtf8(name)));
}

LibheifFunctions LoadLibheif() {
    constexpr const char* kFile = "libheif.so.1";
    void* const library = Load(kFile);
    LibheifFunctions functions{};
// For heif_init this gives Resolve(library, kFile, "heif_init", &functions.heif_init).
#define KELMO_RESOLVE(name) Resolve(library, kFile, #name, &functions.name);
    KELMO_LIBHEIF_FUNCTIONS(KELMO_RESOLVE)
#undef KELMO_RESOLVE
    functions.heif_init(nullptr);
    return functions;
}

Libde265Functions LoadLibde265() {
    constexpr const char* kFile = "libde265.so.0";
    void* const library = Load(kFile);
    Libde265Functions functions{};
#define KELMO_RESOLVE(name) Resolve(library, kFile, #name, &functions.name);
    KELMO_LIBDE265_FUNCTIONS(KELMO_RESOLVE)
#undef KELMO_RESOLVE
    functions.de265_init();
    return functions;
}

} // namespace

const LibheifFunctions& Libheif() {
    // A failed load throws out of the initialisation, which the next call tries again.
    static const LibheifFunctions functions = LoadLibheif();
    return functions;
}

const Libde265Functions& Libde265() {
    static const Libde265Functions functions = LoadLibde265();
    return functions;
}

} // namespace plateforme
