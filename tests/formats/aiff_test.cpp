/*
 * Exercises the AIFF reader on files the fixture builds in memory and on files written by ffmpeg
 * and sox. A test builds the bytes, gives them to Parse, then looks at three places: the reader's
 * own state such as Flavor, depth and data range, the last hand-off with the bytes before and
 * after the samples, and the text of the errors registry. A refusal for content such as a partial
 * sample frame still completes a hand-off, marked unsupported, while an SSND too short for its own
 * fields leaves none. Header-only parsing is tried on a file that stops where the samples would
 * start.
 */
#include "formats/aiff.h"

#include "core/errors.h"
#include "riff_fixture.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

using namespace riff_fixture;

namespace
{

using reader = test_support::test_reader<aiff>;

// Searches the whole report text for a fragment, so a caller may pass just the start or middle of
// a message. A match does not mean it was the only finding.
bool Reports(errors& Registry, const std::string& Line)
{
    return Registry.ReportText().find(Line) != std::string::npos;
}

// Indexed by SampleRateCode of the flavour table, so the order matters: code 0 is 44100, 1 is
// 48000 and 2 is 96000.
const long double Rates[] = {44100, 48000, 96000};

} // namespace

TEST(Aiff, PlainFileSplit)
{
    errors Registry;
    reader Reader(&Registry);
    // Two 16-bit channels make frames of 4 bytes, so 400 bytes are 100 whole frames. No
    // compression type means a plain AIFF with the short 18-byte COMM body.
    auto File = Aiff(2, 16, 48000, nullptr, 400);
    // Parse returns false for a file it recognises; NotDetected below expects true for one it does
    // not.
    EXPECT_FALSE(Reader.Parse(File));
    ASSERT_TRUE(Reader.IsSupported()) << Registry.ReportText();
    EXPECT_EQ(Reader.Flavor, 43u);
    EXPECT_EQ(Reader.Flavor_String(), "AIFF/PCM/48kHz/16bit/2ch/S/BE");
    EXPECT_EQ(Reader.AudioDataSize, 400u);
    EXPECT_TRUE(Reader.Endianness());
    // FORM, COMM (8 + 18), SSND header with offset and block size.
    EXPECT_EQ(Reader.LastHandOff().Before.Size(), 12u + 26u + 16u);
    EXPECT_EQ(Reader.DataBegin(), 54u);
    // The samples run from 54 to 454, the end of the file, which is why nothing is left for After.
    EXPECT_EQ(Reader.DataEnd(), File.size());
    EXPECT_EQ(Reader.LastHandOff().After.Size(), 0u);
    EXPECT_EQ(Registry.ReportText(), "");
}

TEST(Aiff, NotDetected)
{
    errors Registry;
    auto File = Aiff(1, 16, 44100, nullptr, 4);
    // Bytes 8 to 11 hold the form type, so this turns "AIFF" into "AIFX". An unknown form type is
    // not an error, hence the empty report.
    File[11] = 'X';
    reader Reader(&Registry);
    EXPECT_TRUE(Reader.Parse(File));
    EXPECT_EQ(Registry.ReportText(), "");
}

// Each row from the COMM form that names it: plain AIFF for signed
// big-endian and 8-bit signed, "sowt" for 16-bit little-endian, "raw " for
// 8-bit unsigned.
TEST(Aiff, EveryFlavour)
{
    for (uint8_t Row = 0; Row < AIFF_Flavor_Count; Row++)
    {
        // The table row supplies both the input and the expected result: the file is built from
        // it, and parsing must lead back to the same row number.
        const aiff_tested& Tested = AIFF_Tested[Row];
        const char* Compression = nullptr;
        if (Tested.BitDepth == 8 && !Tested.Sign)
            Compression = "raw ";
        else if (Tested.BitDepth == 16 && !Tested.BigEndian)
            Compression = "sowt";
        reader Reader;
        // Three whole frames of samples, for example 2 × 16 / 8 × 3 = 12 bytes for 16-bit stereo.
        // A size that is not a multiple of the frame would be refused and hide the flavour result.
        Reader.Parse(Aiff(Tested.Channels, Tested.BitDepth, Rates[Tested.SampleRateCode], Compression,
                          Tested.Channels * Tested.BitDepth / 8 * 3));
        EXPECT_TRUE(Reader.IsSupported()) << int(Row);
        EXPECT_EQ(Reader.Flavor, Row);
        EXPECT_EQ(Reader.BitDepth(), Tested.BitDepth);
        EXPECT_EQ(Reader.Sign(), Tested.Sign);
        EXPECT_EQ(Reader.Endianness(), Tested.BigEndian == 1);
    }
    // Signed 8-bit is named LE although it comes from plain AIFF; byte order has no effect on
    // single-byte samples, and the expected strings depend on this naming.
    EXPECT_EQ(AIFF_Flavor_Name(1), "PCM/44kHz/8bit/1ch/S/LE");
    EXPECT_EQ(AIFF_Flavor_Name(13), "PCM/44kHz/16bit/2ch/S/BE");
    // For row number 90 the lookups answer with 0 and false, so a caller can pass it without
    // checking first.
    EXPECT_EQ(AIFF_Flavor_BitDepth(90), 0);
    EXPECT_FALSE(AIFF_Flavor_Endianness(90));
}

