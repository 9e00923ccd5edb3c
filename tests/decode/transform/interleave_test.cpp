// Plane packers: the vector variants against the scalar one, the scalar one
// against the file layouts' reference writer, the bit-packing examples, and
// the choice of a packer for a frame.
#include "transform_fixture.h"

#include "decode/transform/interleave.h"
#include "decode/transform/rct_avx2.h"
#include "decode/transform/tiff_pack.h"
#include "support/simd_level.h"
#include "formats/dpx.h"
#include "formats/tiff.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace transform_test;

namespace
{

// The bound is Interleave_LayoutCount, so a list longer than the count fails to compile. A shorter
// one still compiles and ends in value-initialised entries, which would test the layout of value 0
// again.
constexpr interleave_layout AllLayouts[Interleave_LayoutCount] = {
    interleave_layout::rgb_8,          interleave_layout::rgba_8,         interleave_layout::dpx_rgb_10_le, interleave_layout::dpx_rgb_10_be,
    interleave_layout::dpx_rgb_12_le,  interleave_layout::dpx_rgb_12_be,  interleave_layout::rgb_16_le,     interleave_layout::rgb_16_be,
    interleave_layout::dpx_rgba_12_le, interleave_layout::dpx_rgba_12_be, interleave_layout::rgba_16_le,    interleave_layout::rgba_16_be,
    interleave_layout::tiff_rgb_12,    interleave_layout::tiff_rgb_10,
};

// Component rows of random 16-bit words (every bit set at random, so bits
// above the depth are there to be cut), starting at an odd byte when asked.
struct source_rows
{
    // One buffer for each component, a byte longer than the row, so that a start at the second
    // byte still leaves room for all samples.
    std::vector<uint8_t> bytes[4];
    // Pointers into `bytes`: a copy of this struct would still point at the buffers of the struct
    // it was copied from.
    const void* planes[4];

