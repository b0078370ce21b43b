#pragma once

#include "plateforme/pixels/Graphics.h"

#include <QImage>

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace plateforme {

// libjpeg's fancy upsampling and YCbCr-to-RGB conversion, done only at the pixels that a
// nearest-neighbour reduction samples. libjpeg hands over each component as its inverse DCT
// leaves it (raw data, one band of iMCU rows at a time), so that the upsampling and colour
// conversion of every other pixel, a good part of the decoding, is never done. The formulas are
// those of libjpeg-turbo's C upsampler and colour deconverter, which its SIMD code matches bit
// for bit: the result equals sampling the decoded RGB picture.
class RawSampler {
public:
    // Whether a decoding to 24-bit RGB at full scale can go this way (header read, decoding not
    // started): YCbCr at 4:4:4, 4:2:2 or 4:2:0, where libjpeg upsamples the chroma with its
    // triangle filter, which it does when the chroma is more than two samples wide.
    static bool Suits(const jpeg_decompress_struct& cinfo);

    // Decoding started with raw_data_out; `target` is the sampled picture, of the grid's size
    // in RGB888.
    RawSampler(const jpeg_decompress_struct& cinfo, const SampleGrid& grid, QImage& target);

    // Where libjpeg writes band k (max_v_samp_factor × 8 rows).
    JSAMPIMAGE Band(int k) { return bands_[size_t(k % kBands)].image.data(); }
    // Band k is written: fills the target rows whose sources it completes.
    void Done(int k);

private:
    // A band is kept until the next two are read: a row's chroma may lie one row above or below
    // its band.
    static constexpr int kBands = 3;

    struct Slot {
        std::array<std::vector<JSAMPLE>, 3> samples;
        std::array<std::vector<JSAMPROW>, 3> rows;
        std::array<JSAMPARRAY, 3> image{};
    };

    // Where one target column takes its luma and its two nearest chroma samples.
    struct Column {
        int luma;
        int nearer;
        int farther;
        int bias;
    };

    const JSAMPLE* Row(int component, int y) const {
        const Slot& band = bands_[size_t(y / bandRows_[size_t(component)] % kBands)];
        return band.rows[size_t(component)][size_t(y % bandRows_[size_t(component)])];
    }
    void FillUpTo(int limit);
    template <int H, int V> void FillRow(int y, uchar* to) const;

    QImage& target_;
    int bandCount_;
    int h_;
    int v_;
    int chromaHeight_;
    std::array<int, 3> bandRows_{};
    std::array<Slot, kBands> bands_;
    std::vector<Column> columns_;
    // Target rows by the source row they take, in reading order.
    std::vector<std::pair<int, int>> rows_;
    size_t next_ = 0;
};

} // namespace plateforme
