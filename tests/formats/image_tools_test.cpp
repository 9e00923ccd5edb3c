// Cross-checks of the TIFF, PSD and OpenEXR readers against files written by
// independent tools (ImageMagick, libtiff's tiffcp, ffmpeg, the OpenEXR
// tools). Each test is skipped when its tool is missing.
#include "core/errors.h"
#include "formats/exr.h"
#include "formats/psd.h"
#include "formats/tiff.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <cstring>


using test_support::ReadFile;
using test_support::temp_dir;

namespace
{

// One alias for the wrapped parser lets ExpectSplit below serve tiff, psd and exr alike.
template <class format>
using reader = test_support::test_reader<format>;

// The record covers the file exactly: before, payload, after.
template <class format>
void ExpectSplit(const reader<format>& Reader, const std::string& Bytes, const std::string& What)
{
    const auto& Record = Reader.LastHandOff();
    // A failed ASSERT leaves just this helper, not the test that called it, so the caller's loop
    // goes on to its next case.
    ASSERT_TRUE(Record.Supported) << What;
    EXPECT_EQ(Record.Before.Size(), Reader.PayloadOffset()) << What;
    // Compares addresses, not contents: the view must point into the very string that was parsed.
    // Callers therefore keep Bytes alive in a variable and pass that same object to Parse and to
    // this helper.
    EXPECT_EQ(Record.Before.Data(), (const uint8_t*)Bytes.data()) << What;
    // With the check that Before ends where the payload starts, this leaves no gap and no overlap:
    // payload end plus the size of After must come to the file size.
    EXPECT_EQ(Reader.PayloadEnd() + Record.After.Size(), Bytes.size()) << What;
    EXPECT_EQ(Record.FileSize, Bytes.size()) << What;
}

// ImageMagick's command.
std::string ImageMagick()
{
    // Callers append their arguments with a leading blank.
    return "convert";
}

} // namespace

