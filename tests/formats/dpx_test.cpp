/*
 * Checks how the DPX reader turns a header into a flavor word, a payload range, a frame rate and
 * either acceptance or a reported refusal. A test typically fills a spec, has the fixture build
 * the file bytes, parses them with a reader and compares the reader's state with figures worked
 * out independently. Findings go to the errors registry given to the reader, and the split of the
 * file is read back through LastHandOff. Action flags and RatesOut have to be set before Parse,
 * since they act during it. The size tests also call the static dpx functions directly, so the
 * arithmetic is checked apart from parsing.
 */
#include "formats/dpx.h"

#include "core/errors.h"
#include "dpx_fixture.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using dpx_fixture::Make;
using dpx_fixture::spec;

namespace
{

using reader = test_support::test_reader<dpx>;
using test_support::Bytes;

// A reader that splits files as it does for a writer.
bool Has(errors& Registry, const std::string& Line)
{
    // This is a substring match over the whole report, so a caller may give only part of a line. A
    // caller that needs the line to end there adds the newline itself.
    return Registry.ReportText().find(Line) != std::string::npos;
}

} // namespace

// The flavor value of a plain file is its row number, so the loop index serves both as input for
// the fixture and as the expected result. Name and bit depth come from the fixture's own table,
// not from the reader.
TEST(Dpx, EveryFlavourAndItsName)
{
    for (int Row = 0; Row < 22; Row++)
    {
        spec Spec;
        Spec.SetRow(Row);
        // 24 pixels end on a 32-bit word even in the rows that are refused otherwise: 96 ten-bit
        // RGBA samples at three a word fill 32 words, and 24 packed 12-bit RGBA pixels of 48 bits
        // fill 36. For 12-bit filled RGB, padded and unpadded lines have the same length here, so
        // no flag is expected in the flavor.
        Spec.Width = 24;
        auto File = Make(Spec);
        reader Reader;
        EXPECT_FALSE(Reader.Parse(File.Bytes));
        EXPECT_TRUE(Reader.IsSupported()) << Row;
        EXPECT_EQ(Reader.Flavor, (uint64_t)Row);
        EXPECT_EQ(Reader.Flavor_String(), dpx_fixture::Rows[Row].Name);
        EXPECT_EQ(Reader.PayloadOffset(), 2048u);
        EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), File.PayloadSize) << Row;
        EXPECT_EQ(Reader.Width, 24u);
        EXPECT_EQ(Reader.Depth, dpx_fixture::Rows[Row].BitDepth);
    }
}

// Different header fields may lead to one flavor. For 8-bit samples the byte order makes no
// difference, so both orders give the same row, while for 16-bit samples it selects between
// neighbouring rows such as 6 and 7. Packing values that change nothing for a depth are folded
// together as well.
TEST(Dpx, Aliases)
{
    struct alias_case
    {
        uint8_t Descriptor, BitDepth;
        bool BigEndian;
        uint16_t Packing;
        uint64_t Flavor;
    };
    const alias_case Cases[] = {
        {50, 8, true, 0, 0},   {50, 8, true, 1, 0},   {50, 8, false, 1, 0},  {50, 16, false, 1, 6},
        {50, 16, true, 1, 7},  {51, 8, true, 0, 8},   {51, 16, true, 1, 15}, {6, 8, true, 1, 16},
        {6, 16, false, 3, 20}, {6, 16, true, 3, 21},
        // The high byte of the packing field is not looked at.
        {6, 16, true, 0x0100, 21},
    };
    for (const alias_case& Case : Cases)
    {
        spec Spec;
        Spec.Descriptor = Case.Descriptor;
        Spec.BitDepth = Case.BitDepth;
        Spec.BigEndian = Case.BigEndian;
        Spec.Packing = Case.Packing;
        reader Reader;
        Reader.Parse(Make(Spec).Bytes);
        EXPECT_TRUE(Reader.IsSupported());
        EXPECT_EQ(Reader.Flavor, Case.Flavor);
    }
    spec Spec;
    Spec.Descriptor = 50;
    Spec.BitDepth = 8;
    // The header is big-endian, yet the name expected below ends in LE: the name is made from the
    // flavor, which both byte orders share at 8 bits, and not from the file's own byte order.
    Spec.BigEndian = true;
    Spec.Packing = 0;
    reader Reader;
    Reader.Parse(Make(Spec).Bytes);
    EXPECT_EQ(Reader.Flavor_String(), "DPX/Raw/RGB/8bit/U/LE");
}

