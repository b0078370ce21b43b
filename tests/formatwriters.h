#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPoint>

// Small files of the formats read through their libraries, made by the libraries' own encoders.
namespace formats {

// A PNG file: `rows` holds the packed samples of each row (no filter byte), big-endian at 16
// bits. `trns` is the tRNS chunk's content as libpng takes it: the palette's alphas, or one
// grey or RGB value. With `rowsWritten` set, the file stops after that many rows of zeros.
struct Png {
    int width = 0;
    int height = 0;
    int colourType = 2; // PNG_COLOR_TYPE_*
    int depth = 8;
    bool interlaced = false;
    QByteArray rows;
    QList<QRgb> palette;
    QByteArray paletteAlphas;
    int trnsGrey = -1;  // the grey value shown transparent, or none
    QList<int> trnsRgb; // the RGB value shown transparent, or none
    QByteArray profile; // an ICC profile to embed
    int rowsWritten = -1;
};
QByteArray WritePng(const Png& png);

// WebP through libwebp's simple encoder, from an RGBA8888 picture.
QByteArray WriteWebp(const QImage& rgba, bool lossless);

// An animated WebP file through libwebp's muxer: each frame lossless at its place (even
// coordinates) on a canvas of `canvas`.
QByteArray WriteWebpAnimation(QSize canvas, const QList<QPair<QPoint, QImage>>& frames);

// A WebP file with an ICC profile added by libwebp's muxer.
QByteArray WithWebpProfile(const QByteArray& webp, const QByteArray& profile);

// TIFF through libtiff, from an RGBA8888 picture: `kind` is "rgb", "rgba" (unassociated alpha),
// "grey" (the red samples), "rgb16", "palette" (the picture's colours, at most 256), "tiled";
// `orientation` is written as the file's; `profile` embedded when given.
QByteArray WriteTiff(const QImage& rgba, const QByteArray& kind, int orientation = 1,
                     const QByteArray& profile = {});

// GIF through giflib: `indices` one byte a pixel (width × height), with `colours` as the global
// (or, with `local`, the picture's own) map; the picture at `frame` on a screen of `screen`.
struct Gif {
    QSize screen;
    QRect frame;
    QByteArray indices;
    QList<QRgb> colours;
    int transparent = -1;
    bool interlaced = false;
    bool local = false;
};
QByteArray WriteGif(const Gif& gif);

// HEIC (HEVC) or AVIF (AV1) through libheif's encoders, from an RGBA8888 picture (with alpha
// when `alpha`), at quality 90; empty when no encoder is there.
QByteArray WriteHeif(const QImage& rgba, bool avif, bool alpha, const QByteArray& profile = {});

} // namespace formats
