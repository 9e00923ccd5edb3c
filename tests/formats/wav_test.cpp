/*
 * Checks the WAV reader by parsing files built in memory, and a few written by FFmpeg and SoX,
 * then comparing what it concludes. A typical test assembles bytes with the fixture helpers,
 * parses them through a reader tied to an errors registry, and inspects the support verdict,
 * flavor, sizes, report text and last hand-off record. That record holds the bytes before the
 * samples and the bytes after them, so its two sizes show where the reader cut the file. Findings
 * accumulate in the registry, so cases that must not see one another's messages each get a fresh
 * registry and reader.
 */
#include "formats/wav.h"

#include "core/errors.h"
#include "riff_fixture.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace riff_fixture;

namespace
{

using reader = test_support::test_reader<wav, test_support::reader_options{.Rates = true}>;
using test_support::Bytes;

// Copies the half-open range from Begin up to but not including End. The bounds are not checked,
// so callers must keep Begin <= End <= From.size().
std::vector<uint8_t> Slice(const std::vector<uint8_t>& From, size_t Begin, size_t End)
{
    return std::vector<uint8_t>(From.begin() + Begin, From.begin() + End);
}

std::string Report(errors& Registry)
{
    return Registry.ReportText();
}

} // namespace

TEST(Wav, PlainFileSplitsIntoHeaderSamplesAndTrailer)
{
    errors Registry;
    reader Reader(&Registry);
    auto File = Wav(fmt{}, 4000);
    // Parse returns false for a file it recognises; NotDetected below expects true for input that
    // is not WAV.
    EXPECT_FALSE(Reader.Parse(File));
    ASSERT_TRUE(Reader.IsSupported()) << Report(Registry);
    EXPECT_EQ(Reader.Flavor, 31u);
    EXPECT_EQ(Reader.Flavor_String(), "WAV/PCM/48kHz/16bit/2ch/S/LE");
    EXPECT_EQ(Reader.AudioDataSize, 4000u);
    EXPECT_EQ(Reader.BitDepth(), 16);
    EXPECT_EQ(Reader.Sign(), 1);
    EXPECT_EQ(Reader.Rates.SampleRate, 48000);
    // The default format is 2 channels of 16 bits, so a block is 4 bytes and 4000 bytes give 1000
    // samples per channel.
    EXPECT_EQ(Reader.Rates.SampleCount, 1000u);
    const auto& Record = Reader.LastHandOff();
    ASSERT_TRUE(Record.Done);
    // The 44 bytes are the 12-byte RIFF/WAVE header, the 24-byte format chunk (8 of header, 16 of
    // body) and the 8-byte data chunk header.
    EXPECT_EQ(Bytes(Record.Before), Slice(File, 0, 44));
    EXPECT_EQ(Record.After.Size(), 0u);
    EXPECT_EQ(Report(Registry), "");
}

TEST(Wav, NotDetected)
{
    errors Registry;
    auto File = Wav(fmt{}, 40);
    reader Short(&Registry);
    // Detection needs 12 bytes: "RIFF", a 32-bit size and "WAVE". Eleven is one short.
    EXPECT_TRUE(Short.Parse(Slice(File, 0, 11)));
    // Offset 11 holds the last letter of "WAVE", so the RIFF id still matches and only the form
    // type is wrong.
    File[11] = 'X';
    reader Other(&Registry);
    EXPECT_TRUE(Other.Parse(File));
    EXPECT_FALSE(Other.IsDetected());
    // Input that is not WAV is no error: neither reader may leave a message in the registry they
    // share.
    EXPECT_EQ(Report(Registry), "");
}

