#pragma once

#include <QByteArray>
#include <QImage>

namespace banc {

// A photo-like 24-bit RGB picture made in code: layered smooth value noise (sky, ground and
// texture), hard-edged shapes and thin lines over it, and a fine per-pixel grain, so that a JPEG
// of it costs what a camera picture costs to decode. The same seed gives the same scene at
// every size.
QImage MakePhoto(int width, int height, quint32 seed = 1);

} // namespace banc