// Fixed examples for the size arithmetic, which can be worked out by hand: samples to bits, bits
// rounded up to a whole 32-bit word per line, then times the height.
TEST(Dpx, PayloadSizeExamples)
{
    // Three 10-bit samples share a word, so an RGB pixel takes 4 bytes: 4096 x 3112 x 4 =
    // 50987008.
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_RGB_10_FilledA_BE, 4096, 3112), 50987008u);
    // Four luma samples need two words, the second holding a single sample: 8 bytes a line, 24 for
    // three lines.
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_Y_10_FilledA_BE, 4, 3), 24u);
    // With the altern flag the samples run on across line ends: 12 samples fill 4 words, 16 bytes
    // in all.
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_Y_10_FilledA_BE | dpx::Flag_Altern, 4, 3), 16u);
    // 4001 x 12 = 48012 bits, which is 1500 words and 12 bits, so the line takes 1501 words or
    // 6004 bytes.
    EXPECT_EQ(dpx::LineBits(dpx::Raw_Y_12_Packed_BE, 4001) / 8, 6004u);
    // 2049 x 36 = 73764 bits, which is 2305 words and 4 bits, so 2306 words or 9224 bytes.
    EXPECT_EQ(dpx::LineBits(dpx::Raw_RGB_12_Packed_BE, 2049) / 8, 9224u);
    // Lines start on a 32-bit word in every row: 3x2 12-bit RGB is 40 bytes.
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_RGB_12_FilledA_LE, 3, 2), 40u);
    // Without line padding each line keeps its 18 bytes, where the padded one is rounded up to 20.
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_RGB_12_FilledA_LE | dpx::Flag_Unpadded, 3, 2), 36u);
    // 9 bytes of samples a line become 12, and in the luma case below 3 become 4.
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_RGB_8, 3, 2), 24u);
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_Y_8, 3, 2), 8u);
    // Sizes that do not fit 64 bits.
    EXPECT_EQ(dpx::PayloadSize(dpx::Raw_RGBA_16_BE, 0xFFFFFFFF, 0xFFFFFFFF), (uint64_t)-1);

    errors Registry;
    spec Spec;
    Spec.SetRow(dpx::Raw_RGBA_10_FilledA_BE);
    // 4000 RGBA pixels are 16000 samples, one more than 5333 words hold. This row does not accept
    // a partly filled last word, so the reader refuses the width instead of rounding up.
    Spec.Width = 4000;
    reader Reader(&Registry);
    Reader.Parse(Make(Spec).Bytes);
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_TRUE(Has(Registry, "Error: unsupported DPX line not ending on a block boundary."));
}

// The reader's payload, the layout's line stride and an independent packing
// of the samples agree for every row at every width.
TEST(Dpx, LineStrideSweep)
{
    for (int Row = 0; Row < 22; Row++)
        for (uint32_t Width = 1; Width <= 64; Width++)
        {
            // These rows are refused unless the width is a multiple of their block, so the other
            // widths have no payload size to compare.
            if ((Row == dpx::Raw_RGBA_10_FilledA_LE || Row == dpx::Raw_RGBA_10_FilledA_BE ||
                 Row == dpx::Raw_RGBA_12_Packed_BE) &&
                Width % dpx::PixelsPerBlock(Row))
                continue;
            spec Spec;
            Spec.SetRow(Row);
            Spec.Width = Width;
            Spec.Height = 3;
            auto File = Make(Spec);
            reader Reader;
            Reader.Parse(File.Bytes);
            ASSERT_TRUE(Reader.IsSupported()) << Row << " " << Width;
            ASSERT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), File.PayloadSize) << Row << " " << Width;
            ASSERT_EQ(dpx::LineBits(Row, Width) / 8 * 3, File.PayloadSize) << Row << " " << Width;
            // PayloadSize and the layout divide the line into bytes and words, so a line length
            // off the alignment would shift all later lines.
            ASSERT_EQ(dpx::LineBits(Row, Width) % dpx::LineAlignmentBits(Row), 0u);
        }
}