TEST(Wav, EveryFlavourPlainAndExtensible)
{
    static const uint32_t Rates[] = {44100, 48000, 96000};
    // Each table row is turned back into a format chunk and parsed, and the reader must arrive at
    // the same row number. This also catches two rows that describe the same format, since the
    // lookup could return only one of them.
    for (uint8_t Row = 0; Row < PCM_Flavor_Count; Row++)
    {
        const wav_tested& Tested = PCM_Tested[Row];
        for (bool Extensible : {false, true})
        {
            fmt F;
            // The table's Format value 2 means float, which is format tag 3 in the file; the
            // integer formats share tag 1, and their signedness is checked through Sign() below.
            F.Tag = Tested.Format == 2 ? 3 : 1;
            F.Channels = Tested.Channels;
            F.Rate = Rates[Tested.SampleRateCode];
            F.Bits = Tested.BitDepth;
            F.Extensible = Extensible;
            reader Reader;
            // Three whole blocks, so the data size is a multiple of BlockAlign for every row. With
            // 8-bit mono that is 3 bytes, an odd-sized data chunk.
            Reader.Parse(Wav(F, F.BlockAlign() * 3));
            EXPECT_TRUE(Reader.IsSupported()) << int(Row) << Extensible;
            EXPECT_EQ(Reader.Flavor, Row);
            EXPECT_EQ(Reader.BitDepth(), Tested.BitDepth);
            EXPECT_EQ(Reader.Sign(), Tested.Format);
        }
    }
    EXPECT_EQ(PCM_Flavor_Name(36), "PCM/48kHz/24bit/2ch/S/LE");
    EXPECT_EQ(PCM_Flavor_Find(3, 1, 44100, 24), 0xFF); // float is 32-bit only
    // The arguments are format tag, channels, sample rate and bit depth. 0xFF means no row
    // matches, here because 88200 Hz is not in the table.
    EXPECT_EQ(PCM_Flavor_Find(1, 2, 88200, 16), 0xFF);
    EXPECT_EQ(PCM_Flavor_Find(2, 2, 48000, 16), 0xFF);
    EXPECT_EQ(PCM_Flavor_Find(3, 8, 96000, 32), 74);
    // A row number without a flavor yields a bit depth of 0, while 74 just above is still a valid
    // row.
    EXPECT_EQ(PCM_Flavor_BitDepth(75), 0);
}

TEST(Wav, FormatChunkFindings)
{
    struct test_case
    {
        const char* Name;
        fmt Format;
        const char* Expected;
    };
    fmt Base;
    // Changes a copy of Base, so each case differs from the default format only in the fields its
    // lambda sets.
    auto With = [&](auto Change) {
        fmt F = Base;
        Change(F);
        return F;
    };
    // A null Expected means the file must be supported; otherwise it is the start of the expected
    // finding. The masks 0xFF and 0x60F have 8 and 6 bits set, matching their channel counts,
    // while 0x4 has one bit for two channels. Three channels with 0x7 are refused although the
    // counts agree, so a matching bit count is not enough. After a tag 1 format, two zero bytes
    // pass as padding, but a non-zero byte or a third byte does not.
    const test_case Cases[] = {
        {"ext 8ch 0xFF", With([](fmt& F) { F.Extensible = true, F.Channels = 8, F.Mask = 0xFF; }), nullptr},
        {"ext 6ch 0x60F", With([](fmt& F) { F.Extensible = true, F.Channels = 6, F.Mask = 0x60F; }), nullptr},
        {"ext 2ch 0x4", With([](fmt& F) { F.Extensible = true, F.Mask = 0x4; }), "fmt ChannelMask"},
        {"ext 3ch", With([](fmt& F) { F.Extensible = true, F.Channels = 3, F.Mask = 0x7; }), "fmt ChannelMask"},
        {"ext cbSize", With([](fmt& F) { F.Extensible = true, F.CbSize = 20; }), "fmt cbSize"},
        {"ext valid bits", With([](fmt& F) { F.Extensible = true, F.ValidBits = 12; }), "fmt ValidBitsPerSample"},
        {"ext subformat", With([](fmt& F) { F.Extensible = true, F.SubFormatBase = 0x00100001; }), "fmt SubFormat"},
        {"tag 1 padding", With([](fmt& F) { F.Extra = {0, 0}; }), nullptr},
        {"tag 1 non-zero", With([](fmt& F) { F.Extra = {0, 1}; }), "fmt extension"},
        {"tag 1 odd byte", With([](fmt& F) { F.Extra = {0, 0, 0}; }), "fmt extension"},
        {"float 24", With([](fmt& F) { F.Tag = 3, F.Bits = 24; }), "Flavor (SamplesPerSec"},
        {"tag 2", With([](fmt& F) { F.Tag = 2; }), "Flavor (SamplesPerSec"},
    };
    for (const test_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Wav(Case.Format, Case.Format.BlockAlign() * 2));
        if (!Case.Expected)
            EXPECT_TRUE(Reader.IsSupported()) << Case.Name << Report(Registry);
        else
        {
            EXPECT_FALSE(Reader.IsSupported()) << Case.Name;
            // Searches for a substring because the report may hold further text, such as the
            // values after "SamplesPerSec".
            EXPECT_NE(Report(Registry).find(std::string("Error: unsupported WAV ") + Case.Expected), std::string::npos)
                << Case.Name << Report(Registry);
            // The refusal must also reach the hand-off record, not just the reader's own verdict.
            EXPECT_FALSE(Reader.LastHandOff().Supported);
        }
    }
}

