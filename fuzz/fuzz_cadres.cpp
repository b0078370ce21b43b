#include "coeur/Lecture.h"
#include "coeur/Sortie.h"
#include "coeur/Travail.h"
#include "fuzz_common.h"
#include "plateforme/io/Errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

struct Cadre {
    travail::Regle regle;
    int largeur;
    int hauteur;
};

// The frames the batch offers, at their edges: the smallest box, a portrait post, a screen, a
// thin and the largest box, and percentages.
constexpr Cadre kCadres[] = {
    {travail::Regle::PlusGrandCote, 16, 0},   {travail::Regle::PlusGrandCote, 1600, 0},
    {travail::Regle::Boite, 16, 16},          {travail::Regle::Boite, 1920, 1080},
    {travail::Regle::Boite, 16, 8192},        {travail::Regle::Pourcent, 1, 0},
    {travail::Regle::Pourcent, 33, 0},        {travail::Regle::Pourcent, 100, 0},
    {travail::Regle::Remplir, 16, 16},        {travail::Regle::Remplir, 1080, 1350},
    {travail::Regle::Remplir, 8192, 16},      {travail::Regle::Remplir, 8192, 8192},
    {travail::Regle::Boite, 8192, 8192},      {travail::Regle::Remplir, 300, 200},
    {travail::Regle::PlusGrandCote, 8192, 0}, {travail::Regle::Pourcent, 50, 0},
};

} // namespace

// Every frame over whatever the readers accept (the first bytes pick the reader). The first byte
// picks the frame (bits 0-3); the rest is the file. The saved size is the frame's, never larger
// than the picture, and the batch's file, sampled from the file, is the whole picture's reduced,
// byte for byte: one source pixel per saved pixel, so that both ways take the same ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const Cadre& cadre = kCadres[data[0] & 15];
    travail::Sortie sortie;
    sortie.regle = cadre.regle;
    sortie.largeur = cadre.largeur;
    sortie.hauteur = cadre.hauteur;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray saved;
    try {
        const QImage picture = travail::LireDonnees(QStringLiteral("fuzz.dat"), bytes).image;
        if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
            return 0;
        const QSize attendue = travail::TailleSauvee(picture.size(), sortie);
        if (attendue.width() < 1 || attendue.height() < 1 || attendue.width() > picture.width() ||
            attendue.height() > picture.height())
            __builtin_trap();
        if (cadre.regle == travail::Regle::Remplir &&
            (attendue.width() > cadre.largeur || attendue.height() > cadre.hauteur))
            __builtin_trap();
        saved = travail::SauvegardeDe(picture, sortie).octets;
        if (travail::LireDonnees(QStringLiteral("saved.jpg"), saved).taille != attendue)
            __builtin_trap();
    } catch (const plateforme::Exception&) {
        return 0;
    }
    try {
        if (SavedFromFile(bytes, QStringLiteral("fuzz.dat"), sortie) != saved)
            __builtin_trap();
    } catch (const plateforme::Exception&) {
        __builtin_trap();
    }
    return 0;
}
