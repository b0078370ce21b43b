/*
 * Encodes test pictures as PNG, WebP, TIFF, GIF, HEIF and AVIF with the format libraries, and
 * returns the file's bytes. PNG, GIF and HEIF output is collected by callbacks that append to a
 * QByteArray, WebP comes back in a library buffer, and TIFF passes through a temporary file. A
 * PNG, WebP, GIF or HEIF encode that fails gives an empty array, never a partial file. Library
 * objects are released on the failure paths as well.
 */
#include "formatwriters.h"

#include <QTemporaryFile>

#include <csetjmp>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace formats {

namespace {

// The io pointer is the array EncodePng registered. libpng calls this many times for one file,
// hence the append.
void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// libpng's own error handling longjmps here; the fixtures are always valid, so it only ends
// the write.
bool EncodePng(png_structp png, png_infop info, const Png& p, QByteArray* out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    // The empty function is the flush callback: an array in memory has nothing to flush.
    png_set_write_fn(png, out, AppendPng, [](png_structp) {});
    // libpng refuses sides above 1,000,000 by default; this lets a fixture declare any size the
    // format can hold.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.depth, p.colourType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const QRgb c : p.palette)
        palette.push_back(png_color{png_byte(qRed(c)), png_byte(qGreen(c)), png_byte(qBlue(c))});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // One tRNS chunk at most, the first match winning: an alpha for each palette entry, a single
    // transparent grey, or a single transparent colour. A negative trnsGrey means none.
    png_color_16 colour{};
    if (!p.paletteAlphas.isEmpty())
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(p.paletteAlphas.constData()),
                     int(p.paletteAlphas.size()), nullptr);
    else if (p.trnsGrey >= 0) {
        colour.gray = png_uint_16(p.trnsGrey);
        png_set_tRNS(png, info, nullptr, 0, &colour);
    } else if (p.trnsRgb.size() == 3) {
        colour.red = png_uint_16(p.trnsRgb[0]);
        colour.green = png_uint_16(p.trnsRgb[1]);
        colour.blue = png_uint_16(p.trnsRgb[2]);
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (!p.profile.isEmpty())
        png_set_iCCP(png, info, "ICC", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(p.profile.constData()),
                     png_uint_32(p.profile.size()));
    png_write_info(png, info);
    // Makes a file cut short: the header announces the full height, but only this many rows of
    // zeros follow and no end chunk. One row buffer serves them all, so a huge declared height
    // costs little memory. The flush pushes out what zlib still holds; otherwise the rows might
    // never reach `out`.
    if (p.rowsWritten >= 0) {
        const std::vector<png_byte> zeros(png_get_rowbytes(png, info));
        for (int y = 0; y < p.rowsWritten; ++y)
            png_write_row(png, zeros.data());
        png_write_flush(png);
        return true;
    }
    // The rows lie one after another without padding, so their length follows from the total;
    // height must not be zero here.
    const qsizetype rowBytes = p.rows.size() / p.height;
    // For Adam7, libpng wants the whole picture handed over seven times and picks each pass's
    // pixels itself. Without interlacing, one pass is enough.
    const int passes = p.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < p.height; ++y)
            png_write_row(png,
                          reinterpret_cast<png_const_bytep>(p.rows.constData() + y * rowBytes));
    png_write_end(png, nullptr);
    return true;
}

} // namespace

// Owns both libpng structures. EncodePng just returns false after an error, so they are destroyed
// here whatever the outcome, and bytes already appended are dropped.
QByteArray WritePng(const Png& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    QByteArray out;
    if (!EncodePng(png, info, p, &out))
        out.clear();
    png_destroy_write_struct(&png, &info);
    return out;
}

// A failed encode returns size 0 and leaves `data` null, which makes the result empty. Lossless
// still lets the encoder change the colour under fully transparent pixels, so a comparison should
// ignore it there.
QByteArray WriteWebp(const QImage& picture, bool lossless) {
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    uint8_t* data = nullptr;
    const size_t size = lossless
                            ? WebPEncodeLosslessRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                                     int(rgba.bytesPerLine()), &data)
                            : WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                             int(rgba.bytesPerLine()), 90, &data);
    QByteArray out(reinterpret_cast<const char*>(data), qsizetype(size));
    WebPFree(data);
    return out;
}