    source_rows(uint64_t width, bool wide, bool misaligned, std::mt19937& rng)
    {
        for (int c = 0; c < 4; ++c)
        {
            // The extra byte also keeps the buffer from being empty at width 0, so the packer gets
            // a real pointer there too.
            bytes[c].resize(width * (wide ? 2 : 1) + 1);
            for (uint8_t& b : bytes[c])
                b = uint8_t(rng());
            // Vector storage starts at an even address, so one byte on is an odd address and every
            // 16-bit sample read from it is unaligned.
            planes[c] = bytes[c].data() + (misaligned ? 1 : 0);
        }
    }
};

// Runs a packer at out offset `offset` of a guarded buffer; the bytes around
// the row must stay as they were.
std::vector<uint8_t> Packed(interleave_function f, const source_rows& s, uint64_t width, uint64_t offset, uint64_t row_bytes)
{
    constexpr uint64_t Guard = 64;
    // Over-allocated so that `offset` counts from a 32-byte aligned address.
    std::vector<uint8_t> area(row_bytes + offset + 2 * Guard + 32, 0x5A);
    // Rounds up to the next multiple of 32: an address 16 past one gets 32 - 16 = 16 more. The
    // outer % 32 turns the 32 of an already aligned address into 0. The 32 spare bytes in the size
    // pay for this step.
    uint8_t* base = area.data() + (32 - reinterpret_cast<uintptr_t>(area.data()) % 32) % 32;
    // Guard is itself a multiple of 32, so the row's address modulo 32 is `offset` modulo 32.
    uint8_t* out = base + Guard + offset;
    f(out, s.planes, width);
    for (uint8_t* p = area.data(); p < out; ++p)
        EXPECT_EQ(*p, 0x5A) << "written before the row";
    // Runs to the true end of the area, which includes whatever the alignment step left over:
    // between 65 and 96 bytes, never less than the guard.
    for (uint8_t* p = out + row_bytes; p < area.data() + area.size(); ++p)
        EXPECT_EQ(*p, 0x5A) << "written after the row";
    return std::vector<uint8_t>(out, out + row_bytes);
}

// Length of one packed row without line padding. Packed uses it both to cut out the row and to
// place the rear guard, so a wrong length here shows up as a guard failure or as a missing tail.
uint64_t RowBytes(interleave_layout l, uint64_t width)
{
    switch (l)
    {
    case interleave_layout::rgb_8: return 3 * width;
    case interleave_layout::rgba_8: return 4 * width;
    case interleave_layout::dpx_rgb_10_le:
    // Three 10-bit samples share one 32-bit word.
    case interleave_layout::dpx_rgb_10_be: return 4 * width;
    case interleave_layout::dpx_rgba_12_le:
    case interleave_layout::dpx_rgba_12_be:
    case interleave_layout::rgba_16_le:
    case interleave_layout::rgba_16_be: return 8 * width;
    // 36 bits a pixel, rounded up to whole bytes: 3 pixels are 108 bits, (108 + 7) / 8 = 14 bytes.
    case interleave_layout::tiff_rgb_12: return (36 * width + 7) / 8;
    // 30 bits a pixel, rounded up: 5 pixels are 150 bits, (150 + 7) / 8 = 19 bytes.
    case interleave_layout::tiff_rgb_10: return (30 * width + 7) / 8;
    // What is left is three samples of 16 bits: the 16-bit RGB layouts and the 12-bit DPX ones,
    // which spend a whole 16-bit word on a sample.
    default: return 6 * width;
    }
}

// Fields (value, bits) written most significant bit first, the last byte
// filled with zero bits.
std::vector<uint8_t> Msb(std::initializer_list<std::pair<uint32_t, int>> fields)
{
    // One entry a bit, in file order. This is slow but has no word or carry logic that could share
    // a mistake with the packers.
    std::vector<bool> bits;
    for (auto [value, n] : fields)
        for (int b = n - 1; b >= 0; --b)
            bits.push_back((value >> b) & 1);
    std::vector<uint8_t> bytes((bits.size() + 7) / 8);
    // Bit i goes to byte i / 8, at place 7 - i % 8. A single field {0xABC, 12} gives AB C0, the
    // low four bits staying zero from the vector's initialisation.
    for (size_t i = 0; i < bits.size(); ++i)
        bytes[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
    return bytes;
}

} // namespace

TEST(Interleave, VariantsWriteTheSameBytes)
{
    if (!Avx2_IsSupported())
        GTEST_SKIP() << "no AVX2";
    std::vector<uint64_t> widths;
    // 0 to 40 holds every remainder modulo 16 and modulo 32, so both the vector part and any
    // leftover pixels are met at each size, as well as rows too short for one vector.
    for (uint64_t w = 0; w <= 40; ++w)
        widths.push_back(w);
    widths.push_back(1000);
    widths.push_back(4097);
    std::mt19937 rng(21);
    int vector_layouts = 0;
    for (interleave_layout l : AllLayouts)
    {
        // A layout has either both vector variants or neither; the two are expected to come and go
        // together.
        if (!Interleave_Get(l, interleave_variant::avx2))
        {
            EXPECT_FALSE(Interleave_Get(l, interleave_variant::streaming));
            continue;
        }
        ++vector_layouts;
        for (uint64_t w : widths)
            for (uint64_t offset = 0; offset < 32; ++offset)
            {
                // The source is misaligned exactly when the output offset is odd, so both kinds of
                // source address are met without another loop.
                source_rows s(w, true, offset & 1, rng);
                uint64_t n = RowBytes(l, w);
                // The scalar result is the expected value, from the same source rows and the same
                // offset. It is itself held to the file layouts in PackersWriteTheFileLayouts.
                std::vector<uint8_t> scalar = Packed(Interleave_Get(l, interleave_variant::scalar), s, w, offset, n);
                ASSERT_EQ(Packed(Interleave_Get(l, interleave_variant::avx2), s, w, offset, n), scalar)
                    << "layout " << int(l) << " width " << w << " offset " << offset;
                ASSERT_EQ(Packed(Interleave_Get(l, interleave_variant::streaming), s, w, offset, n), scalar)
                    << "layout " << int(l) << " width " << w << " offset " << offset;
            }
    }
    // Guards against a loop that skips everything: a vector packer that is lost, or one that is
    // added, must be matched by a change of this count.
    EXPECT_EQ(vector_layouts, 6);
}

TEST(Interleave, SingleVariantPackersStayInTheirRow)
{
    std::mt19937 rng(22);
    for (interleave_layout l : AllLayouts)
        for (uint64_t w : {0, 1, 2, 3, 4, 5, 7, 33})
        {
            // The sample size follows the layout's depth here, since the 8-bit packers read bytes,
            // not 16-bit words.
            source_rows s(w, Interleave_Depth(l) > 8, w & 1, rng);
            // The returned row is dropped on purpose: the checks are the guard bytes inside
            // Packed.
            Packed(Interleave_Get(l, interleave_variant::scalar), s, w, w % 5, RowBytes(l, w));
        }
}

// Every row of the choice table written with its packer, against the
// reference writer of the file layout.
TEST(Interleave, PackersWriteTheFileLayouts)
{
    std::mt19937 rng(23);
    int checked = 0;
    for (const layout& l : Layouts())
    {
        // Flavours above 0xFF carry a flag, such as bottom-up, on top of the row number; those are
        // left out of this comparison.
        if ((l.kind != RawFrame_DPX && l.kind != RawFrame_TIFF) || l.flavor > 0xFF)
            continue;
        uint64_t depth = l.coded_bits;
        bool alpha = l.components == 4;
        for (uint64_t width : {1, 2, 3, 5, 8, 17, 37})
        {
            const uint64_t height = 3;
            raw_frame frame;
            LayOut(frame, l, width, height, 1);
            interleave_function packer = Interleave_Select(&frame, depth, alpha);
            // No packer for this layout, so go on to the next one. The final count catches a
            // layout that loses its packer by mistake.
            if (!packer)
                break;
            // A packer writes the pixels of a row but not the padding after it, while the
            // reference writes that padding as zeros. Without the clearing the two could differ
            // there.
            std::memset(frame.Plane(0)->Buffer().Data(), 0, frame.Plane(0)->Buffer().Size());
            picture p = RandomPicture(l, width, height, rng);
            for (uint64_t y = 0; y < height; ++y)
            {
                // Both sample sizes are filled, and the depth picks which one the packer sees.
                std::vector<uint16_t> words[4];
                std::vector<uint8_t> bytes[4];
                const void* planes[4] = {};
                for (int c = 0; c < l.components; ++c)
                {
                    for (uint64_t x = 0; x < width; ++x)
                    {
                        words[c].push_back(uint16_t(p.k[(y * width + x) * l.components + c]));
                        bytes[c].push_back(uint8_t(p.k[(y * width + x) * l.components + c]));
                    }
                    planes[c] = depth > 8 ? static_cast<const void*>(words[c].data()) : bytes[c].data();
                }
                // Called once a row, since a packer knows nothing of line padding: the plane gives
                // the start of each row.
                packer(frame.Plane(0)->Buffer_Data(0, y), planes, width);
            }
            EXPECT_EQ(Diff(PlaneBytes(frame), Reference(l, p)), "") << l.name << " width " << width;
            ++checked;
        }
    }
    // 19 layouts, one for each row of the table in ChoiceByKindFlavourDepthAndAlpha, at 7 widths
    // each.
    EXPECT_EQ(checked, 19 * 7);
}

TEST(Interleave, BitPackingExamples)
{
    // TIFF 12-bit, 3 pixels: 9 bytes for the pair, 5 for the last pixel.
    uint16_t r[3] = {0xABC, 0x123, 0xFED}, g[3] = {0xDEF, 0x456, 0xCBA}, b[3] = {0x987, 0x789, 0x1F5};
    const void* planes[3] = {r, g, b};
    uint8_t out[24];
    std::memset(out, 0xEE, sizeof(out));
    interleave_tiff_rgb_12(out, planes, 3);
    // Samples straddle bytes: 0x71 is the low four bits of 0x987 followed by the top four of
    // 0x123. The last 0x50 is the end of 0x1F5 with four zero bits.
    const uint8_t want12[14] = {0xAB, 0xCD, 0xEF, 0x98, 0x71, 0x23, 0x45, 0x67, 0x89, 0xFE, 0xDC, 0xBA, 0x1F, 0x50};
    EXPECT_EQ(0, std::memcmp(out, want12, 14));
    // Checks the Msb helper against bytes written by hand before the 10-bit case below relies on
    // it.
    EXPECT_EQ(std::vector<uint8_t>(want12, want12 + 14), Msb({{0xABC, 12}, {0xDEF, 12}, {0x987, 12}, {0x123, 12}, {0x456, 12}, {0x789, 12},
                                                                {0xFED, 12}, {0xCBA, 12}, {0x1F5, 12}}));
    EXPECT_EQ(out[14], 0xEE);

    // TIFF 10-bit, 5 pixels: 15 bytes for four, then 30 bits in 4 bytes with
    // 2 zero bits at the bottom. Samples above 10 bits are cut.
    uint16_t r10[5] = {0x3FF, 0, 0x3FF, 0, 0xFC01}, g10[5] = {0, 0x3FF, 0, 0x3FF, 0x200}, b10[5] = {0x3FF, 0, 0x3FF, 0, 0x3FF};
    const void* planes10[3] = {r10, g10, b10};
    std::memset(out, 0xEE, sizeof(out));
    interleave_tiff_rgb_10(out, planes10, 5);
    std::vector<uint8_t> want10 = Msb({{0x3FF, 10}, {0, 10}, {0x3FF, 10}, {0, 10}, {0x3FF, 10}, {0, 10}, {0x3FF, 10}, {0, 10},
                                       {0x3FF, 10}, {0, 10}, {0x3FF, 10}, {0, 10}, {0x001, 10}, {0x200, 10}, {0x3FF, 10}});
    // Must stop the test on failure, because byte 18 is read next.
    ASSERT_EQ(want10.size(), 19u);
    EXPECT_EQ(want10[18] & 3, 0);
    EXPECT_EQ(0, std::memcmp(out, want10.data(), 19));
    EXPECT_EQ(out[19], 0xEE);

    // A 10-bit DPX sample with bits above bit 9 is cut in every variant.
    uint16_t big[16], zero[16] = {};
    // Bit 0 and bits 10 to 15 are set, so the cut value is 1.
    for (uint16_t& v : big)
        v = 0xFC01;
    const void* dpx_planes[3] = {big, zero, big};
    for (auto variant : {interleave_variant::scalar, interleave_variant::avx2, interleave_variant::streaming})
    {
        if (variant != interleave_variant::scalar && !Avx2_IsSupported())
            continue;
        alignas(32) uint8_t words[64];
        Interleave_Get(interleave_layout::dpx_rgb_10_le, variant)(words, dpx_planes, 16);
        for (int i = 0; i < 16; ++i)
        {
            uint32_t word;
            std::memcpy(&word, words + 4 * i, 4);
            // The first component sits at bit 22 and the third at bit 2. Uncut, the third would
            // spill into bits 12 to 17, where the second component, zero here, has its place.
            EXPECT_EQ(word, 1u << 22 | 1u << 2) << int(variant) << " pixel " << i;
        }
    }
}

TEST(Interleave, ChoiceByKindFlavourDepthAndAlpha)
{
    struct row
    {
        raw_frame_kind kind;
        uint8_t flavor;
        uint64_t depth;
        bool alpha;
        interleave_function scalar;
    };
    // The complete list of combinations that have a packer: any other one met in the loops below
    // must give null.
    const row rows[] = {
        {RawFrame_DPX, dpx::Raw_RGB_8, 8, false, interleave_rgb_8},
        {RawFrame_DPX, dpx::Raw_RGB_10_FilledA_LE, 10, false, interleave_dpx_rgb_10_le},
        {RawFrame_DPX, dpx::Raw_RGB_10_FilledA_BE, 10, false, interleave_dpx_rgb_10_be},
        {RawFrame_DPX, dpx::Raw_RGB_12_FilledA_LE, 12, false, interleave_dpx_rgb_12_le},
        {RawFrame_DPX, dpx::Raw_RGB_12_FilledA_BE, 12, false, interleave_dpx_rgb_12_be},
        {RawFrame_DPX, dpx::Raw_RGB_16_LE, 16, false, interleave_rgb_16_le},
        {RawFrame_DPX, dpx::Raw_RGB_16_BE, 16, false, interleave_rgb_16_be},
        {RawFrame_DPX, dpx::Raw_RGBA_8, 8, true, interleave_rgba_8},
        {RawFrame_DPX, dpx::Raw_RGBA_12_FilledA_LE, 12, true, interleave_dpx_rgba_12_le},
        {RawFrame_DPX, dpx::Raw_RGBA_12_FilledA_BE, 12, true, interleave_dpx_rgba_12_be},
        {RawFrame_DPX, dpx::Raw_RGBA_16_LE, 16, true, interleave_rgba_16_le},
        {RawFrame_DPX, dpx::Raw_RGBA_16_BE, 16, true, interleave_rgba_16_be},
        {RawFrame_TIFF, tiff::Raw_RGB_8, 8, false, interleave_rgb_8},
        {RawFrame_TIFF, tiff::Raw_RGB_16_LE, 16, false, interleave_rgb_16_le},
        {RawFrame_TIFF, tiff::Raw_RGB_16_BE, 16, false, interleave_rgb_16_be},
        {RawFrame_TIFF, tiff::Raw_RGBA_8, 8, true, interleave_rgba_8},
        {RawFrame_TIFF, tiff::Raw_RGBA_16_LE, 16, true, interleave_rgba_16_le},
        {RawFrame_TIFF, tiff::Raw_RGB_12, 12, false, interleave_tiff_rgb_12},
        {RawFrame_TIFF, tiff::Raw_RGB_10, 10, false, interleave_tiff_rgb_10},
    };
    // While this object lives, the choice stays with the scalar functions, so the pointers can be
    // compared with the table on any machine.
    test_support::simd_level_cap scalar(platform::simd_level::scalar);
    for (int kind = 0; kind <= 6; ++kind)
        for (uint8_t flavor = 0; flavor < 32; ++flavor)
            for (uint64_t depth : {8, 9, 10, 12, 14, 16})
                for (bool alpha : {false, true})
                {
                    raw_frame frame;
                    frame.Kind = raw_frame_kind(kind);
                    frame.Flavor = flavor;
                    frame.AddPlane(std::make_unique<raw_frame::plane>(8, 2, 8, 1, 0, 0, 8, 0));
                    // Stays null unless a row matches in all four of its keys; a right flavour
                    // with a wrong depth or alpha is a refusal.
                    interleave_function want = nullptr;
                    for (const row& r : rows)
                        if (r.kind == kind && r.flavor == flavor && r.depth == depth && r.alpha == alpha)
                            want = r.scalar;
                    EXPECT_EQ(Interleave_Select(&frame, depth, alpha), want)
                        << "kind " << kind << " flavour " << int(flavor) << " depth " << depth << " alpha " << alpha;
                }
    // A frame without planes, and a bottom-up DPX frame, take the transforms.
    raw_frame empty;
    empty.Kind = RawFrame_DPX;
    EXPECT_EQ(Interleave_Select(&empty, 10, false), nullptr);
    raw_frame flipped;
    flipped.Kind = RawFrame_DPX;
    // The same flavour without the flag has a packer in the table above, so the flag alone causes
    // the refusal.
    flipped.Flavor = dpx::Raw_RGB_10_FilledA_BE | dpx::Flag_VFlip;
    flipped.AddPlane(std::make_unique<raw_frame::plane>(8, 2, 32, 1, 0, 0, 32, 0));
    EXPECT_EQ(Interleave_Select(&flipped, 10, false), nullptr);
}

TEST(Interleave, VariantByPlaneSize)
{
    if (!Avx2_IsSupported())
        GTEST_SKIP() << "no AVX2";
    EXPECT_EQ(Interleave_Variant(0), interleave_variant::avx2);
    // The switch to streaming comes at exactly 32 * 1024 * 1024 = 33554432; one less still takes
    // plain AVX2.
    EXPECT_EQ(Interleave_Variant(33554431), interleave_variant::avx2);
    EXPECT_EQ(Interleave_Variant(33554432), interleave_variant::streaming);
    {
        // Scoped, so that the cap is gone before the frames below are tried.
        test_support::simd_level_cap scalar(platform::simd_level::scalar);
        EXPECT_EQ(Interleave_Variant(33554432), interleave_variant::scalar);
    }
    raw_frame frame;
    frame.Kind = RawFrame_DPX;
    frame.Flavor = dpx::Raw_RGB_16_BE;
    // 8 by 2 pixels of 48 bits are 96 bytes, far under the streaming limit.
    frame.AddPlane(std::make_unique<raw_frame::plane>(8, 2, 48, 1, 0, 0, 32, 0));
    EXPECT_EQ(Interleave_Select(&frame, 16, false), Interleave_Get(interleave_layout::rgb_16_be, interleave_variant::avx2));
    // The 8-bit packers have no vector variant.
    frame.Flavor = dpx::Raw_RGB_8;
    EXPECT_EQ(Interleave_Select(&frame, 8, false), interleave_rgb_8);
}

TEST(Interleave, StreamingStoreMatchesPlainStore)
{
    if (!Avx2_IsSupported())
        GTEST_SKIP() << "no AVX2";
    uint16_t values[3][16];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i)
            values[c][i] = uint16_t(0x1357 * (c + 1) + 0x111 * i);
    for (bool be : {false, true})
    {
        const uint8_t* masks = be ? interleave_16_rgb_avx2<true>::Get() : interleave_16_rgb_avx2<false>::Get();
        // 3 * 16 samples of 2 bytes make 96 bytes. Non-temporal 256-bit stores need a 32-byte
        // aligned address, hence the alignas.
        alignas(32) uint8_t plain[96], streamed[96];
        Store_16_Rgb_Avx2(plain, values, masks);
        Store_16_Rgb_Avx2_Stream(streamed, values, masks);
        EXPECT_EQ(0, std::memcmp(plain, streamed, 96));
    }
}