TEST(Aiff, CommForms)
{
    struct test_case
    {
        uint16_t Channels;
        uint16_t Bits;
        long double Rate;
        const char* Compression;
        int Row; // -1: refused with Message
        const char* Message;
    };
    // Cut off after the first field name, so one fragment matches whatever rate, depth or channel
    // values follow in the message.
    const char* Flavor = "Error: unsupported AIFF Flavor (sampleRate";
    // The rows pair a COMM content with its outcome. Compression types change the result even at
    // equal depth: 16-bit stereo at 48000 is row 42 as "sowt" but row 43 as "NONE", "twos" or
    // plain AIFF. The rate 44100.5 shows that a fraction is refused and not rounded to a supported
    // rate.
    const test_case Cases[] = {
        {1, 8, 44100, nullptr, 1, nullptr},
        {2, 16, 48000, "sowt", 42, nullptr},
        {2, 16, 48000, "NONE", 43, nullptr},
        {2, 16, 48000, "twos", 43, nullptr},
        {1, 8, 96000, "raw ", 60, nullptr},
        {6, 8, 96000, nullptr, 66, nullptr},
        {2, 24, 44100, "NONE", 21, nullptr},
        {1, 8, 44100, "NONE", -1, Flavor},
        {1, 8, 44100, "twos", -1, Flavor},
        {2, 24, 44100, "sowt", -1, Flavor},
        // FFmpeg reads "sowt" as 16-bit and "raw " as 8-bit samples.
        {1, 8, 44100, "sowt", -1, Flavor},
        {2, 16, 44100, "raw ", -1, Flavor},
        {2, 32, 44100, "fl32", -1, "COMM compressionType not known PCM"},
        {2, 16, 44100.5L, nullptr, -1, Flavor},
        {2, 16, 22050, nullptr, -1, Flavor},
        {3, 16, 44100, nullptr, -1, Flavor},
    };
    for (const test_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        // Four whole frames, for example 4 × 2 × 24 / 8 = 24 bytes, so that the frame-size rule
        // cannot be the cause of a refusal here.
        Reader.Parse(Aiff(Case.Channels, Case.Bits, Case.Rate, Case.Compression, 4 * Case.Channels * Case.Bits / 8));
        std::string Name = std::to_string(Case.Bits) + "/" + (Case.Compression ? Case.Compression : "AIFF");
        if (Case.Row >= 0)
        {
            EXPECT_TRUE(Reader.IsSupported()) << Name << Registry.ReportText();
            EXPECT_EQ(Reader.Flavor, (uint64_t)Case.Row) << Name;
        }
        else
        {
            EXPECT_FALSE(Reader.IsSupported()) << Name;
            EXPECT_TRUE(Reports(Registry, Case.Message)) << Name << Registry.ReportText();
            EXPECT_FALSE(Reader.LastHandOff().Supported);
        }
    }
}

TEST(Aiff, ChunkFindings)
{
    // SSND before COMM.
    {
        // The fixture's Aiff() puts COMM first, so this order has to be written chunk by chunk.
        // The SSND itself is well formed: two zero fields, then 4 sample bytes for the 4 frames
        // COMM declares.
        byte_writer W(true);
        W.OpenChunk("FORM");
        W.Text("AIFF");
        W.OpenChunk("SSND");
        W.B32(0), W.B32(0), W.Fill(4, 1);
        W.CloseChunk();
        CommChunk(W, 1, 4, 8, 44100, nullptr);
        W.CloseChunk();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        EXPECT_TRUE(Reports(Registry, "COMM chunk not before data chunk"));
        EXPECT_FALSE(Reader.IsSupported());
    }
    // FORM size 3.
    {
        // The form type alone takes 4 bytes, so a FORM size of 3 cannot even cover "AIFF".
        std::vector<uint8_t> File = {'F', 'O', 'R', 'M', 0, 0, 0, 3, 'A', 'I', 'F', 'F'};
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        EXPECT_TRUE(Reports(Registry, "FORM chunk size"));
    }
    // COMM but no SSND: detected, not supported, unreported.
    {
        byte_writer W(true);
        W.OpenChunk("FORM");
        W.Text("AIFF");
        CommChunk(W, 1, 4, 8, 44100, nullptr);
        W.CloseChunk();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        // The form type is enough for detection; support needs the samples as well. Code that
        // looks at the registry alone would not notice this case.
        EXPECT_TRUE(Reader.IsDetected());
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_FALSE(Reader.LastHandOff().Done);
        EXPECT_EQ(Registry.ReportText(), "");
    }
    // A COMM too short for its sample rate.
    {
        auto File = Aiff(1, 16, 44100, nullptr, 8);
        // Offset 12 is the COMM header and 7 more is the low byte of its big-endian size. Lowering
        // it from 18 to 16 leaves 8 of the 10 bytes of the sample rate, which starts 8 bytes into
        // the body.
        File[12 + 7] = 16;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        EXPECT_TRUE(Reports(Registry, "COMM chunk size"));
    }
    // Truncated file.
    {
        auto File = Aiff(1, 16, 44100, nullptr, 8);
        // The size fields still count the removed byte, so the last chunk claims one byte more
        // than the file holds.
        File.pop_back();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        EXPECT_TRUE(Reports(Registry, "Error: undecodable AIFF truncated chunk"));
    }
}