// At an odd width, 12-bit filled RGB lines end in the middle of a word, and files exist with and
// without the two bytes that fill it. For 3 x 2 pixels that is 40 or 36 bytes, and the reader has
// to tell which from sizes alone.
TEST(Dpx, TwelveBitOddWidthLayouts)
{
    for (int Row : {dpx::Raw_RGB_12_FilledA_LE, dpx::Raw_RGB_12_FilledA_BE})
    {
        spec Spec;
        Spec.SetRow(Row);
        Spec.Width = 3;
        Spec.Height = 2;

        // Padded lines (as ffmpeg writes them).
        auto Padded = Make(Spec);
        EXPECT_EQ(Padded.PayloadSize, 40u);
        reader Reader;
        Reader.Parse(Padded.Bytes);
        EXPECT_TRUE(Reader.IsSupported());
        EXPECT_EQ(Reader.Flavor, (uint64_t)Row);
        EXPECT_EQ(Reader.PayloadEnd(), 2048u + 40);

        // Unpadded lines, told by the file size and the header's total size.
        Spec.Unpadded = true;
        auto Unpadded = Make(Spec);
        EXPECT_EQ(Unpadded.PayloadSize, 36u);
        reader Other;
        Other.Parse(Unpadded.Bytes);
        EXPECT_TRUE(Other.IsSupported());
        EXPECT_EQ(Other.Flavor, Row | dpx::Flag_Unpadded);
        EXPECT_EQ(Other.PayloadEnd(), 2048u + 36);

        // The stored header alone gives the same choice.
        std::vector<uint8_t> Header(Unpadded.Bytes.begin(), Unpadded.Bytes.begin() + 2048);
        reader HeaderOnly;
        // The flag lets the parse go on without the payload bytes. The layout then has to come
        // from the total size in the header, as the length of the buffer says nothing about it.
        HeaderOnly.ActionFlags.set(Action_HeaderOnly);
        HeaderOnly.Parse(Header);
        EXPECT_EQ(HeaderOnly.Flavor, Row | dpx::Flag_Unpadded);
        std::vector<uint8_t> PaddedHeader(Padded.Bytes.begin(), Padded.Bytes.begin() + 2048);
        // The same reader parses the second header, so an unpadded flag left over from the first
        // one would show here.
        HeaderOnly.Parse(PaddedHeader);
        EXPECT_EQ(HeaderOnly.Flavor, (uint64_t)Row);

        // Unpadded lines whose header does not say so, and a file that fits
        // neither layout, are refused.
        errors Registry;
        // Spec still asks for unpadded lines, so the real file size fits 36 bytes. It is refused
        // all the same, because a later parse of the header alone could not come to that layout.
        Spec.TotalFileSize = 0xFFFFFFFF;
        reader Refusing(&Registry);
        Refusing.Parse(Make(Spec).Bytes);
        EXPECT_FALSE(Refusing.IsSupported());
        EXPECT_TRUE(Has(Registry, "line not ending on a block boundary"));

        errors Registry2;
        // Taking 8 bytes off the 40 leaves 32, too few even for the unpadded 36.
        std::vector<uint8_t> Short(Padded.Bytes.begin(), Padded.Bytes.end() - 8);
        reader Short_Reader(&Registry2);
        Short_Reader.Parse(Short);
        EXPECT_FALSE(Short_Reader.IsSupported());
        EXPECT_TRUE(Has(Registry2, "line not ending on a block boundary"));
    }
}