// Each case has the tool write a tiny TIFF, parses it and checks flavor, dimensions, payload size
// and split. A last step compares the payload's bytes with the tool's own raw output.
TEST(ImageTools, TiffFromImageMagick)
{
    ASSERT_TRUE(test_support::Programs({"convert"}));
    struct im_case
    {
        // Goes into the shell command unquoted, so one string can hold the image source and
        // several options.
        const char* Args;
        // Both the flavor the reader must report and the input for the expected payload size.
        uint64_t Flavor;
    };
    // Byte order shows in the flavor at 16 bits, where msb gives a BE value. The 8-bit RGB and
    // 10-bit gray msb cases expect the same flavor as their counterparts without the option.
    const im_case Cases[] = {
        {"gradient:red-blue -depth 8", tiff::Raw_RGB_8},
        {"gradient:red-blue -depth 10", tiff::Raw_RGB_10},
        {"gradient:red-blue -depth 12", tiff::Raw_RGB_12},
        {"gradient:red-blue -depth 16", tiff::Raw_RGB_16_LE},
        {"gradient: -colorspace gray -depth 8", tiff::Raw_Y_8},
        {"gradient: -colorspace gray -depth 10", tiff::Raw_Y_10},
        {"gradient: -colorspace gray -depth 12", tiff::Raw_Y_12},
        {"gradient: -colorspace gray -depth 16", tiff::Raw_Y_16_LE},
        {"gradient:red-blue -depth 8 -interlace plane", tiff::Raw_RGB_8_Planar},
        {"gradient:red-blue -depth 12 -interlace plane", tiff::Raw_RGB_12_Planar},
        {"gradient:red-blue -depth 16 -interlace plane", tiff::Raw_RGB_16_LE_Planar},
        // Big-endian (this ImageMagick ignores -endian MSB for TIFF).
        {"gradient:red-blue -depth 16 -define tiff:endian=msb", tiff::Raw_RGB_16_BE},
        {"gradient: -colorspace gray -depth 16 -define tiff:endian=msb", tiff::Raw_Y_16_BE},
        {"gradient:red-blue -depth 8 -define tiff:endian=msb", tiff::Raw_RGB_8},
        {"gradient: -colorspace gray -depth 10 -define tiff:endian=msb", tiff::Raw_Y_10},
    };
    temp_dir Dir;
    for (const im_case& Case : Cases)
    {
        std::string Path = Dir.File("x.tif");
        // The odd width of 7 makes packed rows end inside a byte: 7 gray samples of 10 bits are 70
        // bits, so the row needs padding.
        ASSERT_EQ(test_support::Run(ImageMagick() + " -size 7x5 " + Case.Args + " -compress none '" + Path + "'"), 0) << Case.Args;
        std::string Bytes = ReadFile(Path);
        errors Registry;
        reader<tiff> Reader(&Registry);
        // Set before Parse, since the expectation below that In is empty is about these padding
        // bits.
        Reader.ActionFlags.set(Action_CheckPadding);
        // Parse returns false for a supported file too, so its result says nothing about support;
        // IsSupported does.
        EXPECT_FALSE(Reader.Parse(Bytes)) << Case.Args;
        ASSERT_TRUE(Reader.IsSupported()) << Case.Args << "\n" << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor, Case.Flavor) << Case.Args;
        EXPECT_EQ(Reader.Width, 7u);
        EXPECT_EQ(Reader.Height, 5u);
        // Bytes in one row, rounded up to a whole byte. For 10-bit gray, 70 bits give (70 + 7) / 8
        // = 9. Multiplying before dividing by the pixels per block keeps the integer division from
        // dropping bits early.
        uint64_t Line = (7 * tiff::BytesPerBlock(Case.Flavor) * 8 / tiff::PixelsPerBlock(Case.Flavor) + 7) / 8;
        EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), Line * 5 * tiff::PlaneCount(Case.Flavor)) << Case.Args;
        ExpectSplit(Reader, Bytes, Case.Args);
        // The tool writes its directory after the data and zero padding bits.
        EXPECT_FALSE(Reader.LastHandOff().After.Empty()) << Case.Args;
        EXPECT_TRUE(Reader.LastHandOff().In.Empty()) << Case.Args;
    }

    // 8-bit RGB: the payload is the tool's own raw pixels.
    std::string Tif = Dir.File("p.tif");
    std::string Raw = Dir.File("p.rgb");
    // Plasma varies along a row, while the default gradient changes only from top to bottom, so a
    // shift or swap of pixels within a row shows up here.
    ASSERT_EQ(test_support::Run(ImageMagick() + " -size 7x5 plasma:fractal -depth 8 -compress none '" + Tif + "'"), 0);
    // The raw file is converted from the TIFF just written, because a second plasma run could draw
    // other pixels.
    ASSERT_EQ(test_support::Run(ImageMagick() + " '" + Tif + "' -depth 8 'rgb:" + Raw + "'"), 0);
    std::string Bytes = ReadFile(Tif);
    reader<tiff> Reader;
    Reader.Parse(Bytes);
    ASSERT_TRUE(Reader.IsSupported());
    // Equality of the whole strings also checks the length: 7 x 5 pixels of 3 bytes are 105 bytes.
    EXPECT_EQ(Bytes.substr(Reader.PayloadOffset(), Reader.PayloadEnd() - Reader.PayloadOffset()), ReadFile(Raw));
}

