// Reading each format the program reads through a library, beside that library's own decoding
// of the same file into a ready buffer: the floor every reader is judged against.

#include "banc.h"
#include "coeur/Lecture.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "photo.h"
#include "plateforme/io/FileStream.h"

#include <QDir>
#include <QFile>

#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <map>
#include <memory>
#include <vector>

namespace {

// A 12-megapixel photo in each format, written once.
QString FileOf(const std::string& format) {
    // Maps a format to its file's path. A failure is kept as an empty path, so the picture is not
    // built again for that format and both of its benchmarks are skipped.
    static std::map<std::string, QString> files;
    if (auto found = files.find(format); found != files.end())
        return found->second;
    const QSize size = banc::PictureSize(12);
    const QImage photo = fixtures::MakePhoto(size.width(), size.height());
    const QImage rgba = photo.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    if (format == "png") {
        formats::Png png;
        png.width = rgba.width();
        png.height = rgba.height();
        png.colourType = PNG_COLOR_TYPE_RGB;
        const QImage rgb = photo.convertToFormat(QImage::Format_RGB888);
        // Rows are copied one by one because QImage may pad a scan line to a multiple of four
        // bytes, while png.rows gets just width * 3: 12,000 bytes for 4000 pixels.
        for (int y = 0; y < rgb.height(); ++y)
            png.rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
        bytes = formats::WritePng(png);
    } else if (format == "webp") {
        bytes = formats::WriteWebp(rgba, false);
    } else if (format == "tiff") {
        bytes = formats::WriteTiff(rgba, "rgb");
    } else if (format == "heic") {
        bytes = formats::WriteHeif(rgba, false, false);
    } else if (format == "gif") {
        formats::Gif gif;
        gif.screen = rgba.size();
        gif.frame = QRect(QPoint(0, 0), rgba.size());
        const QImage indexed = photo.convertToFormat(QImage::Format_Indexed8);
        for (int y = 0; y < indexed.height(); ++y)
            gif.indices.append(reinterpret_cast<const char*>(indexed.constScanLine(y)),
                               indexed.width());
        gif.colours = indexed.colorTable();
        // The conversion may give fewer than 256 colours; black fills the rest, so every possible
        // index byte has an entry.
        gif.colours.resize(256, qRgb(0, 0, 0));
        bytes = formats::WriteGif(gif);
    }
    const QString path =
        QDir(banc::FixtureFolder()).filePath(QString::fromStdString("photo12." + format));
    QFile file(path);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return files[format] = QString();
    return files[format] = path;
}

// The libraries' own decodings, as a program calling them directly would write them: the file
// read whole, decoded into 24-bit (or 32-bit where the library gives only that) rows.
void PngFloor(const QString& path) {
    const QByteArray bytes = fixtures::ReadFile(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.constData(), size_t(bytes.size()));
    // Set between the two calls: the first fills in the size and the file's own format, and this
    // choice fixes both the conversion and PNG_IMAGE_SIZE, here 4000 x 3000 x 3 = 36,000,000
    // bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> buffer(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr);
    benchmark::DoNotOptimize(buffer.data());
}

void WebpFloor(const QString& path) {
    const QByteArray bytes = fixtures::ReadFile(path);
    int width = 0, height = 0;
    // The library allocates the pixels itself, so that cost is part of the floor, and the buffer
    // must go back through WebPFree.
    uint8_t* rgb = WebPDecodeRGB(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 size_t(bytes.size()), &width, &height);
    benchmark::DoNotOptimize(rgb);
    WebPFree(rgb);
}

void TiffFloor(const QString& path) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // One 32-bit value per pixel, 48 MB for 12 megapixels. ORIENTATION_TOPLEFT below asks for the
    // top row first, where the plain TIFFReadRGBAImage puts the bottom row first.
    std::vector<uint32_t> raster(size_t(width) * height);
    TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
    benchmark::DoNotOptimize(raster.data());
    TIFFClose(tiff);
}

void GifFloor(const QString& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    // Reads every frame as palette indices, without turning them into colours. The frames belong
    // to gif and go with DGifCloseFile, so they are used before it.
    DGifSlurp(gif);
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &error);
}

void HeifFloor(const QString& path) {
    heif_context* context = heif_context_alloc();
    heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    heif_image* image = nullptr;
    // The pixels are decoded here; the earlier calls only read the container and find the primary
    // image. Interleaved RGB gives 24-bit pixels in one plane.
    heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    benchmark::DoNotOptimize(image);
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
}

using Floor = void (*)(const QString&);

void Ours(benchmark::State& state, const std::string& format, Floor floor) {
    // Fetched before the loop, so making the file is not timed.
    const QString path = FileOf(format);
    if (path.isEmpty())
        return state.SkipWithError("no file of this format could be made");
    bool ok = true;
    banc::MeasureAgainst(
        state,
        [&] {
            const std::optional<travail::ImageLue> read = fixtures::Read(path);
            // Once false it stays false, so one bad reading in any iteration turns the whole
            // benchmark into an error after the loop.
            ok = ok && read && !read->image.isNull();
            benchmark::DoNotOptimize(read);
        },
        [&] { floor(path); });
    if (!ok)
        state.SkipWithError("LireImage did not give the picture");
}

} // namespace

void RegisterFormats() {
    const std::pair<const char*, Floor> formats[] = {
        {"png", PngFloor}, {"webp", WebpFloor}, {"tiff", TiffFloor},
        {"gif", GifFloor}, {"heic", HeifFloor},
    };
    for (const auto& [format, floor] : formats) {
        const std::string name = format;
        // The 12 only labels the run and, being under 24, picks the 0.5 s minimum time; FileOf
        // fixes the picture size itself.
        banc::Add("formats/" + name + "/floor_library", 12,
                  [name, floor = floor](benchmark::State& s) {
                      const QString path = FileOf(name);
                      if (path.isEmpty())
                          return s.SkipWithError("no file of this format could be made");
                      banc::Measure(s, [&] { floor(path); });
                  });
        banc::Add("formats/" + name + "/LireImage", 12,
                  [name, floor = floor](benchmark::State& s) { Ours(s, name, floor); });
    }
}
