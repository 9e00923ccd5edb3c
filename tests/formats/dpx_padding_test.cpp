#include "formats/dpx.h"

#include "dpx_fixture.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <random>

using dpx_fixture::Make;
using dpx_fixture::spec;

namespace
{

// Readers check the padding bits unless told not to.
using reader = test_support::test_reader<dpx, test_support::reader_options{.CheckPadding = true}>;
using test_support::Bytes;

bool Acceptable(int Row, uint32_t Width)
{
    return !((Row == dpx::Raw_RGBA_10_FilledA_LE || Row == dpx::Raw_RGBA_10_FilledA_BE ||
              Row == dpx::Raw_RGBA_12_Packed_BE) &&
             Width % dpx::PixelsPerBlock(Row));
}

} // namespace

// The layout's mask of every payload byte equals the bits the independent
// writer left without a sample.
TEST(DpxPadding, LayoutMatchesWriter)
{
    for (int Row = 0; Row < 22; Row++)
        for (uint32_t Width = 1; Width <= 40; Width++)
            for (bool Altern : {false, true})
            {
                if (!Acceptable(Row, Width) || (Altern && Row != 17 && Row != 18))
                    continue;
                spec Spec;
                Spec.SetRow(Row);
                Spec.Width = Width;
                Spec.Height = 3;
                Spec.Altern = Altern;
                auto File = Make(Spec);
                uint64_t Flavor = Row | (Altern ? dpx::Flag_Altern : 0);
                dpx_padding_layout Layout = dpx::PaddingLayout(Flavor, Width, 3);
                ASSERT_EQ(Layout.PayloadSize(), File.PayloadSize) << Row << " " << Width;
                for (uint64_t i = 0; i < File.PayloadSize; i++)
                    ASSERT_EQ(Layout.MaskAt(i), File.PaddingMask[i]) << Row << " " << Width << " byte " << i;
            }
}

TEST(DpxPadding, WordMasksOfLumaLineEnds)
{
    dpx_padding_layout A = dpx::PaddingLayout(dpx::Raw_Y_10_FilledA_BE, 4, 2);
    dpx_padding_layout B = dpx::PaddingLayout(dpx::Raw_Y_10_FilledB_BE, 4, 2);
    ASSERT_EQ(A.TailBytes, 4);
    ASSERT_EQ(B.TailBytes, 4);
    EXPECT_EQ((uint32_t)A.TailMask[0] << 24 | A.TailMask[1] << 16 | A.TailMask[2] << 8 | A.TailMask[3], 0xFFFFF003u);
    EXPECT_EQ((uint32_t)B.TailMask[0] << 24 | B.TailMask[1] << 16 | B.TailMask[2] << 8 | B.TailMask[3], 0xFFFFFC00u);
}

// Searches against the naive masked reference: random payloads with a few
// set padding bits anywhere, of every row and widths around the 256-byte
// block of the fast search.
TEST(DpxPadding, SearchesAgainstReference)
{
    std::mt19937 Random(7);
    for (int Row = 0; Row < 22; Row++)
        for (int Trial = 0; Trial < 12; Trial++)
        {
            uint32_t Width = 1 + Random() % 200;
            if (!Acceptable(Row, Width))
                Width -= Width % dpx::PixelsPerBlock(Row);
            if (!Width)
                Width = dpx::PixelsPerBlock(Row);
            spec Spec;
            Spec.SetRow(Row);
            Spec.Width = Width;
            Spec.Height = 1 + Random() % 4;
            Spec.Seed = Random();
            Spec.PaddingDensity = Trial % 3 == 0 ? 0 : 1 + Random() % 200;
            Spec.Altern = (Row == 17 || Row == 18) && Trial % 2;
            if (Spec.Altern)
                Spec.Creator = "Lasergraphics Inc.";
            auto File = Make(Spec);
            uint64_t Flavor = Row | (Spec.Altern ? dpx::Flag_Altern : 0);
            dpx_padding_layout Layout = dpx::PaddingLayout(Flavor, Width, Spec.Height);
            const uint8_t* Payload = File.Bytes.data() + File.PayloadOffset;

            uint64_t First = File.PayloadSize;
            for (uint64_t i = 0; i < File.PayloadSize && First == File.PayloadSize; i++)
                if (Payload[i] & File.PaddingMask[i])
                    First = i;
            uint64_t Found = dpx::Padding_Search(Payload, Layout);
            // The full search gives the start of a line-end unit.
            if (First < File.PayloadSize && Layout.TailBytes)
            {
                uint64_t InLine = First % Layout.LineBytes;
                if (InLine >= Layout.DataBytes)
                    First -= InLine - Layout.DataBytes;
            }
            ASSERT_EQ(Found, First) << Row << " " << Width;
            if (!Layout.TailBytes && Layout.HasPattern())
            {
                ASSERT_EQ(dpx::Padding_FastSearch(Payload, Layout), First);
            }

            reader Reader;
            Reader.Parse(File.Bytes);
            ASSERT_TRUE(Reader.IsSupported());
            ASSERT_EQ(Bytes(Reader.InData()), File.ExpectedInData()) << Row << " " << Width;
            ASSERT_EQ(Bytes(Reader.InData()).size() != 0, Reader.LastHandOff().In.Size() != 0);
        }
}

