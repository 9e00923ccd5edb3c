// The contract between readers and decoders: for every flavour and a sweep of
// sizes, the payload a reader cuts out of a file is exactly as long as the
// plane RawFrame_Create lays out for it. Plus the geometry of the layouts.
#include "core/raw_frame.h"
#include "dpx_fixture.h"
#include "exr_fixture.h"
#include "formats/avi.h"
#include "formats/raw_frame_layouts.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/psd.h"
#include "formats/tiff.h"
#include "support/byte_writer.h"
#include "support/test_reader.h"
#include "riff_fixture.h"
#include "tiff_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

template <class format>
using reader = test_support::test_reader<format>;

// The sixth argument is the plane-set selector, where 1 gives a plane and 2 gives none (see
// NoPlanes). The last one is the slice count.
raw_frame_create_flags Flags(uint64_t slices)
{
    return CreateFlags_Make(10, true, false, 0, 0, 1, slices);
}

// The plane's size for a frame of that kind and flavour word.
uint64_t LayoutSize(raw_frame_kind Kind, uint64_t Flavor, uint64_t Width, uint64_t Height)
{
    // A new frame for each call, so no plane kept from an earlier size can hide a wrong layout.
    raw_frame Frame;
    Frame.Kind = Kind;
    Frame.Flavor = Flavor;
    RawFrame_Create(Frame, Width, Height, Flags(4));
    // EXPECT, since an ASSERT macro needs a function returning void. The 0 returned without a
    // plane then makes the caller's comparison fail too, instead of a null plane being read.
    EXPECT_EQ(Frame.PlaneCount(), 1u);
    return Frame.PlaneCount() ? Frame.Plane(0)->Buffer().Size() : 0;
}

// Widths 1 to 13 run through all remainders of pixel groups of up to 13, and 47, 48 and 97 lie
// around multiples of 48. The odd heights matter where lines are packed without padding between
// them.
const uint32_t Widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 24, 31, 47, 48, 97, 1000};
const uint32_t Heights[] = {1, 2, 3, 7};

} // namespace

TEST(RawFrameLayouts, DpxPayloadEqualsLayout)
{
    for (int Row = 0; Row < 22; ++Row)
    {
        const dpx_fixture::row& R = dpx_fixture::Rows[Row];
        uint64_t Checked = 0;
        // Variant 0 is the plain file, 1 has the alternate end of line and 2 is unpadded. A
        // combination that the reader does not support is skipped below.
        for (int Variant = 0; Variant < 3; ++Variant)
            for (uint32_t Width : Widths)
                for (uint32_t Height : Heights)
                {
                    dpx_fixture::spec Spec;
                    Spec.Descriptor = R.Descriptor;
                    Spec.BitDepth = R.BitDepth;
                    Spec.BigEndian = R.BigEndian;
                    Spec.Packing = R.Packing;
                    Spec.Width = Width;
                    Spec.Height = Height;
                    Spec.Altern = Variant == 1;
                    Spec.Unpadded = Variant == 2;
                    dpx_fixture::file File = dpx_fixture::Make(Spec);
                    reader<dpx> Reader;
                    if (Reader.Parse(File.Bytes) || !Reader.IsSupported())
                        continue;
                    // The low byte of the flavour word is the table row; variant flags such as
                    // 0x400 lie above it. The layout gets the whole word, since those flags change
                    // the size.
                    ASSERT_EQ(Reader.Flavor & 0xFF, uint64_t(Row));
                    EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), LayoutSize(RawFrame_DPX, Reader.Flavor, Width, Height))
                        << R.Name << " flavour word " << Reader.Flavor << " " << Width << "x" << Height;
                    ++Checked;
                }
        // Guards the skip above: a row whose files were all refused would otherwise pass without a
        // single comparison.
        EXPECT_GT(Checked, 0u) << R.Name;
    }
}

