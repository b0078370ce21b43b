/*
 * Makes test pictures and JPEG bytes, and reads and writes files for the suites. The JPEG makers
 * differ in the sample function they hand to Encode, which does all the libjpeg work;
 * WithClaimedSize alters bytes already encoded.
 */
#include "fixtures.h"

#include <QDir>
#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

QImage DistinctPixels(int width, int height, QImage::Format format) {
    // Painted as RGB32 because setPixel takes a colour there; an indexed format would expect an
    // index.
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y,
                             qRgb((x * 7 + y * 13) & 255, (x * 29) & 255, (y * 31 + x) & 255));
    return picture.convertToFormat(format);
}

namespace {

// Encodes with libjpeg's own defaults; `sample(x, y, c)` gives each component of each pixel.
template <class Sample>
QByteArray Encode(int width, int height, int components, int quality, bool adobe, bool progressive,
                  QSize lumaSampling, Sample sample) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // Set before jpeg_create_compress, which can itself report an error. This standard handler
    // exits the process on a fatal one, so Encode has no failure result.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one and grows it; the caller must release it with
    // free().
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // Reads in_color_space, so it comes after it, and resets quality, markers and sampling, so
    // those are changed below.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // libjpeg marks CMYK files as Adobe by default. The flag changes the marker alone: the samples
    // are stored as given either way.
    if (components == 4)
        cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    // Chroma keeps factors of 1 × 1, so luma's set the ratio: with 2 × 2, one chroma sample covers
    // four pixels.
    if (components == 3) {
        cinfo.comp_info[0].h_samp_factor = lumaSampling.width();
        cinfo.comp_info[0].v_samp_factor = lumaSampling.height();
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * size_t(components));
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x * components + c)] = JSAMPLE(sample(x, y, c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    free(buffer);
    return bytes;
}

} // namespace

// Component 0 rises from 0 by up to 40 across and 60 down; each further one starts 60 higher and
// climbs 50 more across.
QByteArray MakeJpeg(int width, int height, int components, int quality, bool adobe,
                    bool progressive, QSize lumaSampling) {
    return Encode(width, height, components, quality, adobe, progressive, lumaSampling,
                  [&](int x, int y, int c) {
                      return (x * (40 + 50 * c) / std::max(1, width)) +
                             (y * 60 / std::max(1, height)) + 60 * c;
                  });
}

// Grey is the plain average, (30, 60, 90) giving 60. `components` must be 1 or 3, as a source
// pixel has three bytes.
QByteArray MakeJpegOf(const QImage& picture, int components, bool progressive, QSize lumaSampling) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    return Encode(rgb.width(), rgb.height(), components, 90, true, progressive, lumaSampling,
                  [&](int x, int y, int c) {
                      const uchar* p = rgb.constScanLine(y) + 3 * x;
                      return components == 1 ? (p[0] + p[1] + p[2]) / 3 : int(p[c]);
                  });
}

QByteArray MakeFlatJpeg(int width, int height, const QList<int>& components, int quality,
                        bool adobe) {
    return Encode(width, height, int(components.size()), quality, adobe, false, QSize(2, 2),
                  [&](int, int, int c) { return components[c]; });
}

// Looks for the baseline marker, then the progressive one; `jpeg` must hold one of them. Marker,
// length and precision take five bytes, then come height and width, high byte first: 300 is stored
// as 0x01, 0x2C.
QByteArray WithClaimedSize(QByteArray jpeg, int width, int height) {
    qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        sof = jpeg.indexOf(QByteArray("\xFF\xC2", 2));
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width);
    return jpeg;
}

// A short write counts as a failure too.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString WriteIn(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(folder).filePath(name);
    // Removing first replaces a leftover link or write-protected file instead of writing through
    // it.
    QFile::remove(path);
    if (!WriteFile(path, bytes))
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace fixtures