TEST(DpxPadding, OneBitInFirstByte)
{
    spec Spec;
    Spec.SetRow(dpx::Raw_RGB_10_FilledA_LE);
    Spec.Width = 100;
    Spec.Height = 10;
    auto File = Make(Spec);
    File.Bytes[File.PayloadOffset] |= 1;
    reader Reader;
    Reader.Parse(File.Bytes);
    std::vector<uint8_t> Expected(File.PayloadSize, 0);
    Expected[0] = 1;
    EXPECT_EQ(Bytes(Reader.InData()), Expected);
    EXPECT_EQ(Reader.InData_KnownZero(), 0u);

    // No set padding bit: no in-data.
    reader Clean;
    Clean.Parse(Make(Spec).Bytes);
    EXPECT_TRUE(Bytes(Clean.InData()).empty());
    EXPECT_TRUE(Clean.LastHandOff().In.Empty());
}

// One reader parsing files in turn hands on what fresh readers hand on.
TEST(DpxPadding, ReusedReaderEqualsFreshReaders)
{
    std::mt19937 Random(3);
    reader Reused;
    reader Sequence;
    bool SequenceReady = false;
    for (int File_ = 0; File_ < 40; File_++)
    {
        spec Spec;
        int Rows[] = {1, 2, 3, 5, 9, 17, 18, 4, 0, 20};
        Spec.SetRow(Rows[Random() % 10]);
        Spec.Width = 3 * (1 + Random() % 40) + (Spec.Descriptor == 51 ? 0 : Random() % 3);
        Spec.Height = 1 + Random() % 5;
        if (File_ % 4 < 2)
            Spec.Width = 96, Spec.Height = 2, Spec.SetRow(1); // same length, in-data reused
        Spec.Seed = Random();
        Spec.PaddingDensity = Random() % 3 ? 0 : 1 + Random() % 50;
        auto File = Make(Spec);
        reader Fresh;
        Fresh.Parse(File.Bytes);
        Reused.Parse(File.Bytes);
        ASSERT_EQ(Bytes(Reused.InData()), Bytes(Fresh.InData())) << File_;
        ASSERT_EQ(Bytes(Reused.InData()), File.ExpectedInData()) << File_;

        // A sequence reader prepared from a first reader's state.
        if (!SequenceReady)
        {
            Sequence.InitFrom(Fresh);
            SequenceReady = true;
        }
        Sequence.Parse(File.Bytes);
        ASSERT_EQ(Bytes(Sequence.InData()), Bytes(Fresh.InData())) << File_;
    }
}

// Without the padding check, a set bit at a line end still gives the
// in-data of every padding bit (those bits would otherwise be lost).
TEST(DpxPadding, LineEndsCheckedWithoutPaddingCheck)
{
    spec Spec;
    Spec.SetRow(dpx::Raw_RGB_8);
    Spec.Width = 3;
    Spec.Height = 2;
    auto File = Make(Spec);
    File.Bytes[File.PayloadOffset + 12 + 10] = 0x5A; // pad byte of line 1
    reader Reader(nullptr, {});
    Reader.Parse(File.Bytes);
    EXPECT_EQ(Bytes(Reader.InData()), File.ExpectedInData());
    EXPECT_EQ(Bytes(Reader.InData()).size(), 24u);

    // Filled containers are not searched without the check.
    spec Filled;
    Filled.SetRow(dpx::Raw_RGB_10_FilledA_BE);
    Filled.PaddingDensity = 30000;
    reader Quick(nullptr, {});
    Quick.Parse(Make(Filled).Bytes);
    EXPECT_TRUE(Bytes(Quick.InData()).empty());
    // A 12-bit filled line end at an odd width takes every padding bit along.
    spec Odd;
    Odd.SetRow(dpx::Raw_RGB_12_FilledA_LE);
    Odd.Width = 5;
    Odd.PaddingDensity = 30000;
    auto OddFile = Make(Odd);
    reader OddReader(nullptr, {});
    OddReader.Parse(OddFile.Bytes);
    EXPECT_EQ(Bytes(OddReader.InData()), OddFile.ExpectedInData());
}
