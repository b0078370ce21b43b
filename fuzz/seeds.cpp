// Writes the seed corpora of the fuzz targets: small valid files of every kind the readers take.
// Usage: kelmo_fuzz_seeds OUTDIR (makes OUTDIR/fuzz_bmp, OUTDIR/fuzz_jpeg, OUTDIR/fuzz_save,
// OUTDIR/fuzz_cadres, OUTDIR/fuzz_formats, OUTDIR/fuzz_encode, OUTDIR/fuzz_profile,
// OUTDIR/fuzz_exif, OUTDIR/fuzz_xmp, OUTDIR/fuzz_fiche).

#include "bmpwriter.h"
#include "coeur/Noms.h"
#include "exifblocks.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/formats/Writers.h"
#include "plateforme/formats/Xmp.h"
#include "profiles.h"

#include <QDir>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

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
                     plateforme::EncodeJpeg(fixtures::DistinctPixels(40, 30), {50}));
    const QByteArray whole = fixtures::MakeJpeg(64, 48, 3);
    out << qMakePair(QStringLiteral("coupe"), whole.left(whole.size() * 2 / 3));
    out << qMakePair(QStringLiteral("exif-tourne"),
                     exif::InJpeg(fixtures::MakeJpeg(24, 17, 3), exif::Camera(6)));
    return out;
}