// Rewrites three source images with other byte orders, plane layouts and strip heights, and
// expects the flavor to follow the first two but not the strips.
TEST(ImageTools, TiffFromTiffcp)
{
    ASSERT_TRUE(test_support::Programs({"convert", "tiffcp"}));
    temp_dir Dir;
    std::string Rgb8 = Dir.File("rgb8.tif");
    std::string Rgb16 = Dir.File("rgb16.tif");
    ASSERT_EQ(test_support::Run(ImageMagick() + " -size 9x6 gradient:red-blue -depth 8 -compress none '" + Rgb8 + "'"), 0);
    ASSERT_EQ(test_support::Run(ImageMagick() + " -size 9x6 gradient:red-blue -depth 16 -compress none '" + Rgb16 + "'"), 0);
    std::string Planar16 = Dir.File("planar16.tif");
    ASSERT_EQ(test_support::Run(ImageMagick() + " -size 9x6 gradient:red-blue -depth 16 -interlace plane -compress none '" +
                                Planar16 + "'"),
              0);
    struct cp_case
    {
        const char* Options;
        // Points at one of the path strings above, which must be declared before the table and
        // outlive it.
        const std::string* Source;
        uint64_t Flavor;
    };
    // -B asks for big-endian, -p separate for planes and -r for rows per strip. With 6 rows, "-r
    // 4" gives strips of 4 and 2 rows in each plane, and the payload must still come out as one
    // range.
    const cp_case Cases[] = {
        {"-B", &Rgb8, tiff::Raw_RGB_8},
        {"-B", &Rgb16, tiff::Raw_RGB_16_BE},
        {"-p separate", &Rgb8, tiff::Raw_RGB_8_Planar},
        {"-p separate -B", &Rgb8, tiff::Raw_RGB_8_Planar},
        {"-B", &Planar16, tiff::Raw_RGB_16_BE_Planar},
        {"-r 4", &Planar16, tiff::Raw_RGB_16_LE_Planar},
        {"-r 2", &Rgb8, tiff::Raw_RGB_8},
        {"-r 1 -B", &Rgb16, tiff::Raw_RGB_16_BE},
    };
    for (const cp_case& Case : Cases)
    {
        std::string Path = Dir.File("cp.tif");
        // -c none keeps the copy uncompressed whatever the source holds. The source files are only
        // read, so later cases can use them again.
        ASSERT_EQ(test_support::Run("tiffcp -c none " + std::string(Case.Options) + " '" + *Case.Source + "' '" + Path + "'"), 0);
        std::string Bytes = ReadFile(Path);
        errors Registry;
        reader<tiff> Reader(&Registry);
        Reader.Parse(Bytes);
        ASSERT_TRUE(Reader.IsSupported()) << Case.Options << "\n" << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor, Case.Flavor) << Case.Options;
        ExpectSplit(Reader, Bytes, Case.Options);
    }

    // Compressed copies are refused.
    std::string Packed = Dir.File("lzw.tif");
    // Made from the same 8-bit source that was accepted above, so compression is what differs.
    ASSERT_EQ(test_support::Run("tiffcp -c lzw '" + Rgb8 + "' '" + Packed + "'"), 0);
    errors Registry;
    reader<tiff> Reader(&Registry);
    // The file's bytes are a temporary that ends with this statement, so only the verdict and the
    // report are looked at afterwards.
    Reader.Parse(ReadFile(Packed));
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_NE(Registry.ReportText().find("TIFF Compression"), std::string::npos);
}

TEST(ImageTools, TiffFromFfmpeg)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    struct ff_case
    {
        // Serves as ffmpeg's -pix_fmt value and as the file name, so each case needs a different
        // one or its output would overwrite another.
        const char* PixelFormat;
        uint64_t Flavor;
    };
    const ff_case Cases[] = {
        {"rgb24", tiff::Raw_RGB_8},
        {"rgb48le", tiff::Raw_RGB_16_LE},
        {"gray", tiff::Raw_Y_8},
        {"gray16le", tiff::Raw_Y_16_LE},
        {"rgba", tiff::Raw_RGBA_8},
    };
    temp_dir Dir;
    // One run writes every file (ffmpeg's start-up dominates).
    std::string Command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=12x10";
    // ffmpeg applies output options to the next output file only, so the frame limit, raw
    // compression and pixel format are repeated for each file.
    for (const ff_case& Case : Cases)
        Command += " -frames:v 1 -compression_algo raw -pix_fmt " + std::string(Case.PixelFormat) + " '" +
                   Dir.File(std::string(Case.PixelFormat) + ".tif") + "'";
    ASSERT_EQ(test_support::Run(Command), 0);
    for (const ff_case& Case : Cases)
    {
        std::string Bytes = ReadFile(Dir.File(std::string(Case.PixelFormat) + ".tif"));
        errors Registry;
        reader<tiff> Reader(&Registry);
        Reader.Parse(Bytes);
        ASSERT_TRUE(Reader.IsSupported()) << Case.PixelFormat << "\n" << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor, Case.Flavor) << Case.PixelFormat;
        EXPECT_EQ(Reader.Width, 12u);
        EXPECT_EQ(Reader.Height, 10u);
        ExpectSplit(Reader, Bytes, Case.PixelFormat);
    }
}

