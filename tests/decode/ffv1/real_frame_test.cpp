// Cross-check of the symbol coders against real ffmpeg streams: a version 0
// or 1 key frame is one slice without header, so a few lines of the FFV1
// context model and median prediction (RFC 9043) on top of the coders decode
// it, and the picture must equal the source ffmpeg encoded.
#include "decode/ffv1/coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream f(std::string(INKWASHED_TEST_DATA_DIR) + "/ffv1/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// One plane, line by line, with the line above kept for the context and the
// prediction. The coder type is a template parameter, as in a slice decoder.
template <typename coder_t>
void DecodePlane(coder_t& coder, const ffv1_parameters& p, const quant_table_set& q, size_t set, uint32_t w,
                 uint32_t h, std::vector<int32_t>& out)
{
    std::vector<int32_t> buffer(2 * (w + 3), 0);
    int32_t* a = buffer.data() + 2;
    int32_t* b = a + w + 3;
    bool extra_tables = q.tables[3][127] != 0 || q.tables[4][127] != 0;
    coder.Reset();
    for (uint32_t y = 0; y < h; y++)
    {
        std::swap(a, b);
        b[-1] = a[0];
        a[w] = a[w - 1];
        coder.Plane_Set(set, w);
        for (uint32_t x = 0; x < w; x++)
        {
            int32_t l = b[int(x) - 1], ll = b[int(x) - 2], t = a[x], tl = a[int(x) - 1], tr = a[x + 1], tt = b[x];
            int32_t context = q.tables[0][(l - tl) & 255] + q.tables[1][(tl - t) & 255] + q.tables[2][(t - tr) & 255];
            if (extra_tables)
                context += q.tables[3][(ll - l) & 255] + q.tables[4][(tt - t) & 255];
            int32_t gradient = l + t - tl;
            int32_t prediction = std::max(std::min(l, t), std::min(std::max(l, t), gradient));
            int32_t residual = context >= 0 ? coder.Residual_Get(context) : -coder.Residual_Get(-context);
            b[x] = (prediction + residual) & p.sample_mask;
            out.push_back(b[x]);
        }
    }
}

// Decodes a YCbCr key frame of version 0 or 1 into its planes, one after the
// other.
template <typename coder_t>
void DecodeYCbCr(coder_t& coder, const ffv1_parameters& p, std::vector<int32_t>& out)
{
    const quant_table_set& q = p.quant_table_sets[0];
    DecodePlane(coder, p, q, 0, p.width, p.height, out);
    if (p.chroma_planes)
    {
        uint32_t cw = (p.width + (1u << p.log2_h_chroma_subsample) - 1) >> p.log2_h_chroma_subsample;
        uint32_t ch = (p.height + (1u << p.log2_v_chroma_subsample) - 1) >> p.log2_v_chroma_subsample;
        DecodePlane(coder, p, q, 1, cw, ch, out);
        DecodePlane(coder, p, q, 1, cw, ch, out);
    }
}

struct frame_case
{
    const char* name;
    int bytes_per_sample;
};

void PrintTo(const frame_case& c, std::ostream* os) { *os << c.name; }


class RealFrame : public testing::TestWithParam<frame_case>
{
};

TEST_P(RealFrame, DecodesToTheSourcePicture)
{
    const frame_case& c = GetParam();
    std::vector<uint8_t> frame = ReadFixture(std::string(c.name) + ".frame.bin");
    std::vector<uint8_t> picture = ReadFixture(std::string(c.name) + ".picture.bin");
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(picture.empty());

    ffv1_parameters p;
    p.width = 16;
    p.height = 16;
    rangecoder rc;
    rc.Init(frame.data(), frame.size());
    uint8_t key = 128;
    ASSERT_EQ(rc.b(key), 1);
    ASSERT_FALSE(Parameters_Read(p, rc, false)) << Error_Get(p);
    if (p.state_transition)
        rc.States_Set(p.state_transition.get());
    const uint32_t table_index[3] = {0, 0, 0};

    std::vector<int32_t> samples;
    size_t used;
    bool overflow;
    if (p.coder_type == 0)
    {
        uint8_t end_state = 129;
        rc.b(end_state);
        size_t start = rc.Offset_Get();
        coder_golombrice coder(p.quant_table_sets, p.quant_index_count, p.sample_bits);
        coder.Contexts_Alloc(table_index);
        coder.stream.Attach(frame.data() + start, frame.size() - start);
        DecodeYCbCr(coder, p, samples);
        used = start + coder.Offset_Get();
        overflow = coder.HasBufferOverflow();
    }
    else
    {
        coder_rangecoder coder(p.quant_table_sets, p.quant_index_count, p.initial_states);
        coder.Coder_Set(&rc);
        coder.Contexts_Alloc(table_index);
        DecodeYCbCr(coder, p, samples);
        uint8_t end_state = 129;
        rc.b(end_state);
        used = coder.Offset_Get();
        overflow = coder.HasBufferOverflow();
    }
    EXPECT_FALSE(overflow);
    EXPECT_EQ(used, frame.size()); // no bytes left over

    ASSERT_EQ(samples.size() * size_t(c.bytes_per_sample), picture.size());
    for (size_t i = 0; i < samples.size(); i++)
    {
        int32_t expected = c.bytes_per_sample == 1 ? picture[i] : picture[2 * i] | (picture[2 * i + 1] << 8);
        ASSERT_EQ(samples[i], expected) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, RealFrame,
                         testing::Values(frame_case{"level0_rice", 1}, frame_case{"level1_rangedef", 2},
                                         frame_case{"level1_tab", 1}),
                         [](const testing::TestParamInfo<frame_case>& info) { return std::string(info.param.name); });

} // namespace