TEST(RawFrameLayouts, TiffPayloadEqualsLayout)
{
    for (int Row = 0; Row < tiff::Flavor_Max; ++Row)
    {
        // The specs are made from the reader's own table, so a new row is tested without a change
        // here, provided the fixture can write it.
        const tiff_tested& T = tiff::Flavors[Row];
        uint64_t Checked = 0;
        for (uint32_t Width : Widths)
            for (uint32_t Height : Heights)
            {
                tiff_fixture::spec Spec;
                Spec.BigEndian = T.BigEndian;
                Spec.ColorSpace = T.ColorSpace;
                Spec.BitDepth = T.BitDepth;
                Spec.Planar = T.Planar;
                Spec.Width = Width;
                Spec.Height = Height;
                tiff_fixture::file File = tiff_fixture::Make(Spec);
                reader<tiff> Reader;
                if (Reader.Parse(File.Bytes) || !Reader.IsSupported())
                    continue;
                ASSERT_EQ(Reader.Flavor & 0xFF, uint64_t(Row));
                EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), LayoutSize(RawFrame_TIFF, Reader.Flavor, Width, Height))
                    << tiff::Flavor_Name(Row) << " " << Width << "x" << Height;
                ++Checked;
            }
        // At least one size of each row must have been accepted, or the row was not compared at
        // all.
        EXPECT_GT(Checked, 0u) << tiff::Flavor_Name(Row);
    }
}

TEST(RawFrameLayouts, PsdPayloadEqualsLayoutOfItsTiffFlavour)
{
    struct psd_case
    {
        uint16_t Channels, Depth, ColorMode;
    };
    // Unlike in the DPX and TIFF tests no size may be skipped: the ASSERTs demand that all of them
    // are accepted.
    for (psd_case Case : {psd_case{3, 8, 3}, psd_case{3, 16, 3}, psd_case{1, 8, 1}, psd_case{1, 16, 1}})
        for (uint32_t Width : Widths)
            for (uint32_t Height : Heights)
            {
                test_support::byte_writer W(true);
                W.Text("8BPS").U16(1).Fill(6).U16(Case.Channels).U32(Height).U32(Width);
                W.U16(Case.Depth).U16(Case.ColorMode).U32(0).U32(0).U32(0).U16(0);
                W.Fill(uint64_t(Case.Channels) * Width * Height * (Case.Depth / 8));
                reader<psd> Reader;
                std::vector<uint8_t> Bytes = W.Data();
                ASSERT_FALSE(Reader.Parse(Bytes));
                ASSERT_TRUE(Reader.IsSupported()) << Case.Channels << " " << Case.Depth;
                // PSD has no layout kind of its own. Its merged image is laid out as the TIFF
                // flavour that TiffFlavor names, so the size must match that plane.
                EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(),
                          LayoutSize(RawFrame_TIFF, psd::TiffFlavor(Reader.Flavor), Width, Height));
            }
}

TEST(RawFrameLayouts, ExrPayloadEqualsLayout)
{
    uint64_t Checked = 0;
    for (uint32_t Width : Widths)
        for (uint32_t Height : Heights)
        {
            exr_fixture::spec Spec;
            Spec.Width = Width;
            Spec.Height = Height;
            // The attributes take the size as well and must agree with Width and Height in the
            // spec.
            Spec.Attributes = exr_fixture::Standard(Width, Height);
            exr_fixture::file File = exr_fixture::Make(Spec);
            reader<exr> Reader;
            if (Reader.Parse(File.Bytes) || !Reader.IsSupported())
                continue;
            EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), LayoutSize(RawFrame_EXR, Reader.Flavor, Width, Height))
                << Width << "x" << Height;
            ++Checked;
        }
    // There are 21 widths and 4 heights, so 84 files; more than 40 of them must have been accepted
    // and compared.
    EXPECT_GT(Checked, 40u);
}