TEST(Wav, FormatChunkBlockAlignAndRates)
{
    errors Registry;
    reader Reader(&Registry);
    auto File = Wav(fmt{}, 400);
    // The format chunk's body starts at offset 20 and nBlockAlign is 12 bytes into it. Its low
    // byte goes from 4 to 3, which no longer equals 2 channels * 16 bits / 8.
    File[32] = 3; // nBlockAlign
    // 48000 * 4 is 192000, or 0x2EE00, whose low byte is 0. Setting it to 1 declares 192001, off
    // by one.
    File[28] = 1; // nAvgBytesPerSec
    Reader.Parse(File);
    std::string Text = Report(Registry);
    // Both findings must come out of a single parse, so the first mismatch must not keep the
    // second from being checked.
    EXPECT_NE(Text.find("fmt AvgBytesPerSec"), std::string::npos);
    EXPECT_NE(Text.find("fmt BlockAlign"), std::string::npos);
    EXPECT_FALSE(Reader.IsSupported());
}

TEST(Wav, TrailingBytes)
{
    {
        errors Registry;
        reader Reader(&Registry);
        // Five bytes cannot hold a chunk header, which takes 8: a 4-byte id and a 4-byte size.
        Reader.Parse(Wav(fmt{}, 4000, Pattern(5)));
        EXPECT_NE(Report(Registry).find("Error: undecodable WAV truncated chunk"), std::string::npos);
    }
    {
        errors Registry;
        reader Reader(&Registry);
        auto Trailer = Pattern(8);
        auto File = Wav(fmt{}, 4000, Trailer);
        Reader.Parse(File);
        EXPECT_TRUE(Reader.IsSupported()) << Report(Registry);
        // Bytes after the samples are handed on unchanged, even though this trailer is only a test
        // pattern.
        EXPECT_EQ(Bytes(Reader.LastHandOff().After), Trailer);
    }
}

TEST(Wav, OddDataChunkPadByte)
{
    fmt Mono8;
    Mono8.Channels = 1;
    // One 8-bit channel makes a block of 1 byte, so 41 bytes are whole blocks and the odd length
    // alone is not a finding.
    Mono8.Bits = 8;
    // Followed by a zero pad byte: skipped, and part of the trailer.
    {
        auto File = Wav(Mono8, 41, {'L', 'I', 'S', 'T', 0, 0, 0, 0});
        reader Reader;
        Reader.Parse(File);
        ASSERT_TRUE(Reader.IsSupported());
        // The pad byte is not a sample: the data range stops at the 41 declared bytes.
        EXPECT_EQ(Reader.DataEnd() - Reader.DataBegin(), 41u);
        // One pad byte plus the 8-byte header of the empty LIST chunk.
        EXPECT_EQ(Reader.LastHandOff().After.Size(), 9u);
    }
    // Without the pad byte, the next chunk starts on the odd offset.
    {
        byte_writer W;
        W.OpenChunk("RIFF");
        W.Text("WAVE");
        FmtChunk(W, Mono8);
        W.OpenChunk("data");
        W.Bytes(Pattern(41));
        // Passing false leaves out the pad byte, so "LIST" follows the 41st sample byte directly.
        // A reader that skipped a byte here without looking would start the next chunk at "IST".
        W.CloseChunk(false);
        W.OpenChunk("LIST");
        W.Text("INFO");
        W.CloseChunk(false);
        W.CloseChunk(false);
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        EXPECT_TRUE(Reader.IsSupported()) << Report(Registry);
        // The 8-byte LIST header and the 4 bytes of "INFO"; no pad byte is counted.
        EXPECT_EQ(Reader.LastHandOff().After.Size(), 12u);
    }
}

