// AVX2 kernels against the scalar loop, the factory's table, and the
// bit-layout examples of the transforms.
#include "transform_fixture.h"

#include "decode/transform/rct_avx2.h"
#include "decode/transform/transform_dpx_rct.h"
#include "decode/transform/transform_factory.h"
#include "decode/transform/transform_tiff.h"
#include "decode/transform/transform_v210.h"
#include "support/simd_level.h"

#include <gtest/gtest.h>
#include <typeinfo>

using namespace transform_test;

namespace
{

// One line of w pixels written through the layout with or without AVX2.
std::vector<uint8_t> OneLine(const layout& l, const picture& p, bool scalar, std::mt19937& rng)
{
    // The cap lives until the function returns, so it is in force while Write runs the transforms
    // and ends before the next call picks its own level.
    test_support::simd_level_cap scope(scalar ? std::optional(platform::simd_level::scalar) : std::nullopt);
    raw_frame frame;
    LayOut(frame, l, p.width, 1, 1);
    // Both runs of a comparison draw their junk from the one generator, so the planes start out
    // different and a byte that a path leaves unwritten shows up as a mismatch.
    Junk(frame, rng);
    EXPECT_TRUE(Write(frame, l, p, Grid(1, 1), 1, 1));
    return PlaneBytes(frame);
}

} // namespace

TEST(TransformKernels, Avx2EqualsScalarOnEveryLength)
{
    // Without AVX2 the capped and uncapped runs would take the same path and the comparison would
    // prove nothing.
    if (!Avx2_IsSupported())
        GTEST_SKIP() << "no AVX2";
    // The sequence of mt19937 for a given seed is fixed by the standard, so a failing width fails
    // again on the next run.
    std::mt19937 rng(7);
    for (const layout& l : Layouts())
    {
        // These are the RGB layouts of 10 and 16 bits in both byte orders. The flavour is compared
        // whole, so DPX variants with flag bits set are passed over here.
        bool vector = (l.kind == RawFrame_DPX && (l.flavor == 1 || l.flavor == 2 || l.flavor == 6 || l.flavor == 7)) ||
                      (l.kind == RawFrame_TIFF && (l.flavor == 1 || l.flavor == 2));
        if (!vector)
            continue;
        // The kernels take 8 pixels (10-bit) or 16 pixels (16-bit) per step. Widths 1 to 40 cover
        // lines shorter than one step, exact multiples, and every length of tail left to the
        // scalar loop.
        for (uint64_t w = 1; w <= 40; ++w)
        {
            picture p = RandomPicture(l, w, 1, rng);
            EXPECT_EQ(OneLine(l, p, false, rng), OneLine(l, p, true, rng)) << l.name << " width " << w;
            // Equal output from the two paths could still be equally wrong, so the line is also
            // held against the reference writer, which shares no placement code with them.
            EXPECT_EQ(OneLine(l, p, false, rng), Reference(l, p)) << l.name << " width " << w;
        }
    }
}