// Covers RGB and gray at 8 and 16 bits, then checks that an RLE-compressed image is refused with a
// message naming the compression.
TEST(ImageTools, PsdFromImageMagick)
{
    ASSERT_TRUE(test_support::Programs({"convert"}));
    struct psd_case
    {
        const char* Args;
        uint64_t Flavor;
    };
    const psd_case Cases[] = {
        {"gradient:red-blue -depth 8", psd::Raw_RGB_8},
        {"gradient:red-blue -depth 16", psd::Raw_RGB_16},
        {"gradient: -colorspace gray -depth 8", psd::Raw_Y_8},
        {"gradient: -colorspace gray -depth 16", psd::Raw_Y_16},
    };
    temp_dir Dir;
    for (const psd_case& Case : Cases)
    {
        std::string Path = Dir.File("x.psd");
        ASSERT_EQ(test_support::Run(ImageMagick() + " -size 7x5 " + Case.Args + " -compress none '" + Path + "'"), 0);
        std::string Bytes = ReadFile(Path);
        errors Registry;
        reader<psd> Reader(&Registry);
        EXPECT_FALSE(Reader.Parse(Bytes));
        ASSERT_TRUE(Reader.IsSupported()) << Case.Args << "\n" << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor, Case.Flavor);
        EXPECT_EQ(Reader.Width, 7u);
        EXPECT_EQ(Reader.Height, 5u);
        // Relies on the numbering of the flavors: RGB values up to Raw_RGB_16, gray ones above it.
        // A new flavor placed elsewhere would get the wrong channel count.
        uint64_t Channels = Case.Flavor <= psd::Raw_RGB_16 ? 3 : 1;
        // Channels are stored without row padding: 3 x 7 x 5 is 105 bytes at 8 bits and 210 at 16.
        EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), Channels * 7 * 5 * (Reader.Depth / 8));
        ExpectSplit(Reader, Bytes, Case.Args);
    }

    // RLE merged image.
    std::string Path = Dir.File("rle.psd");
    ASSERT_EQ(test_support::Run(ImageMagick() + " -size 7x5 gradient:red-blue -depth 8 -compress rle '" + Path + "'"), 0);
    errors Registry;
    reader<psd> Reader(&Registry);
    Reader.Parse(ReadFile(Path));
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_NE(Registry.ReportText().find("PSD Compression of the merged image"), std::string::npos);
}

// Cuts one attribute out of an OpenEXR file's header and moves the offsets
// of its Height lines of LineSize bytes back by the attribute's length.
std::string WithoutAttribute(std::string Bytes, const std::string& NameAndType, uint64_t Height, uint64_t LineSize)
{
    // NameAndType holds the zero bytes that end both strings, and find compares its full length,
    // so a longer name or type does not match.
    size_t At = Bytes.find(NameAndType);
    // An empty result signals failure to the caller, here and when an offset is not as expected.
    if (At == std::string::npos)
        return std::string();
    uint32_t ValueSize;
    // Copied because the field may be unaligned. OpenEXR stores it little-endian and it is taken
    // in host order, so the host must be little-endian too.
    std::memcpy(&ValueSize, Bytes.data() + At + NameAndType.size(), 4);
    // Name and type, the 4-byte size field and the value: 12 + 4 + 13 = 29 for "type" with a
    // 13-byte value.
    uint64_t Removed = NameAndType.size() + 4 + ValueSize;
    // Counted from the end of the file, which assumes that the lines come last and are all of
    // equal size.
    uint64_t PayloadOffset = Bytes.size() - Height * LineSize;
    // The table of 8-byte offsets sits directly before the lines; for 6 lines it takes 48 bytes.
    uint64_t TableOffset = PayloadOffset - 8 * Height;
    for (uint64_t Line = 0; Line < Height; Line++)
    {
        uint64_t Offset;
        std::memcpy(&Offset, Bytes.data() + TableOffset + 8 * Line, 8);
        // Confirms the assumed layout entry by entry, so a file arranged otherwise is rejected
        // instead of being patched in the wrong place.
        if (Offset != PayloadOffset + Line * LineSize)
            return std::string();
        Offset -= Removed;
        std::memcpy(&Bytes[TableOffset + 8 * Line], &Offset, 8);
    }
    // Done last, because TableOffset and the positions derived from it hold only while the
    // attribute is still in place.
    Bytes.erase(At, Removed);
    return Bytes;
}