TEST(Wav, ChunkOrderAndSizes)
{
    // fmt after data.
    {
        byte_writer W;
        W.OpenChunk("RIFF");
        W.Text("WAVE");
        W.OpenChunk("data");
        W.Bytes(Pattern(8));
        W.CloseChunk();
        FmtChunk(W, fmt{});
        W.CloseChunk();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_NE(Report(Registry).find("fmt chunk not before data chunk"), std::string::npos);
        // All ones is the value Flavor keeps when none was determined. The format chunk that comes
        // too late must not set it.
        EXPECT_EQ(Reader.Flavor, (uint64_t)-1);
    }
    // Data not a multiple of the block.
    {
        errors Registry;
        reader Reader(&Registry);
        // 4001 is 1000 blocks of 4 bytes with 1 byte left over.
        Reader.Parse(Wav(fmt{}, 4001));
        EXPECT_NE(Report(Registry).find("data chunk size is not a multiple of BlockAlign"), std::string::npos);
    }
    // No data.
    {
        byte_writer W;
        W.OpenChunk("RIFF");
        W.Text("WAVE");
        FmtChunk(W, fmt{});
        W.CloseChunk();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        EXPECT_NE(Report(Registry).find("data chunk not found"), std::string::npos);
    }
    // RIFF size below 4.
    {
        // The RIFF size counts the 4 bytes of "WAVE", so 3 cannot even cover the form type.
        std::vector<uint8_t> File = {'R', 'I', 'F', 'F', 3, 0, 0, 0, 'W', 'A', 'V', 'E'};
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        EXPECT_NE(Report(Registry).find("RIFF chunk size"), std::string::npos);
    }
    // Format chunk too short.
    {
        fmt F;
        auto File = Wav(F, 16);
        // Offset 16 is the low byte of the format chunk's size. It drops from 16 to 14, too short
        // to reach the bits-per-sample field at the end of the basic format.
        File[16] = 14;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        EXPECT_NE(Report(Registry).find("fmt  chunk size"), std::string::npos);
    }
}

TEST(Wav, SecondDataChunkIsSkipped)
{
    byte_writer W;
    W.OpenChunk("RIFF");
    W.Text("WAVE");
    FmtChunk(W, fmt{});
    W.OpenChunk("data");
    W.Bytes(Pattern(400));
    W.CloseChunk();
    W.OpenChunk("data");
    W.Bytes(Pattern(40));
    W.CloseChunk();
    FmtChunk(W, fmt{}); // a later format chunk changes nothing either
    W.CloseChunk();
    errors Registry;
    reader Reader(&Registry);
    Reader.Parse(W.Data());
    ASSERT_TRUE(Reader.IsSupported()) << Report(Registry);
    EXPECT_EQ(Reader.AudioDataSize, 400u);
    EXPECT_EQ(Reader.LastHandOff().Before.Size(), 44u);
    // The second data chunk takes 8 + 40 bytes and the second format chunk 8 + 16. Both are kept
    // as trailer bytes, not parsed again.
    EXPECT_EQ(Reader.LastHandOff().After.Size(), 48u + 24u);
}