// Calls the kernels directly, without a frame or transform. Each returns the number of pixels it
// converted, a multiple of its step, and the pixels after that are the caller's to finish.
TEST(TransformKernels, KernelsConvertWholeStepsOnly)
{
    // The kernels are called here with no dispatch in front of them, so on a processor without
    // AVX2 they would stop the test with an illegal instruction.
    if (!Avx2_IsSupported())
        GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(8);
    for (uint64_t count = 0; count <= 40; ++count)
    {
        // Random samples, damaged ones included: kernel and scalar agree on
        // every bit they write.
        std::vector<int32_t> y(count + 1), cb(count + 1), cr(count + 1);
        // The vectors hold one element more than count, so data() points at a real element even
        // when count is 0.
        for (uint64_t i = 0; i < count; ++i)
        {
            // Luma runs from -4000 to 135999, and the chroma below from 0 to 139999. That goes
            // below zero and above 17 bits, so wrapping and masking must match the scalar code,
            // not just the results for valid samples.
            y[i] = int32_t(rng() % 140000) - 4000;
            cb[i] = int32_t(rng() % 140000);
            cr[i] = int32_t(rng() % 140000);
        }
        // A 16-bit RGB pixel takes 6 bytes and a step of 16 pixels takes 96. The spare 96 bytes
        // keep one step too many inside the buffer, where the 0xAA filling reveals it.
        std::vector<uint8_t> a(6 * count + 96, 0xAA), b(6 * count + 96, 0xAA);
        // For count 31 this kernel converts 24 pixels and the 16-bit one 16; for count 7 both
        // return 0 and write nothing.
        EXPECT_EQ(Rct10_Avx2_LE(a.data(), y.data(), cb.data(), cr.data(), count), count / 8 * 8);
        EXPECT_EQ(Rct16_Avx2_BE(b.data(), y.data(), cb.data(), cr.data(), count), count / 16 * 16);
        for (uint64_t i = 0; i < count / 8 * 8; ++i)
        {
            uint32_t k1, k2, k3;
            Rct_Pixel<10, true>(y[i], cb[i], cr[i], k1, k2, k3);
            // The three components fill bits 31-22, 21-12 and 11-2, and the two lowest bits stay
            // zero.
            uint32_t word = k1 << 22 | k2 << 12 | k3 << 2;
            // A machine with AVX2 is little-endian, so the word's bytes in memory are already in
            // the order the LE kernel has to write.
            EXPECT_EQ(0, std::memcmp(&a[4 * i], &word, 4)) << count << " " << i;
        }
        for (uint64_t i = 0; i < count / 16 * 16; ++i)
        {
            uint32_t k1, k2, k3;
            Rct_Pixel<16, false>(y[i], cb[i], cr[i], k1, k2, k3);
            // The big-endian bytes are spelled out one by one, so the expected value does not
            // depend on the byte order of the machine.
            uint8_t want[6] = {uint8_t(k1 >> 8), uint8_t(k1), uint8_t(k2 >> 8), uint8_t(k2), uint8_t(k3 >> 8), uint8_t(k3)};
            EXPECT_EQ(0, std::memcmp(&b[6 * i], want, 6)) << count << " " << i;
        }
        // For count 20 this is byte 96, the first byte of pixel 16.
        EXPECT_EQ(b[6 * (count / 16 * 16)], 0xAA); // nothing past the whole steps
    }
}

// Checks the store step alone: three arrays of 16 components become 96 bytes of interleaved
// triples, in either byte order.
TEST(TransformKernels, Store16RgbInterleaves)
{
    if (!Avx2_IsSupported())
        GTEST_SKIP() << "no AVX2";
    uint16_t values[3][16];
    // All 48 values differ. The low byte gives the position, the high byte the component and
    // whether the position is odd, so swapped bytes, components or register halves each give a
    // wrong byte. For example, values[2][5] is 0x1205.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i)
            values[c][i] = uint16_t(0x100 * c + i + 0x1000 * (i & 1));
    for (bool be : {false, true})
    {
        uint8_t out[96];
        Store_16_Rgb_Avx2(out, values, be ? interleave_16_rgb_avx2<true>::Get() : interleave_16_rgb_avx2<false>::Get());
        // p counts output values, so p % 3 is the component and p / 3 the pixel. Value 17 is
        // values[2][5], found at bytes 34 and 35 as 05 12, or as 12 05 when big-endian.
        for (int p = 0; p < 48; ++p)
        {
            uint16_t v = values[p % 3][p / 3];
            EXPECT_EQ(out[2 * p], be ? v >> 8 : v & 0xFF);
            EXPECT_EQ(out[2 * p + 1], be ? v & 0xFF : v >> 8);
        }
    }
}

