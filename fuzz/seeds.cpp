// Writes the seed corpora of the fuzz targets: small valid files of every kind the readers take.
// Usage: kelmo_fuzz_seeds OUTDIR (makes OUTDIR/fuzz_bmp, OUTDIR/fuzz_jpeg, OUTDIR/fuzz_save).

#include "bmpwriter.h"
#include "fixtures.h"
#include "plateforme/JPEGImage.h"

#include <QDir>

#include <cstdio>
#include <jpeglib.h>

using namespace bmpfixture;

namespace {

QList<QPair<QString, QByteArray>> Jpegs() {
    QList<QPair<QString, QByteArray>> out;
    out << qMakePair(QStringLiteral("couleur"), fixtures::MakeJpeg(24, 17, 3));
    out << qMakePair(QStringLiteral("gris"), fixtures::MakeJpeg(17, 9, 1));
    out << qMakePair(QStringLiteral("cmjn-adobe"), fixtures::MakeJpeg(16, 8, 4, 90, true));
    out << qMakePair(QStringLiteral("cmjn"), fixtures::MakeJpeg(16, 8, 4, 90, false));
    out << qMakePair(QStringLiteral("progressif"), fixtures::MakeJpeg(33, 20, 3, 75, true, true));
    out << qMakePair(QStringLiteral("progressif-gris"),
                     fixtures::MakeJpeg(20, 33, 1, 75, true, true));
    out << qMakePair(QStringLiteral("sauve-q50"),
                     plateforme::EncodeJpeg(fixtures::DistinctPixels(40, 30), 50));
    const QByteArray whole = fixtures::MakeJpeg(64, 48, 3);
    out << qMakePair(QStringLiteral("coupe"), whole.left(whole.size() * 2 / 3));
    return out;
}

QList<QPair<QString, QByteArray>> Bitmaps() {
    QList<QPair<QString, QByteArray>> out;
    for (const int bpp : {1, 4, 8, 16, 24, 32})
        for (const qint64 header : {12, 40, 124})
            out << qMakePair(QStringLiteral("rgb-%1-%2").arg(bpp).arg(header),
                             Write(Picture(header, bpp, kRgb, {}, 7, 5, false)));
    out << qMakePair(QStringLiteral("haut-en-bas"), Write(Picture(40, 24, kRgb, {}, 6, 4, true)));
    out << qMakePair(QStringLiteral("champs-565"),
                     Write(Picture(40, 16, kBitfields, {0xF800, 0x07E0, 0x001F}, 5, 3, false)));
    out << qMakePair(QStringLiteral("champs-444"),
                     Write(Picture(108, 16, kBitfields, {0x0F00, 0x00F0, 0x000F}, 5, 3, false)));
    out << qMakePair(QStringLiteral("champs-32"),
                     Write(Picture(40, 32, kBitfields, {0xFF, 0xFF00, 0xFF0000}, 5, 3, false)));
    Bmp rle8 = Picture(40, 8, kRle8, {}, 8, 3, false);
    rle8.pixels = QByteArray::fromHex("0401"
                                      "0002"
                                      "0203"
                                      "0003"
                                      "05060708"
                                      "0000"
                                      "0201"
                                      "0001");
    out << qMakePair(QStringLiteral("rle8"), Write(rle8));
    Bmp rle4 = Picture(40, 4, kRle4, {}, 8, 3, false);
    rle4.pixels = QByteArray::fromHex("0512"
                                      "0000"
                                      "00041234"
                                      "0002"
                                      "0101"
                                      "0000"
                                      "0001");
    out << qMakePair(QStringLiteral("rle4"), Write(rle4));
    return out;
}

bool Save(const QString& dir, const QString& name, const QByteArray& bytes) {
    return QDir().mkpath(dir) && fixtures::WriteFile(dir + u'/' + name, bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (const auto& [name, bytes] : Bitmaps()) {
        ok &= Save(out + "/fuzz_bmp", name + ".bmp", bytes);
        ok &= Save(out + "/fuzz_save", name + ".bmp", QByteArray(1, '\x01') + bytes);
    }
    for (const auto& [name, bytes] : Jpegs()) {
        // The fuzz_jpeg selector: both display depths, full and reduced decoding.
        for (const char selector : {'\x00', '\x01', '\x06'})
            ok &= Save(out + "/fuzz_jpeg", QStringLiteral("%1-%2.jpg").arg(name).arg(int(selector)),
                       QByteArray(1, selector) + bytes);
        ok &= Save(out + "/fuzz_save", name + ".jpg", QByteArray(1, '\x04') + bytes);
    }
    return ok ? 0 : 1;
}