// `ok` chains the calls: after the first failure no more mux calls are made, yet the clean-up at
// the end still runs.
QByteArray WriteWebpAnimation(QSize canvas, const QList<QPair<QPoint, QImage>>& frames) {
    WebPMux* mux = WebPMuxNew();
    bool ok = WebPMuxSetCanvasSize(mux, canvas.width(), canvas.height()) == WEBP_MUX_OK;
    // An opaque white background, and a loop count of 0, which means endless.
    const WebPMuxAnimParams params{0xFFFFFFFFu, 0};
    ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
    for (const auto& [at, picture] : frames) {
        const QByteArray still = WriteWebp(picture, true);
        WebPMuxFrameInfo frame{};
        frame.bitstream = {reinterpret_cast<const uint8_t*>(still.constData()),
                           size_t(still.size())};
        // WebP stores frame offsets halved, so the mux rounds odd ones down: a frame placed at 5
        // lands at 4.
        frame.x_offset = at.x();
        frame.y_offset = at.y();
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        // No disposal, with blending: each frame is drawn over what the earlier ones left, which
        // shows through its transparent pixels.
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_BLEND;
        // The 1 makes the mux copy the bitstream; `still` dies at the end of this iteration,
        // before the file is assembled.
        ok = ok && WebPMuxPushFrame(mux, &frame, 1) == WEBP_MUX_OK;
    }
    WebPData assembled;
    // Makes the WebPDataClear below harmless when a failure has kept assembly from running.
    WebPDataInit(&assembled);
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    QByteArray out =
        ok ? QByteArray(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size))
           : QByteArray();
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