TEST(Wav, ExtraDataLimit)
{
    // One file of 64 MiB after the samples: a JUNK chunk after the RIFF
    // chunk; the same file with one byte less is at the limit.
    const auto Head = Wav(fmt{}, 40);
    // Sized for the larger case and reused for both, with views of different lengths, so the big
    // buffer is allocated once.
    std::vector<uint8_t> File(Head.size() + 0x4000000 + 1, 0);
    memcpy(File.data(), Head.data(), Head.size());
    for (uint32_t Extra : {0x4000000u, 0x4000001u})
    {
        // The limit applies to all bytes after the samples, including the chunk's own 8-byte
        // header. At the limit the declared size is therefore 0x3FFFFF8, which makes the chunk end
        // exactly where the view does.
        uint32_t JunkSize = Extra - 8;
        uint8_t* Junk = File.data() + Head.size();
        memcpy(Junk, "JUNK", 4);
        for (int i = 0; i < 4; i++)
            Junk[4 + i] = (uint8_t)(JunkSize >> (8 * i));
        buffer_view View(File.data(), Head.size() + Extra);
        for (bool HeaderOnly : {false, true})
        {
            errors Registry;
            reader Reader(&Registry, {.HeaderOnly = HeaderOnly, .Rates = true});
            // The qualified call goes straight to wav's Parse with the view, bypassing any Parse
            // that test_reader declares.
            Reader.wav::Parse(View);
            bool Big = Extra > 0x4000000;
            EXPECT_EQ(Reader.IsSupported(), !Big || HeaderOnly) << Extra << HeaderOnly << Report(Registry);
            // Compares presence with expectation, so the message must appear in the one failing
            // combination and be absent in the other three. A header-only parse is not subject to
            // the limit.
            EXPECT_EQ(Report(Registry).find("extra data is big") != std::string::npos, Big && !HeaderOnly);
        }
    }
}

TEST(Wav, HeaderOnlyCutsTheDataChunk)
{
    auto File = Wav(fmt{}, 4000);
    // Keeps everything up to and including the data chunk's header and drops all 4000 sample
    // bytes.
    File.resize(44);
    errors Registry;
    reader Reader(&Registry, {.HeaderOnly = true, .Rates = true});
    Reader.Parse(File);
    EXPECT_TRUE(Reader.IsSupported()) << Report(Registry);
    // The size comes from the data chunk's header, not from the bytes present, which here are
    // none.
    EXPECT_EQ(Reader.AudioDataSize, 4000u);
    EXPECT_EQ(Reader.Flavor, 31u);
    // Without the header-only bit the same bytes are a truncated file.
    errors Registry2;
    reader Full(&Registry2);
    Full.Parse(File);
    EXPECT_NE(Report(Registry2).find("truncated chunk"), std::string::npos);
}