TEST(ImageTools, ExrFromFfmpegAndOpenExrTools)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    // A line is 11 pixels of three 2-byte half floats, 66 bytes, plus 8 bytes for its line number
    // and data size: 74. The first 6 is bytes per pixel, not the height.
    const uint64_t Height = 6, LineSize = 6 * 11 + 8;
    temp_dir Dir;
    std::string Path = Dir.File("x.exr");
    ASSERT_EQ(test_support::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=11x6:rate=25 -frames:v 1 "
                                "-pix_fmt gbrpf32le -format half -compression none '" + Path + "'"),
              0);

    // ffmpeg's own header (with "gamma" and "writer") is in the vocabulary.
    {
        std::string Bytes = ReadFile(Path);
        errors Registry;
        parse_info_rates Rates;
        reader<exr> Reader(&Registry);
        // Must be set before Parse, which fills Rates; the 25 checked below comes from rate=25 in
        // the ffmpeg command.
        Reader.RatesOut = &Rates;
        EXPECT_FALSE(Reader.Parse(Bytes));
        ASSERT_TRUE(Reader.IsSupported()) << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor_String(), "EXR/Raw/RGB/16bit/F/BE");
        EXPECT_EQ(Reader.Width, 11u);
        EXPECT_EQ(Reader.Height, 6u);
        // The payload includes the 8-byte prefix of each line, 6 x 74 = 444 bytes; the offset
        // table before it does not count.
        EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), Height * LineSize);
        EXPECT_EQ(Rates.FrameRate, 25.0);
        ExpectSplit(Reader, Bytes, "ffmpeg");
    }

    // A copy written by the OpenEXR library carries "type", which is outside
    // the vocabulary; without it the copy is read.
    ASSERT_TRUE(test_support::Programs({"exrstdattr", "exrmaketiled"}));
    {
        std::string Copy = Dir.File("copy.exr");
        ASSERT_EQ(test_support::Run("exrstdattr -owner archive '" + Path + "' '" + Copy + "'"), 0);
        std::string Bytes = ReadFile(Copy);
        errors Registry;
        reader<exr> Reader(&Registry);
        EXPECT_FALSE(Reader.Parse(Bytes));
        EXPECT_FALSE(Reader.IsSupported());
        // Position 0 means that the report starts with this error; further text may follow.
        EXPECT_EQ(Registry.ReportText().find("\nError: unsupported EXR header field name.\n"), 0u) << Registry.ReportText();

        // The explicit length of 12 is needed: without it the string would stop at the first zero
        // byte and hold only "type".
        std::string Cut = WithoutAttribute(Bytes, std::string("type\0string\0", 12), Height, LineSize);
        ASSERT_FALSE(Cut.empty());
        errors CutRegistry;
        // A fresh reader and registry keep the refusal above from colouring this result.
        reader<exr> CutReader(&CutRegistry);
        CutReader.Parse(Cut);
        ASSERT_TRUE(CutReader.IsSupported()) << CutRegistry.ReportText();
        ExpectSplit(CutReader, Cut, "OpenEXR copy without type");
    }

    // A tiled copy is refused through its version flags.
    {
        std::string Tiled = Dir.File("tiled.exr");
        ASSERT_EQ(test_support::Run("exrmaketiled '" + Path + "' '" + Tiled + "' >/dev/null"), 0);
        errors Registry;
        reader<exr> Reader(&Registry);
        EXPECT_FALSE(Reader.Parse(ReadFile(Tiled)));
        EXPECT_FALSE(Reader.IsSupported());
        // Compared as a whole, so the version flags must be the only thing reported.
        EXPECT_EQ(Registry.ReportText(), "\nError: undecodable EXR Version flags.\n");
    }
}

TEST(ImageTools, ExrFromImageMagick)
{
    ASSERT_TRUE(test_support::Programs({"convert"}));
    temp_dir Dir;
    std::string Path = Dir.File("x.exr");
    // The color-type define asks for plain RGB channels in the file.
    ASSERT_EQ(test_support::Run(ImageMagick() + " -size 7x5 gradient:red-blue -define exr:color-type=RGB -compress none '" +
                                Path + "'"),
              0);
    std::string Bytes = ReadFile(Path);
    errors Registry;
    reader<exr> Reader(&Registry);
    Reader.Parse(Bytes);
    ASSERT_TRUE(Reader.IsSupported()) << Registry.ReportText();
    EXPECT_EQ(Reader.Width, 7u);
    EXPECT_EQ(Reader.Height, 5u);
    ExpectSplit(Reader, Bytes, "ImageMagick");
}