TEST(RawFrameLayouts, AviPayloadEqualsLayout)
{
    // v210 frames of 128 bytes per 48 pixels and line, as the stream format's
    // image size gives them; the payload positions come from the header-only
    // walk of the in-data, as at restore time.
    uint64_t Checked = 0;
    for (uint32_t Width : {48u, 96u, 144u, 720u, 1920u})
        for (uint32_t Height : Heights)
        {
            // The widths are multiples of 48, so the division is exact: 1920 pixels give 40
            // blocks, or 5120 bytes a line.
            const uint32_t FrameSize = Width / 48 * 128 * Height;
            riff_fixture::avi_layout Layout;
            Layout.Streams = {riff_fixture::VideoStream(Width, Height)};
            Layout.Movi = {{"00dc", FrameSize, {}}, {"00dc", FrameSize, {}}};
            riff_fixture::avi_file File = riff_fixture::Avi(Layout);
            reader<avi> Encoder;
            ASSERT_FALSE(Encoder.Parse(File.Bytes));
            ASSERT_TRUE(Encoder.IsSupported()) << Width << "x" << Height;
            EXPECT_EQ(Encoder.Width, Width);
            EXPECT_EQ(Encoder.Height, Height);
            // The in-data is what the encoding reader handed on. A second reader walks it in
            // header-only mode and must find one position for each of the two "00dc" chunks.
            const buffer_view& In = Encoder.LastHandOff().In;
            std::vector<uint8_t> InData(In.Data(), In.Data() + In.Size());
            reader<avi> Walk;
            Walk.ActionFlags.set(Action_HeaderOnly);
            ASSERT_FALSE(Walk.Parse(InData));
            ASSERT_EQ(Walk.Positions.size(), 2u);
            for (const auto& Position : Walk.Positions)
                EXPECT_EQ(Position.Size, LayoutSize(RawFrame_AVI, Encoder.Flavor, Width, Height)) << Width << "x" << Height;
            ++Checked;
        }
    // Five widths and four heights, with none skipped.
    EXPECT_EQ(Checked, 20u);
}

TEST(RawFrameLayouts, Geometry)
{
    struct geometry_case
    {
        const char* What;
        raw_frame_kind Kind;
        uint64_t Flavor, Width, Height, Slices;
        // LineBytes 0 means that the line is not checked, for lines that are not a whole number of
        // bytes.
        uint64_t LineBytes, Size, Extra, PlaneHeight;
    };
    // Some sizes traced: three RGB 8-bit pixels are 9 bytes, padded to 12. Ten packed 12-bit RGB
    // pixels are 360 bits or 45 bytes, padded to 48. A planar TIFF stacks its three planes, so 50
    // lines become 150. An OpenEXR line is 1920 * 6 bytes plus 8. In the DPX rows with extra bytes
    // these grow with the slices: 8, 16 and 32 for 1, 2 and 4.
    const geometry_case Cases[] = {
        {"DPX RGB 10-bit filled", RawFrame_DPX, 2, 2048, 1556, 8, 8192, 12746752, 0, 1556},
        {"DPX Y 10-bit, alternate end of line", RawFrame_DPX, 17 | 0x400, 1000, 2, 4, 0, 2668, 2 * 4 * 4, 2},
        {"DPX Y 10-bit", RawFrame_DPX, 17, 1000, 2, 1, 1336, 2672, 2 * 4, 2},
        {"DPX RGB 8-bit, odd width", RawFrame_DPX, 0, 3, 2, 4, 12, 24, 0, 2},
        {"DPX RGB 12-bit packed", RawFrame_DPX, 4, 10, 2, 2, 48, 96, 2 * 2 * 4, 2},
        {"TIFF RGB 8-bit planar", RawFrame_TIFF, 20, 100, 50, 4, 100, 15000, 0, 150},
        {"TIFF Y 10-bit", RawFrame_TIFF, 10, 6, 3, 4, 8, 24, 4 * 3, 3},
        {"OpenEXR", RawFrame_EXR, 0, 1920, 1080, 8, 11528, 11528 * 1080, 0, 1080},
        {"AVI v210", RawFrame_AVI, 0, 1920, 1080, 8, 5120, 5529600, 69120, 1080},
    };
    for (const geometry_case& Case : Cases)
    {
        raw_frame Frame;
        Frame.Kind = Case.Kind;
        Frame.Flavor = Case.Flavor;
        RawFrame_Create(Frame, Case.Width, Case.Height, Flags(Case.Slices));
        ASSERT_EQ(Frame.PlaneCount(), 1u) << Case.What;
        const raw_frame::plane* P = Frame.Plane(0);
        if (Case.LineBytes)
        {
            EXPECT_EQ(P->BitsPerLine() / 8, Case.LineBytes) << Case.What;
        }
        EXPECT_EQ(P->Buffer().Size(), Case.Size) << Case.What;
        EXPECT_EQ(P->Buffer_Extra().Size(), Case.Extra) << Case.What;
        EXPECT_EQ(P->Height(), Case.PlaneHeight) << Case.What;
    }
    raw_frame Altern;
    Altern.Kind = RawFrame_DPX;
    Altern.Flavor = 17 | 0x400;
    RawFrame_Create(Altern, 1000, 2, Flags(1));
    // Three 10-bit samples fill a 32-bit word, so 1000 samples take 333 words and 10 bits: 10666
    // bits. The line ends 22 bits short of a full word, hence -22, and the next line goes on in
    // that word. Two lines fit in 667 words, the 2668 bytes of the table, where padded lines need
    // 2672.
    EXPECT_EQ(Altern.Plane(0)->LineEndBits(), -22);
    EXPECT_EQ(Altern.Plane(0)->BitsPerLine(), 10666u);
}