TEST(Wav, Rf64)
{
    // As tools write it: all ones in the header, the real sizes in ds64.
    {
        rf64 Layout;
        auto File = Rf64(Layout);
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        ASSERT_TRUE(Reader.IsSupported()) << Report(Registry);
        EXPECT_TRUE(Reader.IsRF64());
        EXPECT_EQ(Reader.AudioDataSize, 8000u);
        EXPECT_EQ(Reader.DataEnd() - Reader.DataBegin(), 8000u);
        // The part before the samples includes the ds64 chunk, so it is compared with DataBegin
        // instead of the 44 bytes of a plain file.
        EXPECT_EQ(Reader.LastHandOff().Before.Size(), Reader.DataBegin());
    }
    // The stored head of an RF64 file, cut after the data chunk's header.
    {
        rf64 Layout;
        auto File = Rf64(Layout);
        errors Registry;
        reader Full(&Registry);
        Full.Parse(File);
        // The complete file is parsed first only to learn where the samples start; cutting there
        // leaves the data chunk's header as the last bytes.
        File.resize(Full.DataBegin());
        reader Reader(&Registry, {.HeaderOnly = true, .Rates = true});
        Reader.Parse(File);
        EXPECT_TRUE(Reader.IsSupported()) << Report(Registry);
        EXPECT_EQ(Reader.AudioDataSize, 8000u);
        // The available range is empty while AudioDataSize still gives the 8000 bytes declared in
        // ds64. Code working on a stored header must not take one for the other.
        EXPECT_EQ(Reader.DataEnd(), Reader.DataBegin());
    }
    // The header size fits the file.
    {
        rf64 Layout;
        // A chunk size leaves out its own 8 bytes of id and size. The layout is built once with
        // its defaults just to measure the file.
        Layout.RiffHeaderSize = (uint32_t)Rf64(Layout).size() - 8;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Rf64(Layout));
        EXPECT_TRUE(Reader.IsSupported()) << Report(Registry);
    }
    // A data chunk declaring another size: reported, walked with ds64's.
    {
        rf64 Layout;
        Layout.DataDeclared = 7000;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Rf64(Layout));
        EXPECT_NE(Report(Registry).find("ds64 dataSize not same as data size"), std::string::npos);
        // The finding does not stop the walk: the range still follows ds64's 8000 rather than the
        // 7000 in the chunk header, but the file ends up unsupported.
        EXPECT_EQ(Reader.DataEnd() - Reader.DataBegin(), 8000u);
        EXPECT_FALSE(Reader.IsSupported());
    }
    // A ds64 RIFF size that would overflow or run past the file ends the
    // form at the end of the file.
    for (uint64_t RiffSize : {~(uint64_t)0 - 2, (uint64_t)1 << 40})
    {
        rf64 Layout;
        // The first value is 2^64 - 3, so adding an 8-byte header to it in 64 bits would wrap to
        // 5. The second, 2^40, does not wrap but lies far past the end of the file.
        Layout.Ds64RiffSize = RiffSize;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Rf64(Layout));
        EXPECT_TRUE(Reader.IsSupported()) << Report(Registry);
    }
    // A ds64 data size beyond the file.
    {
        rf64 Layout;
        // Unlike an excessive RIFF size, a data size past the end is not cut back quietly; it is
        // reported as a truncated chunk.
        Layout.Ds64DataSize = (uint64_t)1 << 62;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Rf64(Layout));
        EXPECT_NE(Report(Registry).find("truncated chunk"), std::string::npos);
    }
    // No ds64: the data chunk is 0 bytes long.
    {
        rf64 Layout;
        Layout.Ds64 = false;
        Layout.DataDeclared = 0;
        // Eight bytes do follow the data header, but the chunk declares 0, and the declared size
        // is what counts.
        Layout.DataBytes = 8;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Rf64(Layout));
        EXPECT_EQ(Reader.AudioDataSize, 0u);
    }
    {
        rf64 Layout;
        // The table would carry 64-bit sizes for further chunks; a non-zero length is reported.
        Layout.TableLength = 1;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Rf64(Layout));
        EXPECT_NE(Report(Registry).find("RF64 tableLength"), std::string::npos);
    }
    {
        rf64 Layout;
        auto File = Rf64(Layout);
        // ds64 is the first chunk after the 12-byte header, so its size starts at offset 16. Three
        // 64-bit values and the 32-bit table length need 28 bytes, and 20 cannot hold them.
        File[16] = 20; // ds64 chunk size
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        EXPECT_NE(Report(Registry).find("ds64 size"), std::string::npos);
    }
}