// The low part of the flavor word is the row and the bits above it are flags: 0x204 is row 4 with
// the vertical flip, 0x411 is row 17 with altern lines.
TEST(Dpx, FlagsInFlavourWord)
{
    spec Spec;
    Spec.SetRow(dpx::Raw_RGB_12_Packed_BE);
    Spec.Width = 16;
    Spec.Orientation = 2;
    reader Reader;
    Reader.Parse(Make(Spec).Bytes);
    EXPECT_EQ(Reader.Flavor, 0x204u);
    EXPECT_TRUE(dpx::IsVFlip(Reader.Flavor));
    EXPECT_FALSE(dpx::IsAltern(Reader.Flavor));

    spec Luma;
    Luma.SetRow(dpx::Raw_Y_10_FilledA_BE);
    Luma.Creator = "Lasergraphics Inc. scanner";
    Luma.Altern = true;
    Luma.Width = 4;
    // 4 x 3 is chosen so that the two layouts differ in size: 16 bytes when samples run on, 24
    // when each line is padded.
    Luma.Height = 3;
    auto File = Make(Luma);
    EXPECT_EQ(File.PayloadSize, 16u);
    reader Altern;
    Altern.Parse(File.Bytes);
    EXPECT_TRUE(Altern.IsSupported());
    EXPECT_EQ(Altern.Flavor, 0x411u);
    EXPECT_TRUE(dpx::IsAltern(Altern.Flavor));
    EXPECT_EQ(Altern.PayloadEnd(), 2048u + 16);

    // Either header string is enough to select the altern layout, so the creator is cleared to
    // test the input device alone.
    Luma.Creator.clear();
    Luma.InputDevice = "Scanity HDR";
    reader Device;
    Device.Parse(Make(Luma).Bytes);
    EXPECT_EQ(Device.Flavor, 0x411u);

    // Orientation 1 is taken as 0.
    Spec.Orientation = 1;
    Reader.Parse(Make(Spec).Bytes);
    // The flip flag is gone from the reused reader's flavor, while the Orientation field still
    // keeps the value found in the file.
    EXPECT_EQ(Reader.Flavor, 4u);
    EXPECT_EQ(Reader.Orientation, 1);

    EXPECT_TRUE(dpx::MayHavePaddingBits(1));
    EXPECT_FALSE(dpx::MayHavePaddingBits(4));
    // 0xFF is not a row of the table, and the answer for it is no.
    EXPECT_FALSE(dpx::MayHavePaddingBits(0xFF));
    // With a width given, 8-bit RGB depends on the line end: 4 pixels are 12 bytes, a whole number
    // of words, while 3 pixels are 9 bytes and leave 3 to pad.
    EXPECT_FALSE(dpx::MayHavePaddingBits(0, 4));
    EXPECT_TRUE(dpx::MayHavePaddingBits(0, 3));
    for (int Row : {1, 2, 3, 5, 9, 10, 11, 13, 17, 18})
        EXPECT_TRUE(dpx::MayHavePaddingBits(Row | 0x200)) << Row;
}

// Findings of the parse: what each header makes the reader report.
TEST(Dpx, FindingsTable)
{
    struct finding_case
    {
        const char* What;
        // A plain function pointer, so the lambdas of the table cannot capture anything and each
        // change depends on the spec alone.
        void (*Change)(spec&);
        const char* Report; // a line of the summary, or "" for none
        bool Supported;
    };
    const finding_case Cases[] = {
        {"version 0", [](spec& s) { s.Version = std::string(4, '\0'); }, "", true},
        {"version v1.0", [](spec& s) { s.Version = "v1.0"; }, "", true},
        {"version 3", [](spec& s) { s.Version = "V3.0"; }, "Error: undecodable DPX version number of header format.",
         false},
        {"encryption 0", [](spec& s) { s.EncryptionKey = 0; }, "", true},
        {"encryption", [](spec& s) { s.EncryptionKey = 5; }, "Error: unsupported DPX encryption key.", false},
        {"eol padding", [](spec& s) { s.EndOfLinePadding = 0xFFFFFFFF; }, "Error: unsupported DPX end-of-line padding.",
         false},
        {"elements", [](spec& s) { s.Elements = 2; }, "Error: unsupported DPX number of image elements.", false},
        {"data sign", [](spec& s) { s.DataSign = 1; }, "Error: unsupported DPX data sign.", false},
        {"encoding", [](spec& s) { s.Encoding = 1; }, "Error: unsupported DPX encoding.", false},
        {"element offset 1000", [](spec& s) { s.ElementOffset = 1000; }, "Error: undecodable DPX offset to data.",
         false},
        {"element offset 0", [](spec& s) { s.ElementOffset = 0; }, "", true},
        // Without the element's offset, the file's own is bounded the same
        // way: the payload starts after the fields the reader reads.
        {"offset 12 without element offset",
         [](spec& s) { s.OffsetToImageData = 12, s.ElementOffset = 0, s.Width = 400; },
         "Error: undecodable DPX offset to data.", false},
        {"offset 1663 without element offset", [](spec& s) { s.OffsetToImageData = 1663, s.ElementOffset = 0; },
         "Error: undecodable DPX offset to data.", false},
        {"offset 1664 without element offset",
         [](spec& s) { s.OffsetToImageData = 1664, s.ElementOffset = 0, s.IndustryHeaderLength = 0; }, "", true},
        {"width 0", [](spec& s) { s.Width = 0; }, "Error: unsupported DPX pixels per line or lines per image element 0.",
         false},
        {"height 0", [](spec& s) { s.Height = 0; }, "Error: unsupported DPX pixels per line or lines per image element 0.",
         false},
        {"element offset differs", [](spec& s) { s.OffsetToImageData = 2048, s.ElementOffset = 1664; },
         "Error: unsupported DPX offset to image data in bytes.", false},
        {"luma 10-bit LE", [](spec& s) { s.SetRow(17), s.BigEndian = false; },
         "Error: unsupported DPX flavor (Descriptor / BitDepth / Packing / Endianness combination).", false},
        {"orientation 2 on row 1", [](spec& s) { s.SetRow(1), s.Orientation = 2; },
         "Error: unsupported DPX image orientation.", false},
        {"altern on RGBA", [](spec& s) { s.SetRow(10), s.Width = 3, s.Creator = "DIAMANT-Film"; },
         "Error: unsupported DPX (non conforming) alternate end of line non padding.", false},
        {"altern signature on RGB", [](spec& s) { s.SetRow(2), s.Creator = "DIAMANT-Film"; }, "", true},
        {"frame rates differ",
         [](spec& s) { s.FrameRateOriginal = 0x41C00000, s.TemporalRate = 0x41C80000; },
         "Error: unsupported DPX \"Frame rate of original (frames/s)\" not same as \"Temporal sampling rate or frame "
         "rate (Hz)\".",
         false},
    };
    // Registry, reader and spec are new for each case, so a finding of one case cannot satisfy the
    // next.
    for (const finding_case& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        spec Spec;
        Case.Change(Spec);
        errors Registry;
        reader Reader(&Registry);
        parse_info_rates Rates;
        Reader.RatesOut = &Rates;
        Reader.Parse(Make(Spec).Bytes);
        // A refused file still counts as DPX: detection and support are separate answers.
        EXPECT_TRUE(Reader.IsDetected());
        EXPECT_EQ(Reader.IsSupported(), Case.Supported);
        // The added newline ties the match to the end of the report line. A case without a report
        // demands an entirely empty text, so an unexpected finding fails it too.
        if (*Case.Report)
            EXPECT_TRUE(Has(Registry, std::string(Case.Report) + "\n")) << Registry.ReportText();
        else
            EXPECT_EQ(Registry.ReportText(), "");
    }
}