TEST(RawFrameLayouts, PlanesKeptOrRebuilt)
{
    raw_frame Frame;
    Frame.Kind = RawFrame_AVI;
    RawFrame_Create(Frame, 96, 4, Flags(8));
    raw_frame::plane* First = Frame.Plane(0);
    // Going down to one slice and back to 8 keeps the same plane, so callers may switch between
    // the two without losing its buffer.
    RawFrame_Create(Frame, 96, 4, Flags(1)); // the band path: kept
    EXPECT_EQ(Frame.Plane(0), First);
    RawFrame_Create(Frame, 96, 4, Flags(8));
    EXPECT_EQ(Frame.Plane(0), First);
    RawFrame_Create(Frame, 96, 4, Flags(16)); // another slice grid: rebuilt
    // Checked by slice count and not by address, because a new plane may land where the old one
    // was.
    EXPECT_EQ(Frame.Plane(0)->Line_SliceCount(), 16u);
    RawFrame_Create(Frame, 48, 4, Flags(16)); // another width
    EXPECT_EQ(Frame.Plane(0)->Width(), 48u);

    // TIFF planar: the kept plane is three times the picture height.
    raw_frame Planar;
    Planar.Kind = RawFrame_TIFF;
    // A planar row, so the plane is 15 lines high for a picture of 5. Comparing 15 with 5 when
    // deciding whether to keep the plane would rebuild it for each frame.
    Planar.Flavor = 23;
    RawFrame_Create(Planar, 8, 5, Flags(2));
    raw_frame::plane* P = Planar.Plane(0);
    RawFrame_Create(Planar, 8, 5, Flags(2));
    EXPECT_EQ(Planar.Plane(0), P);
    EXPECT_EQ(P->Height(), 15u);
}