QList<QPair<QString, QByteArray>> Bitmaps() {
    QList<QPair<QString, QByteArray>> out;
    // Six depths by three header sizes make 18 files, named like rgb-8-40. At 7 pixels wide, rows
    // below 32 bits need padding to a multiple of 4 bytes: at 24 bits, 21 bytes become 24.
    for (const int bpp : {1, 4, 8, 16, 24, 32})
        for (const qint64 header : {12, 40, 124})
            out << qMakePair(QStringLiteral("rgb-%1-%2").arg(bpp).arg(header),
                             Write(Picture(header, bpp, kRgb, {}, 7, 5, false)));
    out << qMakePair(QStringLiteral("haut-en-bas"), Write(Picture(40, 24, kRgb, {}, 6, 4, true)));
    out << qMakePair(QStringLiteral("champs-565"),
                     Write(Picture(40, 16, kBitfields, {0xF800, 0x07E0, 0x001F}, 5, 3, false)));
    // These masks cover only 12 of the 16 bits, so each channel has 4 bits to be widened to 8.
    out << qMakePair(QStringLiteral("champs-444"),
                     Write(Picture(108, 16, kBitfields, {0x0F00, 0x00F0, 0x000F}, 5, 3, false)));
    // Red sits in the low byte here, the reverse of the usual blue-first order, so a reader that
    // ignored the masks would swap red and blue.
    out << qMakePair(QStringLiteral("champs-32"),
                     Write(Picture(40, 32, kBitfields, {0xFF, 0xFF00, 0xFF0000}, 5, 3, false)));
    Bmp rle8 = Picture(40, 8, kRle8, {}, 8, 3, false);
    // The hand-written stream replaces the pixels made by Picture, so this must happen before
    // Write turns the bitmap into bytes.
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

// Small files of the other formats, each behind the fuzz_formats selector of its extension
// (0 .png, 1 .webp, 2 .tif, 3 .gif, 4 .heic, 5 .avif, 6 .dat).
QList<QPair<QString, QByteArray>> OtherFormats() {
    const QImage opaque = fixtures::DistinctPixels(9, 6, QImage::Format_RGBA8888);
    QImage alpha = opaque.copy();
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            alpha.scanLine(y)[x * 4 + 3] = uchar(x * 40);
    const auto png = [](const QImage& rgba, int type, int depth, bool interlaced) {
        formats::Png p;
        p.width = rgba.width();
        p.height = rgba.height();
        p.colourType = type;
        p.depth = depth;
        p.interlaced = interlaced;
        const int channels = type == PNG_COLOR_TYPE_GRAY ? 1 : type == PNG_COLOR_TYPE_RGB ? 3 : 4;
        for (int y = 0; y < rgba.height(); ++y)
            for (int x = 0; x < rgba.width(); ++x)
                for (int c = 0; c < channels; ++c)
                    for (int b = 0; b < depth / 8; ++b)
                        p.rows.append(char(rgba.constScanLine(y)[x * 4 + c]));
        return formats::WritePng(p);
    };
    formats::Png palette;
    palette.width = 5;
    palette.height = 3;
    palette.colourType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    palette.paletteAlphas = QByteArray::fromHex("0080");
    palette.rows = QByteArray::fromHex("000102000101020001020001020001");
    QByteArray indices;
    for (int i = 0; i < 9 * 6; ++i)
        indices.append(char(i % 3));
    const QList<QRgb> colours = {qRgb(0, 0, 0), qRgb(255, 128, 0), qRgb(20, 40, 60)};
    QList<QPair<QString, QByteArray>> out;
    out << qMakePair(QStringLiteral("0-rgb.png"), png(opaque, PNG_COLOR_TYPE_RGB, 8, false));
    out << qMakePair(QStringLiteral("0-rgba-16-entrelace.png"),
                     png(alpha, PNG_COLOR_TYPE_RGBA, 16, true));
    out << qMakePair(QStringLiteral("0-gris.png"), png(opaque, PNG_COLOR_TYPE_GRAY, 8, false));
    out << qMakePair(QStringLiteral("0-palette.png"), formats::WritePng(palette));
    out << qMakePair(QStringLiteral("1-sans-perte.webp"), formats::WriteWebp(alpha, true));
    out << qMakePair(QStringLiteral("1-avec-perte.webp"), formats::WriteWebp(alpha, false));
    out << qMakePair(QStringLiteral("2-rgba.tif"), formats::WriteTiff(alpha, "rgba"));
    out << qMakePair(QStringLiteral("2-palette.tif"), formats::WriteTiff(opaque, "palette"));
    out << qMakePair(QStringLiteral("2-tuiles-16.tif"), formats::WriteTiff(opaque, "tiled"));
    out << qMakePair(QStringLiteral("2-tuiles-rgba.tif"), formats::WriteTiff(alpha, "tiledrgba"));
    out << qMakePair(QStringLiteral("2-gris-alpha.tif"), formats::WriteTiff(alpha, "greyalpha"));
    out << qMakePair(QStringLiteral("2-exif.tif"), exif::CameraTiff(9, 6));
    out << qMakePair(QStringLiteral("3-transparent.gif"),
                     formats::WriteGif({QSize(12, 8), QRect(2, 1, 9, 6), indices, colours, 1}));
    out << qMakePair(
        QStringLiteral("3-entrelace.gif"),
        formats::WriteGif({QSize(9, 6), QRect(0, 0, 9, 6), indices, colours, -1, true, true}));
    // Two pictures, the first with a transparent colour: an animation.
    out << qMakePair(QStringLiteral("3-anime.gif"),
                     formats::WriteGif({QSize(12, 8), QRect(2, 1, 9, 6), indices, colours, 1, false,
                                        false, QByteArray(indices).fill('\2')}));
    out << qMakePair(
        QStringLiteral("1-anime.webp"),
        formats::WriteWebpAnimation(QSize(12, 8), {{QPoint(2, 0), alpha}, {QPoint(0, 2), opaque}}));
    out << qMakePair(QStringLiteral("4-alpha.heic"), formats::WriteHeif(alpha, false, true));
    // 9 × 6, coded larger and cropped by a grid of one tile.
    out << qMakePair(QStringLiteral("4-grille.heic"), formats::WriteHeif(opaque, false, false));
    // Four 64-pixel tiles as phones lay them out, decoded tile by tile, the colours of two kinds.
    out << qMakePair(QStringLiteral("4-tuiles.heic"),
                     formats::WriteHeifGrid(opaque.scaled(96, 80), 64, {{1, false}, {6, true}}));
    // A phone's portrait: the grid turned a quarter, then mirrored.
    out << qMakePair(QStringLiteral("4-tuiles-tournees.heic"),
                     formats::WriteHeifGrid(opaque.scaled(96, 80), 64, {}, {},
                                            {formats::Box("irot", QByteArray(1, '\1')),
                                             formats::Box("imir", QByteArray(1, '\1'))}));
    out << qMakePair(QStringLiteral("5-couleur.avif"), formats::WriteHeif(opaque, true, false));
    out << qMakePair(QStringLiteral("5-alpha.avif"), formats::WriteHeif(alpha, true, true));
    out << qMakePair(QStringLiteral("6-png.dat"), png(opaque, PNG_COLOR_TYPE_RGB, 8, false));
    return out;
}

// Colour profiles: matrix-shaper, a floating-point pipeline, grey.
QList<QPair<QString, QByteArray>> Profiles() {
    // The curve belongs to this function and is freed only after the profile has been turned into
    // bytes.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    const QByteArray grey = fixtures::SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return {
        {QStringLiteral("adobe-rgb.icc"), fixtures::AdobeRgbProfile()},
        {QStringLiteral("prophoto.icc"), fixtures::ProPhotoProfile()},
        {QStringLiteral("adobe-rgb-flottant.icc"), fixtures::FloatAdobeRgbProfile()},
        {QStringLiteral("gris.icc"), grey},
    };
}

// EXIF blocks: a camera's at two orientations, a block with no EXIF directory, one of 64 KiB of
// entries (past the bound on entries), so that the fuzzer's inputs grow to that size.
QList<QPair<QString, QByteArray>> ExifBlocks() {
    QList<exif::Entry> crowd;
    for (int i = 0; i < 65536 / 12; ++i)
        crowd << exif::Short(quint16(0x2000 + i), 1);
    return {
        {QStringLiteral("appareil"), exif::Camera()},
        {QStringLiteral("appareil-tourne"), exif::Camera(6)},
        {QStringLiteral("ifd0-seul"), exif::Block({exif::Ascii(0x010F, "Canon")})},
        {QStringLiteral("64-kio-d-entrees"), exif::Block(crowd)},
    };
}

