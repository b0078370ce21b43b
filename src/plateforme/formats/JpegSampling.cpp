#include "plateforme/formats/JpegSampling.h"

#include "plateforme/pixels/Graphics.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace plateforme {

namespace {

// libjpeg's YCbCr-to-RGB tables: 16-bit fixed point, built and rounded as it builds them.
struct YccTables {
    int crRed[256];
    int cbBlue[256];
    int crGreen[256];
    int cbGreen[256];

    YccTables() {
        constexpr int kScaleBits = 16;
        constexpr qint64 kHalf = qint64(1) << (kScaleBits - 1);
        const auto fix = [](double v) { return qint64(v * (1 << kScaleBits) + 0.5); };
        for (int i = 0; i < 256; ++i) {
            const qint64 x = i - 128;
            crRed[i] = int((fix(1.40200) * x + kHalf) >> kScaleBits);
            cbBlue[i] = int((fix(1.77200) * x + kHalf) >> kScaleBits);
            crGreen[i] = int(-fix(0.71414) * x);
            cbGreen[i] = int(-fix(0.34414) * x + kHalf);
        }
    }
};

const YccTables& Tables() {
    static const YccTables tables;
    return tables;
}

uchar Limit(int v) {
    return uchar(std::clamp(v, 0, 255));
}

} // namespace

bool RawSampler::Suits(const jpeg_decompress_struct& cinfo) {
    if (cinfo.num_components != 3 || cinfo.jpeg_color_space != JCS_YCbCr ||
        cinfo.out_color_space != JCS_RGB || cinfo.quantize_colors || !cinfo.do_fancy_upsampling ||
        cinfo.scale_num != cinfo.scale_denom)
        return false;
    const jpeg_component_info* c = cinfo.comp_info;
    for (int i = 1; i < 3; ++i) {
        if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1)
            return false;
    }
    const int h = c[0].h_samp_factor, v = c[0].v_samp_factor;
    const bool sampling = (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2);
    // Narrower chroma is upsampled by plain replication, which is not done here.
    return sampling && (h == 1 || (qint64(cinfo.image_width) + 1) / 2 > 2);
}

RawSampler::RawSampler(const jpeg_decompress_struct& cinfo, const SampleGrid& grid, QImage& target)
    : target_(target), bandCount_(int(cinfo.total_iMCU_rows)), h_(cinfo.comp_info[0].h_samp_factor),
      v_(cinfo.comp_info[0].v_samp_factor),
      chromaHeight_(int(cinfo.comp_info[1].downsampled_height)), columns_(size_t(target.width())) {
    for (size_t c = 0; c < 3; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        bandRows_[c] = info.v_samp_factor * DCTSIZE;
        // Whole blocks, and one MCU more, as libjpeg writes them.
        const size_t stride = (size_t(info.width_in_blocks) + size_t(info.h_samp_factor)) * DCTSIZE;
        for (Slot& band : bands_) {
            band.samples[c].resize(stride * size_t(bandRows_[c]));
            band.rows[c].resize(size_t(bandRows_[c]));
            for (size_t r = 0; r < band.rows[c].size(); ++r)
                band.rows[c][r] = band.samples[c].data() + r * stride;
            band.image[c] = band.rows[c].data();
        }
    }
    const int chromaWidth = int(cinfo.comp_info[1].downsampled_width);
    for (int x = 0; x < target.width(); ++x) {
        Column& column = columns_[size_t(x)];
        column.luma = grid.columns[size_t(x)];
        column.nearer = column.luma / h_;
        // An even column leans on the chroma sample to its left, an odd one on the one to its
        // right; the edges repeat themselves. The rounding alternates likewise.
        const bool odd = h_ == 2 && (column.luma & 1) != 0;
        column.farther = h_ == 1 ? column.nearer
                         : odd   ? std::min(column.nearer + 1, chromaWidth - 1)
                                 : std::max(column.nearer - 1, 0);
        column.bias = v_ == 2 ? (odd ? 7 : 8) : (odd ? 2 : 1);
    }
    rows_.reserve(grid.rows.size());
    for (size_t j = 0; j < grid.rows.size(); ++j)
        rows_.emplace_back(grid.rows[j], int(j));
    std::stable_sort(rows_.begin(), rows_.end());
}

void RawSampler::Done(int k) {
    // Rows of the last band read may still need the next band's first chroma row.
    FillUpTo(k + 1 == bandCount_ ? INT_MAX : k * bandRows_[0]);
}

void RawSampler::FillUpTo(int limit) {
    int filled = -1;
    for (; next_ < rows_.size(); ++next_) {
        const auto [y, row] = rows_[next_];
        if (y >= limit)
            return;
        uchar* to = target_.scanLine(row);
        if (next_ > 0 && y == filled) {
            std::memcpy(to, target_.constScanLine(rows_[next_ - 1].second),
                        size_t(target_.width()) * 3);
            continue;
        }
        if (h_ == 1)
            FillRow<1, 1>(y, to);
        else if (v_ == 1)
            FillRow<2, 1>(y, to);
        else
            FillRow<2, 2>(y, to);
        filled = y;
    }
}

template <int H, int V> void RawSampler::FillRow(int y, uchar* to) const {
    const YccTables& t = Tables();
    const JSAMPLE* luma = Row(0, y);
    // The chroma row nearest to this row, and the next nearest: above for an even row, below for
    // an odd one, the edge row repeating itself.
    const int near = y / V;
    const int far = V == 1         ? near
                    : (y & 1) != 0 ? std::min(near + 1, chromaHeight_ - 1)
                                   : std::max(near - 1, 0);
    const JSAMPLE* cb = Row(1, near);
    const JSAMPLE* cr = Row(2, near);
    const JSAMPLE* cbFar = Row(1, far);
    const JSAMPLE* crFar = Row(2, far);
    for (const Column& c : columns_) {
        int blue, red;
        if constexpr (V == 2) {
            // Triangle filter in both directions: 9/16, 3/16, 3/16, 1/16.
            blue = (3 * (3 * cb[c.nearer] + cbFar[c.nearer]) + 3 * cb[c.farther] +
                    cbFar[c.farther] + c.bias) >>
                   4;
            red = (3 * (3 * cr[c.nearer] + crFar[c.nearer]) + 3 * cr[c.farther] + crFar[c.farther] +
                   c.bias) >>
                  4;
        } else if constexpr (H == 2) {
            blue = (3 * cb[c.nearer] + cb[c.farther] + c.bias) >> 2;
            red = (3 * cr[c.nearer] + cr[c.farther] + c.bias) >> 2;
        } else {
            blue = cb[c.nearer];
            red = cr[c.nearer];
        }
        const int l = luma[c.luma];
        *to++ = Limit(l + t.crRed[red]);
        *to++ = Limit(l + ((t.cbGreen[blue] + t.crGreen[red]) >> 16));
        *to++ = Limit(l + t.cbBlue[blue]);
    }
}

} // namespace plateforme
