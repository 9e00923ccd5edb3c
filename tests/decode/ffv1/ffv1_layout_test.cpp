// The decoders' layout check against the pixel transforms: over every row of
// the DPX, TIFF, OpenEXR and AVI flavour tables and every shape of stream,
// the check accepts exactly the streams the row's transform is made for (the
// test-side layout table says which), on a frame whose planes are not laid
// out yet, as the own decoder asks it; and every stream it accepts gets a
// transform that writes its lines without failing.
#include "decode/ffv1/ffv1_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decode/ffv1/ffv1_slice.h"
#include "decode/transform/transform_factory.h"
#include "decode/transform/transform_fixture.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/raw_frame_layouts.h"
#include "formats/tiff.h"

namespace
{

using transform_test::layout;
using transform_test::packing;

struct shape
{
    uint32_t colorspace;
    uint32_t bits;
    bool chroma;
    uint32_t h, v; // log2 chroma subsampling
    bool alpha;

    std::string Name() const
    {
        return std::string(colorspace ? "RGB" : "YCbCr") + " " + std::to_string(bits) + "-bit" + (chroma ? " chroma " : "") +
               (chroma ? std::to_string(h) + "," + std::to_string(v) : "") + (alpha ? " alpha" : "");
    }
};

// Every colour space, depth and plane set an FFV1 stream can have here.
std::vector<shape> Shapes()
{
    std::vector<shape> all;
    for (uint32_t bits : {8u, 9u, 10u, 12u, 14u, 16u})
        for (bool alpha : {false, true})
        {
            all.push_back({1, bits, true, 0, 0, alpha});
            all.push_back({0, bits, false, 0, 0, alpha});
            for (auto [h, v] : {std::pair{0u, 0u}, {1u, 0u}, {1u, 1u}, {2u, 0u}})
                all.push_back({0, bits, true, h, v, alpha});
        }
    return all;
}

void Set(ffv1_parameters& p, const shape& s, uint32_t width, uint32_t height)
{
    p.colorspace_type = s.colorspace;
    p.bits_per_raw_sample = s.bits;
    p.chroma_planes = s.chroma;
    p.log2_h_chroma_subsample = s.h;
    p.log2_v_chroma_subsample = s.v;
    p.extra_plane = s.alpha;
    p.num_h_slices = 1;
    p.num_v_slices = 1;
    p.width = width;
    p.height = height;
}

// What the layout's transform is made for, from the test-side layout table:
// RGB streams of its coded depth with alpha where the file has a fourth
// component, or luma alone (4:2:2 YCbCr for v210).
bool Takes(const layout& l, const shape& s)
{
    if (s.bits != uint32_t(l.coded_bits))
        return false;
    if (l.colour_kind == Transform_Rct)
        return s.colorspace == 1 && s.alpha == (l.components == 4);
    if (s.colorspace != 0 || s.alpha)
        return false;
    if (l.pack == packing::V210)
        return s.chroma && s.h == 1 && s.v == 0;
    return !s.chroma;
}

// The lines of a whole picture of that shape, in the order the own decoder
// hands them over; false when the transform reported a failure.
bool WriteLines(raw_frame& frame, const shape& s, uint32_t width, uint32_t height)
{
    const int colour_kind = s.colorspace ? Transform_Rct : Transform_Passthrough;
    auto t = Transform_Create(&frame, colour_kind, s.bits, 0, 0, width, height);
    const int32_t offset = int32_t(1) << s.bits;
    std::vector<int32_t> y(width, 0), c(width, offset), a(width, 0);
    if (s.colorspace)
        for (uint32_t i = 0; i < height; i++)
            t->From(y.data(), c.data(), c.data(), s.alpha ? a.data() : nullptr);
    else
    {
        for (uint32_t i = 0; i < height; i++)
            t->From(y.data(), nullptr, nullptr, nullptr);
        const uint32_t chroma_lines = s.chroma ? 2 * ((height + (1u << s.v) - 1) >> s.v) : 0;
        for (uint32_t i = 0; i < chroma_lines; i++)
            t->From(c.data(), nullptr, nullptr, nullptr);
        for (uint32_t i = 0; s.alpha && i < height; i++)
            t->From(a.data(), nullptr, nullptr, nullptr);
    }
    frame.Finalize(1, 1);
    return !t->Failed();
}

TEST(Ffv1LayoutFits, TheLayoutTableHoldsEveryFlavourRow)
{
    // So that the checks below see every row of every format.
    std::set<std::pair<int, uint64_t>> rows;
    for (const layout& l : transform_test::Layouts())
        rows.insert({l.kind, l.flavor & 0xFF});
    const std::pair<raw_frame_kind, uint64_t> formats[] = {
        {RawFrame_DPX, dpx::Flavor_Max}, {RawFrame_TIFF, tiff::Flavor_Max}, {RawFrame_EXR, exr::Flavor_Max}, {RawFrame_AVI, avi::Flavor_Max}};
    size_t all = 0;
    for (auto [kind, count] : formats)
        for (uint64_t row = 0; row < count; row++, all++)
            EXPECT_TRUE(rows.count({kind, row})) << "kind " << kind << " row " << row;
    EXPECT_EQ(rows.size(), all);
}

TEST(Ffv1LayoutFits, AcceptsExactlyTheStreamsOfTheRowsTransform)
{
    const uint32_t width = 48, height = 4; // v210 lines hold multiples of 6 pixels
    for (const layout& l : transform_test::Layouts())
    {
        SCOPED_TRACE(l.name);
        int accepted = 0;
        for (const shape& s : Shapes())
        {
            SCOPED_TRACE(s.Name());
            ffv1_parameters p;
            Set(p, s, width, height);
            raw_frame frame;
            frame.Kind = l.kind;
            frame.Flavor = l.flavor;
            // Asked as the own decoder asks it: before any plane exists.
            const bool fits = Ffv1_LayoutFits(frame, p);
            EXPECT_EQ(fits, Takes(l, s));
            // The frame's planes take no part in the answer.
            RawFrame_Create(frame, width, height, Ffv1_CreateFlags(p));
            EXPECT_EQ(Ffv1_LayoutFits(frame, p), fits);
            if (!fits)
                continue;
            accepted++;
            ASSERT_NE(frame.Plane(0), nullptr);
            EXPECT_TRUE(Transform_IsSupported(&frame, s.colorspace ? Transform_Rct : Transform_Passthrough));
            EXPECT_TRUE(WriteLines(frame, s, width, height));
        }
        // The list holds each stream once: the row's own is accepted (a row
        // whose transform exists but that no stream reaches is the fault
        // this guards against), and no other.
        EXPECT_EQ(accepted, 1);
    }
}

TEST(Ffv1LayoutFits, TransformStreamOfEveryRow)
{
    for (const layout& l : transform_test::Layouts())
    {
        SCOPED_TRACE(l.name);
        auto stream = Transform_Stream(l.kind, l.flavor);
        ASSERT_TRUE(stream.has_value());
        EXPECT_EQ(stream->colour_kind, l.colour_kind);
        EXPECT_EQ(stream->coded_bits, uint32_t(l.coded_bits));
    }
    // Rows and kinds without a transform.
    EXPECT_FALSE(Transform_Stream(RawFrame_DPX, dpx::Flavor_Max).has_value());
    EXPECT_FALSE(Transform_Stream(RawFrame_TIFF, tiff::Flavor_Max).has_value());
    EXPECT_FALSE(Transform_Stream(RawFrame_EXR, exr::Flavor_Max).has_value());
    EXPECT_FALSE(Transform_Stream(RawFrame_AVI, 0xFF).has_value());
    EXPECT_FALSE(Transform_Stream(RawFrame_None, 0).has_value());
    EXPECT_FALSE(Transform_Stream(RawFrame_FFV1, 0).has_value());

    // A flavour row outside the table is refused every stream; kinds of no
    // file layout accept every one (their owner supplies the transforms).
    for (const shape& s : Shapes())
    {
        ffv1_parameters p;
        Set(p, s, 8, 8);
        raw_frame outside;
        outside.Kind = RawFrame_TIFF;
        outside.Flavor = tiff::Flavor_Max;
        EXPECT_FALSE(Ffv1_LayoutFits(outside, p)) << s.Name();
        raw_frame planes;
        planes.Kind = RawFrame_FFV1;
        EXPECT_TRUE(Ffv1_LayoutFits(planes, p)) << s.Name();
    }
}

} // namespace
