#pragma once

#include "plateforme/io/FileStream.h"

#include <QSize>
#include <QtGlobal>

#include <optional>
#include <vector>

// What the boxes of a HEIF or AVIF file say of the pictures libheif decodes for its primary
// picture, read before libheif reads anything: the file's meta box walked by a small parser of
// our own, within bounds (the meta box's size, the boxes and items it holds), and each coded
// picture's size read from its codec's own parameters (HEVC's sequence parameter sets, AV1's
// sequence header), which decide what the decoder allocates, whatever the ispe box says.
namespace plateforme {

// One HEVC picture a grid's tiles show, as its decoder is given it.
struct HevcTile {
    // Its configuration box's parameter sets (HevcGrid::configurations).
    int configuration = 0;
    // Where its units lie in the file: offset and length of each extent.
    std::vector<std::pair<qint64, qint64>> extents;
    // Its colr box's nclx colours, when it has one (the last one, as libheif takes them);
    // otherwise its stream's say.
    bool nclx = false;
    int matrix = 2;
    bool fullRange = false;
};

// A grid of 8-bit 4:2:0 HEVC tiles, all in the file, of one size, that covers the picture.
struct HevcGrid {
    int columns = 0;
    int rows = 0;
    QSize tile;
    // Each configuration box's parameter sets, each after a 4-byte length as the pictures' own
    // units are; each picture once, however many tiles show it: what they hold is within the
    // boxes' and the file's size.
    std::vector<std::vector<uchar>> configurations;
    std::vector<HevcTile> pictures;
    // Row by row, the picture each tile shows.
    std::vector<int> tiles;
    // Then turned and mirrored, as EXIF orientations one after the other.
    std::vector<int> turns;
};

struct HeifLayout {
    // The primary picture's size as its ispe box says it, before any crop or turn: for a grid,
    // the whole picture's.
    QSize primary;
    // The largest size its coded pictures are decoded at, its own crop aside (near `primary`).
    QSize coded;
    // Pixels of the largest picture decoded on the way besides the primary one (a tile of a
    // grid, a layer of an overlay, the source of an identity), 0 when there is none.
    qint64 largestPiece = 0;
    // Whether the primary picture is cropped, turned or mirrored after decoding (a copy each).
    bool transformed = false;
    // The primary picture when it is such a grid, not cropped: its tiles can be decoded and
    // converted one by one, without libheif.
    std::optional<HevcGrid> grid;
};

// The layout of the file's primary picture. EPictureTooLarge when its ispe box claims more
// pixels than the bound; EInvalidGraphic ("Image HEIF incorrecte") when its boxes cannot be read
// within their bounds, or when a picture decoded for the primary one is coded at a size (HEVC:
// its sequence parameter sets'; AV1: its sequence headers' largest frame) that differs from its
// ispe box's by a coding block or more, or its parameters cannot be read. A picture without any
// (neither in its configuration box nor in its data) passes: its decoder has none either.
HeifLayout ReadHeifLayout(const ByteSource& bytes);

} // namespace plateforme