// Only the bytes before the payload are stored: with the payload at 1024, a
// scanner name at 1556 lies in the payload, so the restoring side would find
// the padded layout where the file has lines that run on, and lay out a
// payload of another size. Such a file is refused.
TEST(Dpx, PayloadInsideTheHeaderIsRefused)
{
    spec Spec;
    Spec.SetRow(dpx::Raw_Y_10_FilledA_BE);
    Spec.Width = 48;
    Spec.Height = 12;
    Spec.OffsetToImageData = 1024;
    // With no offset in the image element, the reader goes by the file's own offset of 1024.
    Spec.ElementOffset = 0;
    auto File = Make(Spec);
    // 48 samples a line are 16 words, so 12 lines take 768 bytes and the payload spans 1024 to
    // 1792. The check keeps the 7 bytes copied below inside the buffer.
    ASSERT_GT(File.Bytes.size(), 1556u + 7);
    std::memcpy(File.Bytes.data() + 1556, "Scanity", 7);
    errors Registry;
    reader Reader(&Registry);
    Reader.Parse(File.Bytes);
    EXPECT_TRUE(Reader.IsDetected());
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_TRUE(Has(Registry, "Error: undecodable DPX offset to data.\n")) << Registry.ReportText();
    EXPECT_FALSE(Reader.LastHandOff().Supported);
}