// Tries every combination of kind, flavour and colour in a range wider than the table, so it
// checks both that each row gives its own class and that everything else is refused.
TEST(TransformFactory, Table)
{
    struct row
    {
        raw_frame_kind kind;
        uint64_t flavor;
        int colour;
        // A type_info cannot be copied, so the row refers to the object typeid yields, which lives
        // until the program ends.
        const std::type_info& type;
    };
    const row rows[] = {
        {RawFrame_DPX, 0, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_8)},
        {RawFrame_DPX, 1, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_LE)},
        {RawFrame_DPX, 2, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_BE)},
        {RawFrame_DPX, 3, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_LE)},
        {RawFrame_DPX, 4, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_12_Packed_BE)},
        {RawFrame_DPX, 5, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_BE)},
        {RawFrame_DPX, 6, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_16_LE)},
        {RawFrame_DPX, 7, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGB_16_BE)},
        {RawFrame_DPX, 8, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_8)},
        {RawFrame_DPX, 9, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_10_FilledA<false>)},
        {RawFrame_DPX, 10, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_10_FilledA<true>)},
        {RawFrame_DPX, 11, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_LE)},
        {RawFrame_DPX, 12, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_12_Packed_BE)},
        {RawFrame_DPX, 13, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_BE)},
        {RawFrame_DPX, 14, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_16_LE)},
        {RawFrame_DPX, 15, 0, typeid(transform_jpeg2000rct_dpx_Raw_RGBA_16_BE)},
        {RawFrame_DPX, 16, 1, typeid(transform_passthrough_dpx_Raw_Y_8)},
        {RawFrame_DPX, 17 | 0x400, 1, typeid(transform_passthrough_dpx_Raw_Y_10_FilledX_BE<2>)},
        {RawFrame_DPX, 18, 1, typeid(transform_passthrough_dpx_Raw_Y_10_FilledX_BE<0>)},
        {RawFrame_DPX, 19 | 0x200, 1, typeid(transform_passthrough_dpx_Raw_Y_12_Packed_BE)},
        {RawFrame_DPX, 20, 1, typeid(transform_passthrough_dpx_Raw_Y_16_LE)},
        {RawFrame_DPX, 21, 1, typeid(transform_passthrough_dpx_Raw_Y_16_BE)},
        {RawFrame_TIFF, 0, 0, typeid(transform_jpeg2000rct_tiff_Raw_RGB_8_U)},
        {RawFrame_TIFF, 1, 0, typeid(transform_jpeg2000rct_tiff_Raw_RGB_16_U_LE)},
        {RawFrame_TIFF, 2, 0, typeid(transform_jpeg2000rct_tiff_Raw_RGB_16_U_BE)},
        {RawFrame_TIFF, 3, 0, typeid(transform_jpeg2000rct_tiff_Raw_RGBA_8_U)},
        {RawFrame_TIFF, 4, 0, typeid(transform_jpeg2000rct_tiff_Raw_RGBA_16_U_LE)},
        {RawFrame_TIFF, 5, 1, typeid(transform_passthrough_tiff_Raw_Y_8_U)},
        {RawFrame_TIFF, 6, 1, typeid(transform_passthrough_tiff_Raw_Y_16_U_LE)},
        {RawFrame_TIFF, 7, 1, typeid(transform_passthrough_tiff_Raw_Y_16_U_BE)},
        {RawFrame_TIFF, 8, 0, typeid(transform_jpeg2000rct_tiff_Raw_RGB_12_U)},
        {RawFrame_TIFF, 9, 1, typeid(transform_passthrough_tiff_Raw_Y_12_U)},
        {RawFrame_TIFF, 10, 1, typeid(transform_passthrough_tiff_Raw_Y_10_U)},
        {RawFrame_TIFF, 11, 0, typeid(transform_jpeg2000rct_tiff_Raw_RGB_10_U)},
        {RawFrame_TIFF, 12, 1, typeid(transform_passthrough_tiff_generic<14, 14>)},
        {RawFrame_TIFF, 13, 0, typeid(transform_jpeg2000rct_tiff_generic<14, 14, 3, false, false>)},
        {RawFrame_TIFF, 14, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 2, 1, false, false>)},
        {RawFrame_TIFF, 15, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 4, 1, false, false>)},
        {RawFrame_TIFF, 16, 1, typeid(transform_passthrough_tiff_generic<8, 6>)},
        {RawFrame_TIFF, 17, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 2, 3, false, false>)},
        {RawFrame_TIFF, 18, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 4, 3, false, false>)},
        {RawFrame_TIFF, 19, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 6, 3, false, false>)},
        {RawFrame_TIFF, 20, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 8, 3, true, false>)},
        {RawFrame_TIFF, 21, 0, typeid(transform_jpeg2000rct_tiff_generic<16, 16, 3, true, true>)},
        {RawFrame_TIFF, 22, 0, typeid(transform_jpeg2000rct_tiff_generic<16, 16, 3, true, false>)},
        {RawFrame_TIFF, 23, 0, typeid(transform_jpeg2000rct_tiff_generic<10, 10, 3, true, false>)},
        {RawFrame_TIFF, 24, 0, typeid(transform_jpeg2000rct_tiff_generic<12, 12, 3, true, false>)},
        {RawFrame_TIFF, 25, 0, typeid(transform_jpeg2000rct_tiff_generic<14, 14, 3, true, false>)},
        {RawFrame_TIFF, 26, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 2, 3, true, false>)},
        {RawFrame_TIFF, 27, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 4, 3, true, false>)},
        {RawFrame_TIFF, 28, 0, typeid(transform_jpeg2000rct_tiff_generic<8, 6, 3, true, false>)},
        {RawFrame_EXR, 0, 0, typeid(transform_jpeg2000rct_exr_Raw_RGB_16)},
        {RawFrame_AVI, 0, 1, typeid(transform_passthrough_avi_v210)},
    };
    for (int kind = 0; kind <= 6; ++kind)
        for (uint64_t flavor = 0; flavor < 32; ++flavor)
            for (int colour = -1; colour <= 2; ++colour)
            {
                raw_frame frame;
                frame.Kind = raw_frame_kind(kind);
                frame.Flavor = flavor;
                // A frame without planes is refused whatever its flavour. With one plane present,
                // the outcome depends on the table alone.
                frame.AddPlane(std::make_unique<raw_frame::plane>(48, 48, 256, 12, 0, 0, 64, 1));
                // The null transform is the answer unless a row matches. This is a pointer because
                // a reference could not be set to another type later.
                const std::type_info* want = &typeid(transform_null);
                for (const row& r : rows)
                    if (r.kind == kind && (r.flavor & 0xFF) == flavor && r.colour == colour)
                        want = &r.type;
                // The search above compares only the low 8 bits, the row number. Row 17 needs its
                // 0x400 flag on the frame itself to get the class listed for it.
                frame.Flavor = flavor | (kind == RawFrame_DPX && flavor == 17 ? 0x400 : 0);
                auto t = Transform_Create(&frame, colour, 10, 0, 0, 12, 2);
                // The factory returns an object even for an unsupported frame, so refusal is read
                // from Failed() and not from a null pointer.
                ASSERT_TRUE(t);
                // The transforms are polymorphic, so typeid of the dereferenced pointer names the
                // class that was really created.
                EXPECT_EQ(typeid(*t), *want) << "kind " << kind << " flavour " << flavor << " colour " << colour;
                // Outside the table the frame fails instead of keeping stale bytes.
                if (want == &typeid(transform_null))
                {
                    EXPECT_TRUE(t->Failed());
                }
                // The query has to agree with the factory on each combination, or a caller that
                // asks first would be told something else than it then gets.
                EXPECT_EQ(Transform_IsSupported(&frame, colour), want != &typeid(transform_null))
                    << "kind " << kind << " flavour " << flavor << " colour " << colour;
            }
}