TEST(Aiff, SsndHeaderRules)
{
    // Shorter than its offset and block-size fields: refused, nothing read
    // past it and nothing handed on.
    {
        byte_writer W(true);
        W.OpenChunk("FORM");
        W.Text("AIFF");
        CommChunk(W, 1, 0, 16, 44100, nullptr);
        W.OpenChunk("SSND");
        // Writes the offset field alone, 4 of the 8 bytes needed. The ANNO chunk behind it
        // supplies bytes that a reader ignoring the SSND size could wrongly take as the block
        // size.
        W.B32(0);
        W.CloseChunk();
        W.OpenChunk("ANNO");
        W.Text("later");
        W.CloseChunk();
        W.CloseChunk();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_TRUE(Reports(Registry, "truncated chunk"));
        EXPECT_FALSE(Reader.LastHandOff().Done);
    }
    // A non-zero offset: FFmpeg would skip those bytes.
    {
        errors Registry;
        reader Reader(&Registry);
        // The last argument is the SSND offset; the other tests leave it out and get a supported
        // file.
        Reader.Parse(Aiff(1, 16, 44100, nullptr, 8, 4));
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_TRUE(Reports(Registry, "Error: unsupported AIFF SSND offset not 0"));
    }
    // A second SSND is walked as any other chunk, after the samples.
    {
        byte_writer W(true);
        W.OpenChunk("FORM");
        W.Text("AIFF");
        CommChunk(W, 1, 2, 16, 44100, nullptr);
        for (int i = 0; i < 2; i++)
        {
            W.OpenChunk("SSND");
            W.B32(0), W.B32(0), W.Bytes(Pattern(4));
            W.CloseChunk();
        }
        // Differs from the first COMM in channels, depth and rate, so Flavor would change if a
        // COMM after the samples were still taken into account.
        CommChunk(W, 2, 2, 24, 48000, nullptr);
        W.CloseChunk();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        ASSERT_TRUE(Reader.IsSupported()) << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor, 11u);
        EXPECT_EQ(Reader.LastHandOff().Before.Size(), 12u + 26u + 16u);
        // The second SSND takes 8 + 8 + 4 = 20 bytes and the second COMM 26. Both go into After
        // byte for byte.
        EXPECT_EQ(Reader.LastHandOff().After.Size(), 20u + 26u);
    }
}

// FFmpeg drops a partial sample frame at the end of the samples (16-bit
// stereo: 4002 bytes give 1000 frames): the samples must be whole frames.
TEST(Aiff, SsndHoldsWholeFrames)
{
    struct test_case
    {
        uint16_t Channels;
        uint16_t Bits;
        const char* Compression;
        uint32_t SampleBytes;
        bool Supported;
    };
    // The remainder decides: 24-bit stereo has 6-byte frames, so 6004 leaves 4 bytes over, while
    // 41 bytes are whole frames for 8-bit mono though the count is odd. No samples at all count as
    // whole.
    const test_case Cases[] = {
        {2, 16, nullptr, 4000, true},  {2, 16, nullptr, 4002, false}, {2, 16, "sowt", 4003, false},
        {1, 24, nullptr, 3000, true},  {1, 24, nullptr, 3001, false}, {2, 24, "NONE", 6004, false},
        {6, 32, nullptr, 4800, true},  {6, 32, nullptr, 4804, false}, {2, 8, nullptr, 41, false},
        {1, 8, "raw ", 41, true},      {2, 16, nullptr, 0, true},
    };
    for (const test_case& Case : Cases)
    {
        std::string Name = std::to_string(Case.Channels) + "ch " + std::to_string(Case.Bits) + "bit " +
                           std::to_string(Case.SampleBytes) + " bytes";
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Aiff(Case.Channels, Case.Bits, 48000, Case.Compression, Case.SampleBytes));
        EXPECT_EQ(Reader.IsSupported(), Case.Supported) << Name << Registry.ReportText();
        // The hand-off is completed for the refused files too; only its Supported flag tells them
        // apart.
        EXPECT_TRUE(Reader.LastHandOff().Done) << Name;
        EXPECT_EQ(Reader.LastHandOff().Supported, Case.Supported) << Name;
        // Compared in both directions: the message must appear for each refused row and must be
        // absent for each supported one.
        EXPECT_EQ(Reports(Registry, "Error: unsupported AIFF SSND data size is not a multiple of the sample frame size"),
                  !Case.Supported)
            << Name << Registry.ReportText();
    }
}