// Parse returns false once the file is taken as DPX, even if it is then refused, and true if it is
// something else. Refusals are seen in IsSupported and the registry, not in the return value.
TEST(Dpx, ShortAndOverflowingFiles)
{
    {
        errors Registry;
        reader Reader(&Registry);
        EXPECT_FALSE(Reader.Parse({'X', 'P', 'D', 'S'}));
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_EQ(Registry.ReportText(),
                  "\nError: undecodable DPX file smaller than expected.\n");
    }
    {
        // Not DPX: nothing recorded, not detected.
        errors Registry;
        reader Reader(&Registry);
        EXPECT_TRUE(Reader.Parse({'R', 'I', 'F', 'F', 0, 0, 0, 0}));
        EXPECT_EQ(Registry.ReportText(), "");
    }
    {
        // Payload beyond the file.
        errors Registry;
        spec Spec;
        auto File = Make(Spec);
        // One byte short is the closest miss, so this pins the exact limit of the size comparison.
        File.Bytes.resize(File.Bytes.size() - 1);
        reader Reader(&Registry);
        Reader.Parse(File.Bytes);
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_EQ(Registry.ReportText(),
                  "\nError: undecodable DPX expected data size is bigger than real file size.\n");
        // The hand-off takes place for a refused file as well, but marked unsupported and with
        // nothing split off in front.
        EXPECT_TRUE(Reader.LastHandOff().Done);
        EXPECT_FALSE(Reader.LastHandOff().Supported);
        EXPECT_TRUE(Reader.LastHandOff().Before.Empty());
    }
    {
        // Sizes near the 64-bit limit never read past the buffer.
        errors Registry;
        spec Spec;
        Spec.SetRow(dpx::Raw_RGBA_16_BE);
        Spec.Width = 0xFFFFFFFF;
        Spec.Height = 0xFFFFFFFF;
        Spec.OffsetToImageData = Spec.ElementOffset = 0xFFFFF000;
        // Only the header is built, since a payload of these dimensions could not be held in
        // memory.
        auto Bytes = dpx_fixture::Header(Spec, 0);
        Bytes.resize(2048);
        reader Reader(&Registry);
        Reader.ActionFlags.set(Action_CheckPadding);
        Reader.Parse(Bytes);
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_TRUE(Has(Registry, "Error: undecodable DPX offset to data."));
    }
    {
        spec Spec;
        Spec.SetRow(dpx::Raw_RGBA_16_BE);
        Spec.Width = 0xFFFFFFFF;
        Spec.Height = 0xFFFFFFFF;
        auto Bytes = dpx_fixture::Header(Spec, 0);
        errors Registry;
        reader Reader(&Registry);
        // With the padding check on, accepting this size would lead on to a search of the payload.
        // The true size does not fit 64 bits, and PayloadSize gives the largest value instead of a
        // wrapped small one, so the comparison with the file size fails as it must.
        Reader.ActionFlags.set(Action_CheckPadding);
        Reader.Parse(Bytes);
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_TRUE(Has(Registry, "expected data size is bigger than real file size"));
    }
}

// The rate of the original wins when it is set, and 0 or all bits set makes the reader fall back
// to the temporal rate. The fields hold 32-bit floats: 0x41C00000 is 24 and 0x41C80000 is 25.
TEST(Dpx, FrameRates)
{
    struct rate_case
    {
        uint32_t Original, Temporal;
        double Rate;
    };
    const rate_case Cases[] = {{0x41C00000, 0x41C00000, 24}, {0, 0x41C80000, 25}, {0xFFFFFFFF, 0x41C80000, 25},
                               {0x41C00000, 0x41C80000, 24}, {0, 0, 0}};
    for (const rate_case& Case : Cases)
    {
        spec Spec;
        Spec.FrameRateOriginal = Case.Original;
        Spec.TemporalRate = Case.Temporal;
        // Encode is off here, and the case with 24 and 25 still yields the original's 24.
        // FindingsTable shows a default reader refusing such a pair.
        reader Reader(nullptr, {.Encode = false});
        parse_info_rates Rates;
        // A value no case expects, so that a rate written as 0 can be told from one never written.
        Rates.FrameRate = -1;
        Reader.RatesOut = &Rates;
        Reader.Parse(Make(Spec).Bytes);
        EXPECT_EQ(Rates.FrameRate, Case.Rate);
    }
    spec Spec;
    Spec.FrameRateOriginal = 0x41C00000;
    // Without an industry header the rate fields are not used, even though one holds 24, and the
    // caller's -1 stays untouched.
    Spec.IndustryHeaderLength = 0;
    reader Reader;
    parse_info_rates Rates;
    Rates.FrameRate = -1;
    Reader.RatesOut = &Rates;
    Reader.Parse(Make(Spec).Bytes);
    EXPECT_EQ(Rates.FrameRate, -1);
}

// The hand-off divides a file around its payload: Before is everything up to the payload offset,
// After is what follows the payload end, and In holds the padding bits, of which there are none to
// keep here.
TEST(Dpx, SplitBeforeAfter)
{
    spec Spec;
    Spec.SetRow(dpx::Raw_RGB_10_FilledA_LE);
    Spec.Trailer = {1, 2, 3, 4, 5};
    auto File = Make(Spec);
    reader Reader;
    Reader.Parse(File.Bytes);
    const auto& Record = Reader.LastHandOff();
    ASSERT_TRUE(Record.Done);
    EXPECT_TRUE(Record.Supported);
    EXPECT_EQ(Bytes(Record.Before), std::vector<uint8_t>(File.Bytes.begin(), File.Bytes.begin() + 2048));
    EXPECT_EQ(Bytes(Record.After), Spec.Trailer);
    EXPECT_TRUE(Record.In.Empty());
}