TEST(TransformFactory, RefusesWhatCannotBeWritten)
{
    raw_frame none;
    none.Kind = RawFrame_DPX;
    // The expectation is doubly negated: it passes when Failed() is true.
    EXPECT_FALSE(Transform_Create(&none, 0, 8, 0, 0, 4, 4)->Failed() == false); // no planes
    raw_frame frame;
    LayOut(frame, Layouts()[0], 8, 4, 1);
    EXPECT_TRUE(Transform_Create(&frame, 0, 8, 4, 0, 5, 4)->Failed()); // past the right edge
    EXPECT_TRUE(Transform_Create(&frame, 0, 8, 0, 2, 8, 3)->Failed()); // past the last line
    EXPECT_FALSE(Transform_Create(&frame, 0, 8, 4, 2, 4, 2)->Failed());

    // Planes that do not fit the layout: an RGB layout given alpha, extra
    // chroma lines to a luma layout.
    int32_t line[8] = {};
    auto rgb = Transform_Create(&frame, 0, 8, 0, 0, 8, 4);
    // The fourth pointer is the alpha line. Giving one to a layout without alpha sets the failure,
    // even though the slice itself is valid.
    rgb->From(line, line, line, line);
    EXPECT_TRUE(rgb->Failed());
    raw_frame luma;
    LayOut(luma, Layouts()[17], 8, 2, 1); // DPX Y 8
    auto y = Transform_Create(&luma, 1, 8, 0, 0, 8, 2);
    // A luma layout uses up one line per call. Two calls fill the slice of height 2, and the
    // third, such as the chroma of a stream with more planes, has no line left to go to.
    y->From(line, nullptr, nullptr, nullptr);
    y->From(line, nullptr, nullptr, nullptr);
    EXPECT_FALSE(y->Failed());
    y->From(line, nullptr, nullptr, nullptr);
    EXPECT_TRUE(y->Failed());
}

