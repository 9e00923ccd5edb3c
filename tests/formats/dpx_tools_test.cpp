// Cross-checks with DPX files written by ffmpeg and ImageMagick: flavour and
// payload size (the payload ends where the file ends).
#include "formats/dpx.h"

#include "support/programs.h"
#include "support/temp_dir.h"
#include "restorable.h"

#include <gtest/gtest.h>

namespace
{

void Check(const std::string& Path, int Flavor, bool Supported)
{
    const std::string& Command = Path;
    std::string Bytes = test_support::ReadFile(Path);
    dpx Reader(nullptr);
    Reader.ActionFlags.set(Action_Encode);
    Reader.KeepHandOff = true;
    Reader.ActionFlags.set(Action_CheckPadding);
    restore_property::ExpectRestorable(Reader, (const uint8_t*)Bytes.data(), Bytes.size());
    Reader.Parse(buffer_view((const uint8_t*)Bytes.data(), Bytes.size()));
    EXPECT_EQ((int)(Reader.Flavor & 0xFF), Flavor) << Command;
    EXPECT_EQ(Reader.IsSupported(), Supported) << Command;
    if (!Supported)
        return;
    EXPECT_EQ(Reader.PayloadEnd(), Bytes.size()) << Command;
    EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(),
              dpx::PayloadSize(Reader.Flavor, Reader.Width, Reader.Height))
        << Command;
    // The writers leave their padding bits clear.
    EXPECT_TRUE(Reader.InData().Empty()) << Command;
}

} // namespace

TEST(DpxTools, Ffmpeg)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    struct format
    {
        const char* PixFmt;
        int Flavor;
    };
    const format Formats[] = {
        {"gbrp10le", 1}, {"gbrp10be", 2}, {"gbrp12le", 3}, {"gbrp12be", 5},   {"rgb48le", 6},   {"rgb48be", 7},
        {"rgba64le", 14}, {"rgba64be", 15}, {"gray16le", 20}, {"gray16be", 21}, {"rgb24", 0},   {"rgba", 8},
        {"gray", 16},
    };
    test_support::temp_dir Dir;
    for (int Width : {3, 4, 7})
    {
        // One run writes every format at this width.
        std::string Command = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(Width) + "x3";
        for (const format& Format : Formats)
            Command += std::string(" -frames:v 1 -pix_fmt ") + Format.PixFmt + " -c:v dpx " +
                       Dir.File(std::to_string(Width) + Format.PixFmt + ".dpx");
        ASSERT_EQ(test_support::Run(Command + " >/dev/null 2>&1"), 0) << Command;
        for (const format& Format : Formats)
            Check(Dir.File(std::to_string(Width) + Format.PixFmt + ".dpx"), Format.Flavor, true);
    }
}

TEST(DpxTools, ImageMagick)
{
    ASSERT_TRUE(test_support::Programs({"convert"}));
    struct format
    {
        const char* Options;
        int Flavor;
    };
    const format Formats[] = {
        {"-depth 8", 0},
        {"-depth 10", 2},
        {"-depth 12", 5},
        {"-depth 16", 7},
        {"-colorspace Gray -depth 10", 17},
        {"-colorspace Gray -depth 16", 21},
    };
    test_support::temp_dir Dir;
    int Index = 0;
    for (const format& Format : Formats)
        for (int Width : {3, 6})
        {
            std::string Path = Dir.File(std::to_string(Index++) + ".dpx");
            std::string Command =
                "convert -size " + std::to_string(Width) + "x3 gradient:red-blue " + Format.Options + " " + Path;
            ASSERT_EQ(test_support::Run(Command + " >/dev/null 2>&1"), 0) << Command;
            // Its 12- and 16-bit lines at odd widths do not end on a
            // 32-bit word and its total file size field does not tell so:
            // refused, not split wrongly.
            bool Refused = Width % 2 && (Format.Flavor == 5 || Format.Flavor == 7 || Format.Flavor == 21);
            Check(Path, Format.Flavor, !Refused);
        }
}