TEST(RawFrameLayouts, NoPlanes)
{
    // A plane-set selector above 1, a kind without a layout, a flavour row
    // outside the table.
    raw_frame Frame;
    Frame.Kind = RawFrame_DPX;
    // The same flags as the Flags helper gives for one slice, except for the selector, which is 2.
    RawFrame_Create(Frame, 16, 16, CreateFlags_Make(10, true, false, 0, 0, 2, 1));
    EXPECT_EQ(Frame.PlaneCount(), 0u);
    // Kind is left at its default, which has no layout.
    raw_frame Audio;
    RawFrame_Create(Audio, 16, 16, Flags(1));
    EXPECT_EQ(Audio.PlaneCount(), 0u);
    raw_frame Unknown;
    Unknown.Kind = RawFrame_TIFF;
    Unknown.Flavor = 40;
    RawFrame_Create(Unknown, 16, 16, Flags(1));
    EXPECT_EQ(Unknown.PlaneCount(), 0u);
    // A frame that had planes loses them with a selector above 1.
    raw_frame Had;
    Had.Kind = RawFrame_EXR;
    RawFrame_Create(Had, 16, 16, Flags(1));
    // The width changes too, so the old plane would not have fitted; the selector still decides
    // that none takes its place.
    RawFrame_Create(Had, 8, 16, CreateFlags_Make(16, true, false, 0, 0, 2, 1));
    EXPECT_EQ(Had.PlaneCount(), 0u);
}

// The payload size the layouts give without allocating is the size of the
// plane they lay out, for every kind and flavour row; the largest of them
// bounds every picture layout; a size beyond 64 bits is all ones.
TEST(RawFrameLayouts, PayloadSizeWithoutAllocating)
{
    struct kind_rows
    {
        raw_frame_kind Kind;
        uint64_t Rows;
        // Flag bits to combine with each row. The row number stays in the low byte, so a plain OR
        // gives the flavour word.
        std::vector<uint64_t> Variants;
    } Kinds[] = {
        {RawFrame_DPX, dpx::Flavor_Max, {0, dpx::Flag_VFlip, dpx::Flag_Altern, dpx::Flag_Unpadded}},
        {RawFrame_TIFF, tiff::Flavor_Max, {0}},
        {RawFrame_EXR, exr::Flavor_Max, {0}},
        {RawFrame_AVI, 1, {0}},
    };
    for (uint32_t Width : Widths)
        for (uint32_t Height : Heights)
        {
            // Depends on the picture size alone, so it is computed once and compared with each
            // kind and row below.
            const uint64_t Largest = RawFrame_PayloadSize_Max(Width, Height);
            for (const kind_rows& K : Kinds)
                for (uint64_t Row = 0; Row < K.Rows; ++Row)
                    for (uint64_t Variant : K.Variants)
                    {
                        raw_frame Frame;
                        Frame.Kind = K.Kind;
                        Frame.Flavor = Row | Variant;
                        RawFrame_Create(Frame, Width, Height, Flags(4));
                        // A row or variant that gets no plane counts as 0, and
                        // RawFrame_PayloadSize must then say 0 as well.
                        const uint64_t Planes = Frame.PlaneCount() ? Frame.Plane(0)->Buffer().Size() : 0;
                        EXPECT_EQ(RawFrame_PayloadSize(K.Kind, Row | Variant, Width, Height), Planes)
                            << "kind " << int(K.Kind) << " flavour word " << (Row | Variant) << " " << Width << "x" << Height;
                        // The bound is not asked of AVI, whose frames are laid out in wide blocks
                        // of pixels.
                        if (K.Kind != RawFrame_AVI)
                        {
                            EXPECT_LE(Planes, Largest);
                        }
                    }
        }
    EXPECT_EQ(RawFrame_PayloadSize(RawFrame_None, 0, 16, 16), 0u);
    EXPECT_EQ(RawFrame_PayloadSize(RawFrame_TIFF, 40, 16, 16), 0u);
    // 2^40 by 2^40 is 2^80 pixels. The result has to stay at the largest value and not wrap round
    // to a small size that a caller would accept.
    EXPECT_EQ(RawFrame_PayloadSize(RawFrame_EXR, 0, uint64_t(1) << 40, uint64_t(1) << 40), UINT64_MAX);
    EXPECT_EQ(RawFrame_PayloadSize_Max(uint64_t(1) << 40, uint64_t(1) << 40), UINT64_MAX);
}