TEST(TransformExamples, BitLayouts)
{
    raw_frame frame;
    int32_t a[3] = {1, 2, 3};
    // DPX Y 10 FilledA and FilledB.
    for (auto [row, bytes] : {std::pair<size_t, uint32_t>{18, 0x00C02004}, std::pair<size_t, uint32_t>{20, 0x00300801}})
    {
        // Three samples fill one word, the first in the lowest position. FilledA leaves the two
        // low bits empty: 3 << 22 | 2 << 12 | 1 << 2 is 0x00C02004. FilledB leaves the two high
        // bits empty: 3 << 20 | 2 << 10 | 1 is 0x00300801.
        LayOut(frame, Layouts()[row], 3, 1, 1);
        Transform_Create(&frame, 1, 10, 0, 0, 3, 1)->From(a, nullptr, nullptr, nullptr);
        const uint8_t* p = frame.Plane(0)->Buffer().Data();
        EXPECT_EQ(uint32_t(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]), bytes) << Layouts()[row].name;
    }
    // v210: word 0 of a 12-pixel line.
    layout avi = Layouts().back();
    LayOut(frame, avi, 12, 1, 1);
    int32_t yl[12], cb[6], cr[6];
    for (int i = 0; i < 12; ++i)
        yl[i] = i + 1;
    for (int i = 0; i < 6; ++i)
        cb[i] = 101 + i, cr[i] = 201 + i;
    auto t = Transform_Create(&frame, 1, 10, 0, 0, 12, 1);
    // The planes arrive one per call, each in the first argument and in the order Y, Cb, Cr. The
    // chroma lines hold 6 samples for 12 of luma.
    t->From(yl, nullptr, nullptr, nullptr);
    t->From(cb, nullptr, nullptr, nullptr);
    t->From(cr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(t->Failed());
    uint32_t w0;
    std::memcpy(&w0, frame.Plane(0)->Buffer().Data(), 4);
    // Cb 101 sits in the low 10 bits, Y 1 in the next 10 and Cr 201 above them: 0x65 | 1 << 10 |
    // 201 << 20.
    EXPECT_EQ(w0, 0x0C900465u);
    // 10-bit RGB: green takes G' + Cb' (Y 100, Cb' 8, Cr' 0).
    LayOut(frame, Layouts()[2], 1, 1, 1); // DPX RGB 10 BE
    // Chroma is stored with 2^bits added, 1024 here, so that negative differences become
    // non-negative.
    int32_t Y = 100, Cb = 1024 + 8, Cr = 1024;
    Transform_Create(&frame, 0, 10, 0, 0, 1, 1)->From(&Y, &Cb, &Cr, nullptr);
    const uint8_t* p = frame.Plane(0)->Buffer().Data();
    // G' is 100 - ((8 + 0) >> 2) = 98. Adding Cb' gives 106, which belongs in the middle field;
    // the outer two fields are both 98.
    EXPECT_EQ(uint32_t(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]), 98u << 22 | 106u << 12 | 98u << 2);
    // TIFF grey 2-bit coded as 8-bit RGB: 255 gives 3, 85 gives 1.
    layout grey;
    for (const layout& l : Layouts())
        if (l.name == "TIFF Y 2")
            grey = l;
    // If no layout had the name, grey would still be unset, so the test has to stop here before
    // using it.
    ASSERT_EQ(grey.name, "TIFF Y 2");
    LayOut(frame, grey, 2, 1, 1);
    // Chroma 256 is zero once the 2^8 offset is taken off, so G' equals Y.
    int32_t gy[2] = {255, 85}, gc[2] = {256, 256};
    Transform_Create(&frame, 0, 8, 0, 0, 2, 1)->From(gy, gc, gc, nullptr);
    // The top two bits of 255 are 11 and those of 85 are 01. Packed from the most significant bit
    // they give 1101, and the unused half of the byte is zero.
    EXPECT_EQ(frame.Plane(0)->Buffer().Data()[0], 0xD0);
    // OpenEXR across two slices: only the left one writes line headers.
    layout exr = Layouts()[Layouts().size() - 2];
    LayOut(frame, exr, 4, 2, 1);
    // The filling differs from each header byte checked below, so a header that was written can be
    // told from one that was not.
    std::memset(frame.Plane(0)->Buffer().Data(), 0xEE, frame.Plane(0)->Buffer().Size());
    int32_t ey[2] = {0x10000 + 7, 0x10000 + 9}, ec[2] = {0x10000, 0x10000};
    auto right = Transform_Create(&frame, 0, 16, 2, 0, 2, 2);
    right->From(ey, ec, ec, nullptr);
    EXPECT_EQ(frame.Plane(0)->Buffer().Data()[0], 0xEE);
    // A line starts with 8 bytes of header, the line number and the data size, followed by all of
    // its B values at 2 bytes each. Pixel 2 is therefore at byte 12, and its low byte comes first.
    EXPECT_EQ(frame.Plane(0)->Buffer().Data()[8 + 2 * 2], 7); // B of pixel 2
    // Creating the left slice is enough to write the headers of both its lines: the checks below
    // pass without any call to From.
    auto left = Transform_Create(&frame, 0, 16, 0, 0, 2, 2);
    EXPECT_EQ(frame.Plane(0)->Buffer().Data()[0], 0);
    EXPECT_EQ(frame.Plane(0)->Buffer().Data()[4], 24); // 6 W
    // A line takes 8 + 24 = 32 bytes, so the header of the second line, with its number 1, begins
    // here.
    EXPECT_EQ(frame.Plane(0)->Buffer().Data()[32], 1); // line 1
}