// Real files from FFmpeg and SoX: every byte lands in the record or in the
// samples, and the samples are what the tool wrote.
TEST(Wav, RealFiles)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    test_support::temp_dir Dir;
    struct test_case
    {
        std::string Codec;
        int Channels;
        int Rate;
        std::string Extra;
        const char* Flavor;
    };
    const test_case Cases[] = {
        {"pcm_u8", 1, 44100, "", "WAV/PCM/44kHz/8bit/1ch/U/LE"},
        {"pcm_s16le", 2, 48000, "", "WAV/PCM/48kHz/16bit/2ch/S/LE"},
        {"pcm_s24le", 6, 96000, "", "WAV/PCM/96kHz/24bit/6ch/S/LE"},
        {"pcm_s32le", 4, 48000, "", "WAV/PCM/48kHz/32bit/4ch/S/LE"},
        {"pcm_f32le", 8, 44100, "", "WAV/PCM/44kHz/32bit/8ch/F/LE"},
        {"pcm_s16le", 2, 48000, "-rf64 always", "WAV/PCM/48kHz/16bit/2ch/S/LE"},
        {"pcm_s24le", 8, 96000, "-rf64 always", "WAV/PCM/96kHz/24bit/8ch/S/LE"},
        {"pcm_u8", 1, 48000, "-rf64 always", "WAV/PCM/48kHz/8bit/1ch/U/LE"},
    };
    // One shell runs every encoder at once.
    std::string Commands;
    for (size_t Index = 0; Index < sizeof(Cases) / sizeof(*Cases); Index++)
    {
        const test_case& Case = Cases[Index];
        // The trailing "&" puts each encoder in the background. Every command writes to a file
        // named after its index, so they do not collide, and the loop below finds the file for its
        // case by the same index.
        Commands += "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.02:r=" + std::to_string(Case.Rate) + "' -ac " +
                    std::to_string(Case.Channels) + " -c:a " + Case.Codec + " " + Case.Extra + " '" +
                    Dir.File("a" + std::to_string(Index) + ".wav") + "' & ";
    }
    // "wait" holds the shell until the background encoders have ended, so no file is read while it
    // is still being written.
    ASSERT_EQ(test_support::Run(Commands + "wait"), 0);
    for (size_t Index = 0; Index < sizeof(Cases) / sizeof(*Cases); Index++)
    {
        const test_case& Case = Cases[Index];
        std::string Path = Dir.File("a" + std::to_string(Index) + ".wav");
        std::string Command = Case.Codec + " " + Case.Extra;
        std::string Text = test_support::ReadFile(Path);
        std::vector<uint8_t> File(Text.begin(), Text.end());
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        ASSERT_TRUE(Reader.IsSupported()) << Command << Report(Registry);
        EXPECT_EQ(Reader.Flavor_String(), Case.Flavor);
        const auto& Record = Reader.LastHandOff();
        // The sine lasts 0.02 seconds: 882 samples per channel at 44100 Hz, 960 at 48000 and 1920
        // at 96000.
        uint64_t Samples = (uint64_t)(Case.Rate * 0.02);
        // For 6 channels of 24 bits this is 6 * 24 / 8 = 18 bytes, so that case must hold 1920 *
        // 18 = 34560 bytes of samples.
        uint64_t BlockAlign = PCM_Flavor_Channels((uint8_t)Reader.Flavor) * PCM_Flavor_BitDepth((uint8_t)Reader.Flavor) / 8;
        EXPECT_EQ(Reader.DataEnd() - Reader.DataBegin(), Samples * BlockAlign) << Command;
        // Before, samples and after (pad byte included) are the whole file.
        EXPECT_EQ(Record.Before.Size(), Reader.DataBegin());
        EXPECT_EQ(Record.After.Size(), File.size() - Reader.DataEnd()) << Command;
        EXPECT_EQ(Reader.AudioDataSize, Samples * BlockAlign);
        // Extra doubles as the RF64 marker, as the only option used in the table is "-rf64
        // always". A case with some other option would need a field of its own.
        EXPECT_EQ(Reader.IsRF64(), !Case.Extra.empty());
    }

    ASSERT_TRUE(test_support::Programs({"sox"}));
    // SoX writes an extensible format chunk at 24 bits.
    std::string Path = Dir.File("sox.wav");
    ASSERT_EQ(test_support::Run("sox -n -r 48000 -c 6 -b 24 '" + Path + "' synth 0.01 sine 440 2>/dev/null"), 0);
    std::string Text = test_support::ReadFile(Path);
    std::vector<uint8_t> File(Text.begin(), Text.end());
    // Guards the reads at offsets 20 and 21 below; ASSERT ends the test where EXPECT would go on.
    ASSERT_GT(File.size(), 40u);
    // The shift binds tighter than the "|", so this is the little-endian format tag. 0xFFFE marks
    // the extensible form, which proves that SoX's file really exercises that path.
    EXPECT_EQ(File[20] | File[21] << 8, 0xFFFE);
    errors Registry;
    reader Reader(&Registry);
    Reader.Parse(File);
    EXPECT_TRUE(Reader.IsSupported()) << Report(Registry);
    // The flavor does not reveal the extensible form: the name is built just like that of a plain
    // format chunk.
    EXPECT_EQ(Reader.Flavor_String(), "WAV/PCM/48kHz/24bit/6ch/S/LE");
}