TEST(Aiff, HeaderOnly)
{
    auto File = Aiff(2, 24, 96000, nullptr, 6000);
    // Keeps the three headers and drops all 6000 sample bytes. The data size must then come from
    // the SSND size field, not from the length of the buffer.
    File.resize(12 + 26 + 16);
    errors Registry;
    reader Reader(&Registry, {.HeaderOnly = true});
    Reader.Parse(File);
    EXPECT_TRUE(Reader.IsSupported()) << Registry.ReportText();
    EXPECT_EQ(Reader.AudioDataSize, 6000u);
    EXPECT_EQ(Reader.Flavor, 81u);
    // Cut inside the offset and block-size fields.
    File.resize(12 + 26 + 12);
    reader Short(nullptr, {.HeaderOnly = true});
    Short.Parse(File);
    EXPECT_FALSE(Short.IsSupported());
}

TEST(Aiff, RealFiles)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    test_support::temp_dir Dir;
    struct test_case
    {
        std::string Command; // output path appended
        const char* Flavor;
    };
    const std::string Sine = "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.02:r=";
    std::vector<test_case> Cases = {
        {Sine + "48000' -ac 2 -c:a pcm_s16be -f aiff", "AIFF/PCM/48kHz/16bit/2ch/S/BE"},
        {Sine + "44100' -ac 1 -c:a pcm_s24be -f aiff", "AIFF/PCM/44kHz/24bit/1ch/S/BE"},
        {Sine + "96000' -ac 6 -c:a pcm_s32be -f aiff", "AIFF/PCM/96kHz/32bit/6ch/S/BE"},
        {Sine + "48000' -ac 2 -c:a pcm_s16le -f aiff", "AIFF/PCM/48kHz/16bit/2ch/S/LE"},
        {Sine + "44100' -ac 1 -c:a pcm_s8 -f aiff", "AIFF/PCM/44kHz/8bit/1ch/S/LE"},
        // AIFF-C "raw ", odd sample data with a pad byte.
        {Sine + "44100' -ac 1 -c:a pcm_u8 -f aiff", "AIFF/PCM/44kHz/8bit/1ch/U/LE"},
    };
    ASSERT_TRUE(test_support::Programs({"sox"}));
    Cases.push_back({"sox -n -r 44100 -c 2 -b 16 -t aiff", "AIFF/PCM/44kHz/16bit/2ch/S/BE"});
    Cases.push_back({"sox -n -r 48000 -c 1 -b 24 -t aifc", "AIFF/PCM/48kHz/24bit/1ch/S/BE"});
    std::string Commands;
    for (size_t i = 0; i < Cases.size(); i++)
    {
        std::string Path = Dir.File("a" + std::to_string(i) + ".aif");
        // sox takes its effects after the output path, ffmpeg has no such suffix. The trailing &
        // lets the commands run side by side.
        bool Sox = Cases[i].Command.compare(0, 3, "sox") == 0;
        Commands += Cases[i].Command + " '" + Path + "'" + (Sox ? " synth 0.02 sine 440 2>/dev/null" : "") + " & ";
    }
    // wait holds the shell until the background commands have ended, because the loop below reads
    // their files.
    ASSERT_EQ(test_support::Run(Commands + "wait"), 0);
    for (size_t i = 0; i < Cases.size(); i++)
    {
        std::string Text = test_support::ReadFile(Dir.File("a" + std::to_string(i) + ".aif"));
        std::vector<uint8_t> File(Text.begin(), Text.end());
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        ASSERT_TRUE(Reader.IsSupported()) << Cases[i].Command << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor_String(), Cases[i].Flavor) << Cases[i].Command;
        // Together these three checks show that Before, the samples and After cover the file
        // without gap or overlap, whatever extra chunks or pad bytes the writing tool added.
        EXPECT_EQ(Reader.DataEnd() - Reader.DataBegin(), Reader.AudioDataSize);
        EXPECT_EQ(Reader.LastHandOff().Before.Size(), Reader.DataBegin());
        EXPECT_EQ(Reader.LastHandOff().After.Size(), File.size() - Reader.DataEnd());
    }
}