QByteArray WithWebpProfile(const QByteArray& webp, const QByteArray& profile) {
    const WebPData file{reinterpret_cast<const uint8_t*>(webp.constData()), size_t(webp.size())};
    // Null when the bytes do not parse as WebP.
    WebPMux* mux = WebPMuxCreate(&file, 1);
    if (mux == nullptr)
        return {};
    const WebPData icc{reinterpret_cast<const uint8_t*>(profile.constData()),
                       size_t(profile.size())};
    WebPData assembled;
    WebPDataInit(&assembled);
    // Assembly rebuilds the container with the extended header that announces the profile.
    // Appending the chunk to the old bytes would not set that flag.
    const bool ok = WebPMuxSetChunk(mux, "ICCP", &icc, 1) == WEBP_MUX_OK &&
                    WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    QByteArray out =
        ok ? QByteArray(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size))
           : QByteArray();
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// `kind` selects the sample layout; a name not tested below gives plain 8-bit RGB in strips.
// `orientation` is just written as a tag: the pixels are stored as they stand in `picture`, not
// turned to match.
QByteArray WriteTiff(const QImage& picture, const QByteArray& kind, int orientation,
                     const QByteArray& profile) {
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    QTemporaryFile file;
    if (!file.open())
        return {};
    // Closing keeps the file and its name, so libtiff can open it by path. The QTemporaryFile
    // deletes it when the function returns, after it has been read back.
    file.close();
    TIFF* tiff = TIFFOpen(file.fileName().toLocal8Bit().constData(), "w");
    if (tiff == nullptr)
        return {};
    const int w = rgba.width(), h = rgba.height();
    const bool grey = kind == "grey", palette = kind == "palette", alpha = kind == "rgba";
    const bool deep = kind == "rgb16", tiled = kind == "tiled";
    const int samples = grey || palette ? 1 : alpha ? 4 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(deep ? 16 : 8));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 uint16_t(grey      ? PHOTOMETRIC_MINISBLACK
                          : palette ? PHOTOMETRIC_PALETTE
                                    : PHOTOMETRIC_RGB));
    // A fourth sample needs a declared meaning. Unassociated alpha says the colours are not
    // premultiplied, as in Format_RGBA8888.
    if (alpha) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (!profile.isEmpty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.constData());
    QList<QRgb> colours;
    if (palette) {
        std::vector<uint16_t> r(256), g(256), b(256);
        // Entries are numbered in the order the colours first appear, row by row. The list stops
        // at 256, so a picture for this kind should have no more colours than that.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!colours.contains(rgba.pixel(x, y)) && colours.size() < 256)
                    colours << rgba.pixel(x, y);
        for (int i = 0; i < colours.size(); ++i) {
            // TIFF colour maps hold 16-bit values. Multiplying by 257 repeats the byte, so 128
            // becomes 32896 (0x8080) and 255 becomes 65535, full scale to full scale.
            r[size_t(i)] = uint16_t(qRed(colours[i]) * 257);
            g[size_t(i)] = uint16_t(qGreen(colours[i]) * 257);
            b[size_t(i)] = uint16_t(qBlue(colours[i]) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // Each pixel's samples as the kind stores them.
    const auto fill = [&](int x, int y, uchar* at) {
        const uchar* p = rgba.constScanLine(y) + x * 4;
        if (grey) {
            // Red stands for all three channels, so the picture should already be grey.
            at[0] = p[0];
        } else if (palette) {
            at[0] = uchar(colours.indexOf(rgba.pixel(x, y)));
        } else if (deep) {
            for (int c = 0; c < 3; ++c) {
                // Widened like the colour map, in the machine's byte order, which is what libtiff
                // expects from its caller. memcpy avoids a 16-bit write through a byte pointer.
                const uint16_t v = uint16_t(p[c] * 257);
                std::memcpy(at + 2 * c, &v, 2);
            }
        } else {
            std::memcpy(at, p, size_t(samples));
        }
    };
    // 6 for "rgb16", 4 for "rgba", 1 for "grey" and "palette", 3 otherwise.
    const int pixelBytes = samples * (deep ? 2 : 1);
    if (tiled) {
        // TIFF wants tile sides in multiples of 16, so these are the smallest. A picture 20 pixels
        // wide takes two tiles across, the second holding 4 real columns.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, uint32_t(16));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, uint32_t(16));
        std::vector<uchar> tile(size_t(16 * 16 * pixelBytes));
        for (int ty = 0; ty < h; ty += 16)
            for (int tx = 0; tx < w; tx += 16) {
                // The buffer is reused, so without this an edge tile would carry the previous
                // tile's pixels in its unused part.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = ty; y < std::min(h, ty + 16); ++y)
                    for (int x = tx; x < std::min(w, tx + 16); ++x)
                        fill(x, y, tile.data() + ((y - ty) * 16 + (x - tx)) * pixelBytes);
                TIFFWriteTile(tiff, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0);
            }
    } else {
        // Small strips make even a small picture span several: 10 rows give strips of 4, 4 and 2.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(4));
        std::vector<uchar> row(size_t(w * pixelBytes));
        // Rows go in order from the top, because compressed strips cannot be written at random.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                fill(x, y, row.data() + x * pixelBytes);
            TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0);
        }
    }
    // Closing writes the last strip and the directory, so it must come before the file is read
    // back.
    TIFFClose(tiff);
    QFile written(file.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

namespace {

// giflib takes a returned count other than `length` as a write error.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

} // namespace

QByteArray WriteGif(const Gif& g) {
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGif, &error);
    if (gif == nullptr)
        return {};
    // Maps are powers of two.
    int count = 2;
    while (count < g.colours.size())
        count *= 2;
    // Entries beyond the given colours stay black: 5 colours give a map of 8 with three black
    // ones.
    std::vector<GifColorType> entries(size_t(count), GifColorType{0, 0, 0});
    for (int i = 0; i < g.colours.size(); ++i)
        entries[size_t(i)] =
            GifColorType{GifByteType(qRed(g.colours[i])), GifByteType(qGreen(g.colours[i])),
                         GifByteType(qBlue(g.colours[i]))};
    ColorMapObject* map = GifMakeMapObject(count, entries.data());
    // Selects GIF89a, which the transparency extension belongs to. The version goes out with the
    // screen descriptor, so it must be set before that.
    EGifSetGifVersion(gif, true);
    // The map is written once, either here for the whole file or with the image when `local` is
    // set.
    bool ok = EGifPutScreenDesc(gif, g.screen.width(), g.screen.height(), 8, 0,
                                g.local ? nullptr : map) == GIF_OK;
    // A graphics control block applies to the image that follows it, so it goes out before the
    // image descriptor. A negative index means no transparency.
    if (g.transparent >= 0) {
        GraphicsControlBlock control{};
        control.TransparentColor = g.transparent;
        GifByteType block[4];
        const size_t length = EGifGCBToExtension(&control, block);
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), block) == GIF_OK;
    }
    const QRect f = g.frame;
    ok = ok && EGifPutImageDesc(gif, f.x(), f.y(), f.width(), f.height(), g.interlaced,
                                g.local ? map : nullptr) == GIF_OK;
    // The descriptor only announces interlacing; giflib writes lines in the order it gets them.
    // Eight rows go out as 0, 4, 2, 6, 1, 3, 5, 7, while `indices` stays top row first.
    QList<int> order;
    if (g.interlaced) {
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < f.height(); y += step)
                order << y;
    } else {
        for (int y = 0; y < f.height(); ++y)
            order << y;
    }
    for (const int y : order) {
        // A copy of the row, because EGifPutLine takes a writable buffer and may alter it.
        QByteArray line = g.indices.mid(qsizetype(y) * f.width(), f.width());
        ok = ok &&
             EGifPutLine(gif, reinterpret_cast<GifPixelType*>(line.data()), f.width()) == GIF_OK;
    }
    // Closing writes the trailer through AppendGif, so `out` is complete only after it. The map is
    // still ours to free, since giflib works on copies of it.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return ok ? out : QByteArray();
}