// XMP packets: a small one, one as exiftool writes a photo's (a position, a rating, sizes), one
// nested at the depth bound and one of 512 KiB, so that the fuzzer's inputs grow to that size.
QList<QPair<QString, QByteArray>> XmpPackets() {
    const QByteArray photo =
        exif::Packet("Pont des Arts")
            .replace("tiff:Orientation='6'",
                     "tiff:Orientation='6' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
                     "xmlns:xmp='http://ns.adobe.com/xap/1.0/' exif:GPSLatitude='48,51.5N' "
                     "exif:PixelXDimension='6000' xmp:Rating='4'");
    const int inner = plateforme::kMaxXmpDepth - 6;
    return {
        {QStringLiteral("paquet.xmp"), exif::Packet("quai")},
        {QStringLiteral("photo.xmp"), photo},
        {QStringLiteral("profond.xmp"),
         exif::Packet(QByteArray("<a>").repeated(inner) + QByteArray("</a>").repeated(inner))},
        {QStringLiteral("512-kio.xmp"), exif::Packet(QByteArray(512 << 10, 'x'))},
    };
}

// If the directory cannot be made, nothing is written and the result is false. An existing
// directory counts as success.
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
    for (const auto& [name, bytes] : OtherFormats())
        ok &= !bytes.isEmpty() &&
              Save(out + "/fuzz_formats", name, QByteArray(1, char(name[0].digitValue())) + bytes);
    // Each output format, reduced and whole, from each reader's files, and thin pictures at and
    // one past WebP's longest side (fuzz_encode's selector: bits 0-1 the format, bit 2 reduced,
    // bits 5-7 the extension, here none the table knows).
    auto inputs = OtherFormats();
    for (const int width : {plateforme::kMaxWebpSide, plateforme::kMaxWebpSide + 1})
        inputs << qMakePair(QStringLiteral("7-%1x1.png").arg(width),
                            formats::WriteRgbPng(fixtures::DistinctPixels(width, 1)));
    inputs << qMakePair(QStringLiteral("7-photo.jpg"), fixtures::MakeJpeg(40, 30, 3));
    // A camera's block and a packet, carried into each format.
    inputs << qMakePair(
        QStringLiteral("7-photo-xmp.jpg"),
        fixtures::WithApp1(
            exif::InJpeg(fixtures::MakeJpeg(40, 30, 3), exif::Camera(6)),
            QByteArray(plateforme::kJpegXmpSignature, sizeof plateforme::kJpegXmpSignature) +
                exif::Packet("quai")));
    for (const auto& [name, bytes] : inputs)
        for (const int selector : {0, 1, 2, 3, 4, 5, 6, 7})
            ok &= !bytes.isEmpty() &&
                  Save(out + "/fuzz_encode", QStringLiteral("%1-%2").arg(selector).arg(name),
                       QByteArray(1, char(0xE0 | selector)) + bytes);
    // Found by fuzz_encode (selector 3, AVIF whole): that GIF, whose encoding is not tried.
    ok &=
        Save(out + "/fuzz_encode", QStringLiteral("3-cadre-hors-ecran.gif"),
             QByteArray::fromBase64("40dJRjg5YQwACADxAAAAAAD/gAAUKDwAAAAheQQBAAABACxNTQArAgABAAkABg"
                                    "AAAgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAG0AAAAAAAAAAAAAAAAAAAAAAAAA"
                                    "AAAACkRkeMnrClt8MhUAOw=="));
    // Each reader's files under a few frames (fuzz_cadres's selector: the frame), the fills and
    // a thin box among them.
    for (const auto& [name, bytes] : inputs)
        for (const int selector : {1, 4, 6, 9, 10, 13})
            ok &= !bytes.isEmpty() &&
                  Save(out + "/fuzz_cadres", QStringLiteral("%1-%2").arg(selector).arg(name),
                       QByteArray(1, char(selector)) + bytes);
    for (const auto& [name, bytes] : Profiles())
        ok &= Save(out + "/fuzz_profile", name, bytes);
    // The selector: the essentials, then all of it.
    for (const auto& [name, bytes] : ExifBlocks())
        for (const char keep : {'\x00', '\x01'})
            ok &= Save(out + "/fuzz_exif", QStringLiteral("%1-%2.tif").arg(name).arg(int(keep)),
                       QByteArray(1, keep) + bytes);
    for (const auto& [name, bytes] : XmpPackets())
        ok &= Save(out + "/fuzz_xmp", name, bytes);
    // An output's record, as a run writes it.
    ok &= Save(out + "/fuzz_fiche", QStringLiteral("fiche"),
               lot::NoteDe({{2049, 131, 2859261, 1798670857472997331},
                            lot::TexteChoix(travail::SortiePour(1600, false, 92, 200)),
                            101606})
                   .value);
    return ok ? 0 : 1;
}
