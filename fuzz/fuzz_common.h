#pragma once

#include "coeur/Lecture.h"
#include "coeur/Travail.h"
#include "plateforme/io/Errors.h"
#include "plateforme/pixels/Graphics.h"

#include <QFile>
#include <QTemporaryDir>

// Included once by each fuzz target, which is a program of its own.

#include <cstdlib>
#include <optional>

// Fuzzed headers claim any size; a lower bound keeps each run quick while the code paths stay
// those of the real bound. KELMO_FUZZ_PIXELS sets another bound (the real one, to find inputs
// that are slow only there).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* pixels = std::getenv("KELMO_FUZZ_PIXELS");
    plateforme::SetPixelLimit(pixels != nullptr ? std::atoll(pixels) : 4'000'000);
    return 0;
}

// The batch's way to a file's bytes for `sortie`: written as `name` in a folder of the run's own,
// then read in pieces and decoded row by row (SauvegardeDuFichier). None when it holds no
// picture.
inline std::optional<QByteArray> SavedFromFile(const QByteArray& bytes, const QString& name,
                                               const travail::Sortie& sortie) {
    static const QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        __builtin_trap();
    file.close();
    QSize size;
    const std::optional<travail::Sauvegarde> saved =
        travail::SauvegardeDuFichier(path, sortie, &size, {});
    if (!saved)
        return std::nullopt;
    return saved->octets;
}

// The batch's smooth reading of `bytes` as `name` with its rows filtered as they are decoded
// (`lecture.filtrer`) must give `whole`, the same reading without, filtered: the same bytes, and
// no refusal of what that reading read.
inline void CheckFilteredReading(const QString& name, const QByteArray& bytes,
                                 travail::Lecture lecture, const travail::ImageLue& whole) {
    lecture.filtrer = true;
    try {
        const travail::ImageLue filtree = travail::LireDonnees(name, bytes, lecture);
        const QImage attendue =
            filtree.reduite
                ? travail::ReduitA(whole.image, travail::TailleSauvee(whole.taille, lecture.sortie),
                                   lecture.sortie, 2)
                : whole.image;
        if (filtree.image != attendue)
            __builtin_trap();
    } catch (const plateforme::Exception&) {
        __builtin_trap();
    }
}