namespace {

// `out` is the pointer given to heif_context_write. The message is a literal, so it stays valid
// after the return.
heif_error AppendHeif(heif_context*, const void* data, size_t size, void* out) {
    static_cast<QByteArray*>(out)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace

// Each step runs only if the one before it succeeded. A libheif without an encoder for the wanted
// format, HEVC or AV1, stops at the first, and the result is empty.
QByteArray WriteHeif(const QImage& picture, bool avif, bool alpha, const QByteArray& profile) {
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    QByteArray out;
    if (heif_context_get_encoder_for_format(
            context, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
                .code == heif_error_Ok &&
        heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, rgba.width(), rgba.height(), 8)
                .code == heif_error_Ok) {
        // libheif may pad its rows, so the plane is addressed by the stride it reports and not by
        // width times bytes.
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Without alpha the target has three bytes a pixel against the source's four, hence a copy
        // pixel by pixel that leaves the fourth out.
        const int bytes = alpha ? 4 : 3;
        for (int y = 0; y < rgba.height(); ++y)
            for (int x = 0; x < rgba.width(); ++x)
                std::memcpy(plane + y * stride + x * bytes, rgba.constScanLine(y) + x * 4,
                            size_t(bytes));
        // "prof" is the colour box type for an unrestricted ICC profile. It must be attached
        // before encoding to end up in the file.
        if (!profile.isEmpty())
            heif_image_set_raw_color_profile(image, "prof", profile.constData(),
                                             size_t(profile.size()));
        heif_encoder_set_lossy_quality(encoder, 90);
        // The 1 is the version of the writer structure, not a count.
        heif_writer writer{1, AppendHeif};
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code !=
                heif_error_Ok ||
            heif_context_write(context, &writer, &out).code != heif_error_Ok)
            out.clear();
    }
    // Both pointers stay null until their creating call succeeds, so only what was made is
    // released.
    if (image != nullptr)
        heif_image_release(image);
    if (encoder != nullptr)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

} // namespace formats
