#pragma once

#include "plateforme/formats/HeifLayout.h"
#include "plateforme/io/FileStream.h"

#include <QImage>

#include <atomic>
#include <functional>
#include <optional>

namespace plateforme {

// A grid of HEVC tiles (see HeifLayout) decoded by libde265 tile by tile, `threads` tiles at
// once, each converted into its place in an RGB888 picture of `size` as libheif converts and
// pastes it: the same decoder, the same sums in floating point, from the tile's nclx colours or
// else its stream's. libheif would paste each tile's planes into three planes of the whole
// picture first, and convert them one pixel at a time. Nothing where libheif must decode the
// picture instead (a tile decoded in another layout or depth, colours from primaries). Throws
// as libheif's errors are told: "Image HEIF incomplète" where a tile's units run past its data,
// "Image HEIF incorrecte" where a tile gives no picture; EAbandoned once `cancel` is set, at the
// next tile.
std::optional<QImage> DecodeHevcGrid(const HevcGrid& grid, const ByteSource& file, QSize size,
                                     int threads, const std::atomic<bool>* cancel);

// The same picture's rows in order, row(y, pixels) for each, a row of tiles decoded at a time on
// `threads` threads into a stripe of its own: the whole picture is never held. False where
// libheif must decode the picture instead, which may be told once rows were given.
bool DecodeHevcGridRows(const HevcGrid& grid, const ByteSource& file, QSize size, int threads,
                        const std::function<void(int, const uchar*)>& row);

} // namespace plateforme
