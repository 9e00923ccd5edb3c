/*
 * Exercises the AVI reader on layouts built by the fixture and on ffmpeg output. Unlike AIFF, the
 * file is not cut into a part before and a part after: the frame and audio payloads are taken out
 * of their chunks, and what remains, the in-data, is handed on in one piece. RoundTrip checks the
 * whole path: parse the source, parse the in-data again in header-only mode to get the payload
 * positions, then restore and compare with the source. The other tests cover refused content,
 * which is still handed on but marked unsupported, and broken structure, where nothing is handed
 * on.
 */
#include "formats/avi.h"

#include "core/errors.h"
#include "riff_fixture.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <functional>

using namespace riff_fixture;

namespace
{

using reader = test_support::test_reader<avi, test_support::reader_options{.Rates = true}>;
using test_support::Bytes;

// Searches for a fragment, so other findings may stand beside the expected one. The Findings cases
// rely on this, since one changed field can break more than one rule.
bool Reports(errors& Registry, const std::string& Line)
{
    return Registry.ReportText().find(Line) != std::string::npos;
}

// Sample rate and the other fields keep the defaults of the fixture, which give 48000 Hz. One-byte
// blocks make any audio chunk size whole, so odd chunks can be used without being refused.
fmt Mono8()
{
    fmt F;
    F.Channels = 1;
    F.Bits = 8;
    return F;
}

// Video 48 × 4 (v210: 128 bytes a line), audio 8-bit mono with odd chunks,
// a nested list holding an audio chunk and an index.
avi_layout Typical()
{
    // 48 pixels take 128 bytes in v210, so four lines make the 512 bytes of each "00dc" chunk. The
    // odd sizes 1921, 7, 3 and 5 bring pad bytes into play, and JUNK is a chunk whose content has
    // to stay in the in-data.
    avi_layout Layout;
    Layout.Streams = {VideoStream(48, 4), AudioStream(Mono8())};
    Layout.Movi = {{"00dc", 512, {}}, {"01wb", 1921, {}}, {"00dc", 512, {}}, {"01wb", 7, {}},
                 {"LIST", 0, {{"01wb", 3, {}}}}, {"JUNK", 5, {}}, {"00dc", 512, {}}, {"01wb", 1920, {}}};
    return Layout;
}

// Builds the expected in-data independently of the reader by copying the stretches between
// payloads. Chunk headers and pad bytes stay: for a payload at 100 with 7 bytes, copying resumes
// at 107, where the pad byte lies. The payloads must be in ascending order and must not overlap.
std::vector<uint8_t> WithoutPayloads(const avi_file& File)
{
    std::vector<uint8_t> Out;
    uint64_t From = 0;
    for (const avi_payload& Payload : File.Payloads)
    {
        Out.insert(Out.end(), File.Bytes.begin() + From, File.Bytes.begin() + Payload.Offset);
        From = Payload.Offset + Payload.Size;
    }
    Out.insert(Out.end(), File.Bytes.begin() + From, File.Bytes.end());
    return Out;
}

// Encodes the file, walks its in-data in header-only mode, checks the
// positions against the payloads of the source and the restore against the
// source itself.
void RoundTrip(const std::vector<uint8_t>& Source, const std::vector<avi_payload>* Expected, const std::string& Name)
{
    errors Registry;
    reader Encoder(&Registry);
    Encoder.Parse(Source);
    ASSERT_TRUE(Encoder.IsSupported()) << Name << Registry.ReportText();
    const auto& Record = Encoder.LastHandOff();
    ASSERT_TRUE(Record.Done) << Name;
    EXPECT_TRUE(Record.ContainerSegment);
    EXPECT_EQ(Record.FileSize, Source.size());
    // The container bytes travel in In, so the two parts used for AIFF stay empty.
    EXPECT_EQ(Record.Before.Size() + Record.After.Size(), 0u);
    std::vector<uint8_t> InData = Bytes(Record.In);

    // The braces build a new options object, so Rates has to be named again beside HeaderOnly.
    reader Decoder(&Registry, {.HeaderOnly = true, .Rates = true});
    Decoder.Parse(InData);
    ASSERT_TRUE(Decoder.IsSupported()) << Name << Registry.ReportText();
    EXPECT_EQ(Decoder.GetFrameCount(), Encoder.GetFrameCount());
    // Walking the in-data in header-only mode must keep it unchanged, as there is nothing left to
    // take out.
    EXPECT_EQ(Bytes(buffer_view(Decoder.InData)), InData);
    std::vector<uint64_t> Offsets, SourceOffsets;
    std::vector<uint32_t> Sizes;
    uint64_t Removed = 0;
    for (const auto& Position : Decoder.Positions)
    {
        Offsets.push_back(Position.Offset);
        SourceOffsets.push_back(Position.SourceOffset);
        Sizes.push_back(Position.Size);
        // An in-data offset lags behind its source offset by the payload bytes taken out so far.
        // After a first payload of 512 bytes, the second one lies 512 further on in the source
        // than in the in-data. Removed is therefore raised after the comparison.
        EXPECT_EQ(Position.SourceOffset, Position.Offset + Removed);
        Removed += Position.Size;
    }
    // Payloads and in-data add up to the source, so no byte is lost or counted twice.
    EXPECT_EQ(Removed + InData.size(), Source.size()) << Name;
    if (Expected)
    {
        ASSERT_EQ(Decoder.Positions.size(), Expected->size()) << Name;
        for (size_t i = 0; i < Expected->size(); i++)
        {
            EXPECT_EQ(Decoder.Positions[i].Type, (*Expected)[i].Type);
            EXPECT_EQ(SourceOffsets[i], (*Expected)[i].Offset) << Name << i;
            EXPECT_EQ(Sizes[i], (*Expected)[i].Size) << Name << i;
        }
    }
    // The decisive check: putting the payloads back at the positions found must give the source
    // byte for byte, pad bytes and index included.
    EXPECT_TRUE(AviRestore(InData, Offsets, SourceOffsets, Sizes, Source) == Source) << Name;
}

} // namespace

TEST(Avi, TypicalFile)
{
    auto File = Avi(Typical());
    errors Registry;
    reader Reader(&Registry);
    EXPECT_FALSE(Reader.Parse(File.Bytes));
    ASSERT_TRUE(Reader.IsSupported()) << Registry.ReportText();
    EXPECT_EQ(Reader.Flavor, 0u);
    EXPECT_EQ(Reader.Flavor_String(), "AVI/v210");
    EXPECT_EQ(Reader.Width, 48u);
    EXPECT_EQ(Reader.GetWidth(), 48);
    EXPECT_EQ(Reader.Height, 4u);
    EXPECT_EQ(Reader.Depth, 10);
    // Counts the three "00dc" chunks; the audio chunks and JUNK do not add to it.
    EXPECT_EQ(Reader.GetFrameCount(), 3u);
    EXPECT_EQ(Reader.GetFrameRate(), 25.0);
    EXPECT_EQ(Reader.TrackCount(), 2u);
    EXPECT_EQ(Reader.BitDepth(), 8);
    // 8-bit PCM in a RIFF file is unsigned, in contrast to plain AIFF.
    EXPECT_EQ(Reader.Sign(), 0);
    EXPECT_EQ(Reader.AudioFlavor(), 25);
    EXPECT_EQ(Reader.Rates.SampleRate, 48000);
    // The audio is spread over four chunks of 1921 + 7 + 3 + 1920 = 3851 bytes. AudioDataSize does
    // not hold that sum but the largest 64-bit value.
    EXPECT_EQ(Reader.AudioDataSize, (uint64_t)-1);
    EXPECT_EQ(Bytes(Reader.LastHandOff().In), WithoutPayloads(File));
    EXPECT_EQ(Registry.ReportText(), "");
    RoundTrip(File.Bytes, &File.Payloads, "typical");
}

TEST(Avi, NotDetected)
{
    auto File = Avi(Typical());
    // Replaces the form type at offset 8. "AVIX" is valid for a later RIFF segment but does not
    // make a file an AVI when it comes first.
    memcpy(File.Bytes.data() + 8, "AVIX", 4);
    errors Registry;
    reader Reader(&Registry);
    EXPECT_TRUE(Reader.Parse(File.Bytes));
    EXPECT_EQ(Registry.ReportText(), "");
}

TEST(Avi, VideoOnlyAndAvix)
{
    avi_layout Layout;
    Layout.Streams = {VideoStream(96, 2)};
    // 96 pixels take 256 bytes a line, so two lines give 512. Both "00dc" and "00db" are video
    // payloads.
    Layout.Movi = {{"00dc", 512, {}}, {"00db", 512, {}}};
    Layout.Avix = {{"00dc", 512, {}}, {"ix00", 9, {}}, {"00dc", 512, {}}};
    auto File = Avi(Layout);
    reader Reader;
    Reader.Parse(File.Bytes);
    EXPECT_TRUE(Reader.IsSupported());
    // Two frames from the first segment and two from AVIX. The odd "ix00" chunk between them is an
    // index and must remain in the in-data.
    EXPECT_EQ(Reader.GetFrameCount(), 4u);
    EXPECT_EQ(Reader.TrackCount(), 1u);
    // Without an audio stream the depth is 0, not an error.
    EXPECT_EQ(Reader.BitDepth(), 0);
    RoundTrip(File.Bytes, &File.Payloads, "avix");
}

// FFmpeg has no stream for an audio chunk of a video-only file and skips it:
// such a chunk is kept whole in the in-data, not taken as a payload.
TEST(Avi, AudioChunkWithoutAudioStream)
{
    avi_layout Layout;
    Layout.Streams = {VideoStream(48, 4)};
    Layout.Movi = {{"00dc", 512, {}}, {"01wb", 7, {}}, {"00dc", 512, {}}};
    auto File = Avi(Layout);
    reader Reader;
    Reader.Parse(File.Bytes);
    ASSERT_TRUE(Reader.IsSupported());
    // Just the two frames of 512 bytes are missing from the in-data; the 7 audio bytes are still
    // in it.
    EXPECT_EQ(Reader.LastHandOff().In.Size() + 2 * 512, File.Bytes.size());
    // The fixture lists the audio chunk among its payloads as well, so the expected list is cut
    // down to type 0, video.
    std::vector<avi_payload> Video;
    for (const avi_payload& Payload : File.Payloads)
        if (Payload.Type == 0)
            Video.push_back(Payload);
    RoundTrip(File.Bytes, &Video, "01wb without audio");
}

// FFmpeg reads the chunks of lists inside "movi" ("rec " lists) as packets:
// their payloads are taken out like the others, at any depth.
TEST(Avi, ListsInsideMoviHoldPayloads)
{
    avi_layout Layout;
    Layout.Streams = {VideoStream(48, 4), AudioStream(Mono8())};
    Layout.Movi = {{"00dc", 512, {}},
                   {"LIST", 0, {{"00dc", 512, {}}, {"01wb", 3, {}}, {"LIST", 0, {{"01wb", 5, {}}, {"JUNK", 2, {}}}}}},
                   {"01wb", 4, {}}};
    auto File = Avi(Layout);
    // Checks the fixture before the reader: two frames and audio of 3, 5 and 4 bytes, with JUNK
    // not counted.
    ASSERT_EQ(File.Payloads.size(), 5u);
    reader Reader;
    Reader.Parse(File.Bytes);
    ASSERT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Reader.GetFrameCount(), 2u);
    EXPECT_EQ(Bytes(Reader.LastHandOff().In), WithoutPayloads(File));
    RoundTrip(File.Bytes, &File.Payloads, "nested lists");
}

TEST(Avi, LargeFrame)
{
    avi_layout Layout;
    Layout.Streams = {VideoStream(3840, 2160)};
    // v210 stores 6 pixels in 16 bytes, hence 8 / 3 bytes a pixel: 3840 × 2160 × 8 / 3 = 22118400.
    // The size shows that a frame of many megabytes is still one payload.
    Layout.Movi = {{"00dc", 3840 * 2160 * 8 / 3, {}}};
    auto File = Avi(Layout);
    reader Reader;
    Reader.Parse(File.Bytes);
    EXPECT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Reader.GetWidth(), 3840);
    EXPECT_EQ(Reader.Height, 2160u);
    EXPECT_EQ(Reader.GetFrameCount(), 1u);
}

// Every payload chunk must come back as it was. Each video chunk is decoded
// as one v210 frame and restored into one frame of the layout: a shorter or
// longer chunk (whatever the stream header's bit count and image size say)
// would not. FFmpeg's PCM decoder drops a partial block at the end of an
// audio chunk (16-bit stereo: a 4002-byte chunk gives 1000 frames, the 2
// bytes are lost): every audio chunk must hold whole blocks, wherever it lies.
TEST(Avi, PayloadChunksAreWhole)
{
    fmt Stereo16; // 16-bit stereo: blocks of 4 bytes
    const char* const Video = "Error: unsupported AVI video SizeOfImage";
    const char* const Audio = "Error: unsupported AVI audio chunk size is not a multiple of BlockAlign";
    struct test_case
    {
        const char* Name;
        std::vector<uint8_t> Strf;
        fmt Sound;
        std::vector<avi_chunk> Movi;
        std::vector<avi_chunk> Avix;
        const char* Refusal; // null: supported
        // Set for the video refusals, because a wrong frame size can be read from the chunk header
        // without the payload. Where it is false, the header-only result is left unchecked.
        bool HeaderOnlyRefuses; // the stored in-data, walked header-only, is refused too
    };
    const std::vector<uint8_t> Strf = VideoStrf(48, 4);
    const avi_chunk Frame = {"00dc", 512, {}};
    const avi_chunk Odd = {"01wb", 7, {}};
    // The cases on video sizes use 8-bit mono, for which 7 bytes are whole blocks, so the audio
    // rule cannot cause their refusal. The audio cases use correct 512-byte frames for the same
    // reason. A 24-bit header may state an image size of 48 × 4 × 3 = 576, yet chunks of 576 bytes
    // are refused and those of 512 accepted.
    const test_case Cases[] = {
        {"frames", Strf, Mono8(), {Frame, {"00db", 512, {}}, Odd}, {Frame}, nullptr, false},
        {"24-bit header, v210 frames", VideoStrf(48, 4, 24, "v210", 48 * 4 * 3), Mono8(), {Frame, Odd}, {}, nullptr, false},
        {"24-bit header, 24-bit chunks", VideoStrf(48, 4, 24, "v210", 48 * 4 * 3), Mono8(), {{"00dc", 576, {}}, Odd}, {}, Video, true},
        {"20-bit header, 20-bit chunks", VideoStrf(48, 4, 20, "v210", 48 * 4 * 20 / 8), Mono8(), {{"00dc", 480, {}}, Odd}, {}, Video, true},
        {"short", Strf, Mono8(), {Frame, {"00dc", 511, {}}, Odd}, {}, Video, true},
        {"long", Strf, Mono8(), {{"00db", 513, {}}, Odd}, {}, Video, true},
        {"two frames", Strf, Mono8(), {{"00dc", 1024, {}}, Odd}, {}, Video, true},
        {"empty", Strf, Mono8(), {Frame, {"00dc", 0, {}}, Odd}, {}, Video, true},
        {"short in AVIX", Strf, Mono8(), {Frame, Odd}, {{"00dc", 128, {}}}, Video, true},
        {"whole blocks", Strf, Stereo16, {Frame, {"01wb", 4000, {}}, {"01wb", 4, {}}, {"01wb", 0, {}}}, {{"01wb", 8, {}}}, nullptr, false},
        {"2 bytes over", Strf, Stereo16, {Frame, {"01wb", 4002, {}}}, {}, Audio, false},
        {"1 byte", Strf, Stereo16, {Frame, {"01wb", 4000, {}}, {"01wb", 1, {}}}, {}, Audio, false},
        {"3 bytes in a nested list", Strf, Stereo16, {Frame, {"LIST", 0, {{"01wb", 4, {}}, {"01wb", 3, {}}}}}, {}, Audio, false},
        {"odd in AVIX", Strf, Stereo16, {Frame, {"01wb", 4000, {}}}, {{"01wb", 4001, {}}}, Audio, false},
    };
    for (const test_case& Case : Cases)
    {
        avi_layout Layout;
        Layout.Streams = {VideoStream(48, 4), AudioStream(Case.Sound)};
        // Replaces the format but keeps the stream header of VideoStream, so that the bit count
        // and image size vary alone.
        Layout.Streams[0].Strf = Case.Strf;
        Layout.Movi = Case.Movi;
        Layout.Avix = Case.Avix;
        auto File = Avi(Layout);
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File.Bytes);
        EXPECT_EQ(Reader.IsSupported(), !Case.Refusal) << Case.Name << Registry.ReportText();
        if (!Case.Refusal)
        {
            RoundTrip(File.Bytes, &File.Payloads, Case.Name);
            continue;
        }
        EXPECT_TRUE(Reports(Registry, Case.Refusal)) << Case.Name << Registry.ReportText();
        // The finding is made on content, not on structure, so the walk runs to its end and the
        // hand-off completes as unsupported.
        EXPECT_TRUE(Reader.LastHandOff().Done);
        EXPECT_FALSE(Reader.LastHandOff().Supported);
        if (Case.HeaderOnlyRefuses)
        {
            reader Decoder(nullptr, {.HeaderOnly = true, .Rates = true});
            // The fixture's own in-data is used here. Its chunk headers still carry the original
            // sizes, for example 511, although the frame bytes are gone.
            Decoder.Parse(WithoutPayloads(File));
            EXPECT_FALSE(Decoder.IsSupported()) << Case.Name;
        }
    }
}

// Writers that leave out the pad byte after an odd chunk: the next header
// starts on the odd offset, in the source and in the in-data.
TEST(Avi, OddChunksWithoutPadBytes)
{
    avi_layout Layout = Typical();
    // The first odd chunk, 1921 bytes, moves the following headers to odd offsets, and the next
    // one, 7 bytes, moves them back to even ones. The reader therefore has to settle for each odd
    // chunk whether a pad byte follows.
    Layout.PadOdd = false;
    auto File = Avi(Layout);
    RoundTrip(File.Bytes, &File.Payloads, "no pad");
}

TEST(Avi, Findings)
{
    struct test_case
    {
        const char* Name;
        // Applied to a fresh Typical() layout, which is supported, so a refusal comes from the
        // change made here. A std::function is needed because some of the lambdas capture Audio8.
        std::function<void(avi_layout&)> Change;
        const char* Message;
    };
    // Extensible format with a chosen speaker mask; the bit depth is left at the default of fmt.
    auto Audio8 = [](uint16_t Channels, uint32_t Mask) {
        fmt F;
        F.Channels = Channels;
        F.Extensible = true;
        F.Mask = Mask;
        return AudioStream(F);
    };
    const test_case Cases[] = {
        {"width 1280", [](avi_layout& S) { S.Streams[0].Strf = VideoStrf(1280, 4); }, "video width"},
        // A picture of no pixels, with frames of its size (none).
        {"width 0",
         [](avi_layout& S) {
             S.Streams[0].Strf = VideoStrf(0, 4);
             // The frames must shrink to 0 bytes along with the picture. Chunks of 512 bytes would
             // bring in the frame-size rule beside the width rule.
             S.Movi = {{"00dc", 0, {}}, {"01wb", 7, {}}};
         },
         "video width"},
        {"height 0",
         [](avi_layout& S) {
             S.Streams[0].Strf = VideoStrf(48, 0);
             S.Movi = {{"00dc", 0, {}}, {"01wb", 7, {}}};
         },
         "video height"},
        {"bit count 10", [](avi_layout& S) { S.Streams[0].Strf = VideoStrf(48, 4, 10); }, "video BitCount"},
        {"bit count 24", [](avi_layout& S) { S.Streams[0].Strf = VideoStrf(48, 4, 24); }, nullptr},
        {"size 20 bits", [](avi_layout& S) { S.Streams[0].Strf = VideoStrf(48, 4, 20, "v210", 48 * 4 * 20 / 8); }, nullptr},
        {"size wrong", [](avi_layout& S) { S.Streams[0].Strf = VideoStrf(48, 4, 20, "v210", 100); }, "video SizeOfImage"},
        {"compression",
         [](avi_layout& S) {
             S.Streams[0].Strf = VideoStrf(48, 4, 20, "UYVY");
             // Format and handler change together here. The next case changes the handler alone
             // and expects the mismatch message instead.
             S.Streams[0].Handler = 0x55595659;
         },
         "video compression"},
        {"handler", [](avi_layout& S) { S.Streams[0].Handler = 0x55595659; }, "video strf fccHandler not same"},
        {"strf size", [](avi_layout& S) { S.Streams[0].Strf.push_back(0), S.Streams[0].Strf.push_back(0); }, "video strf size"},
        {"strh 64", [](avi_layout& S) { S.Streams[0].StrhSize = 64; }, "fmt extension"},
        {"audio first", [](avi_layout& S) { std::swap(S.Streams[0], S.Streams[1]); }, "video not first"},
        {"two videos", [](avi_layout& S) { S.Streams[1] = S.Streams[0]; }, "audio not second"},
        {"three streams", [](avi_layout& S) { S.Streams.push_back(S.Streams[1]); }, "track count"},
        {"no stream", [](avi_layout& S) { S.Streams.clear(); }, "track count"},
        {"text stream",
         [](avi_layout& S) {
             S.Streams[1].Type = "txts";
         },
         "fmt extension"},
        {"8ch mask 0xFF", [&](avi_layout& S) { S.Streams[1] = Audio8(8, 0xFF); }, "fmt ChannelMask"},
        {"8ch mask 0x63F",
         [&](avi_layout& S) {
             // Typical's audio chunks of 1921, 7 and 3 bytes are not whole blocks for eight
             // channels, so this supported case also needs its own movi content.
             S.Streams[1] = Audio8(8, 0x63F);
             S.Movi = {{"00dc", 512, {}}, {"01wb", 1920, {}}}; // whole 8-byte blocks
         },
         nullptr},
        {"3ch", [&](avi_layout& S) { S.Streams[1] = Audio8(3, 0x7); }, "audio flavor"},
        {"handler 01000000", [](avi_layout& S) { S.Streams[1].Handler = 0x01000000; }, nullptr},
        {"handler 02000000", [](avi_layout& S) { S.Streams[1].Handler = 0x02000000; }, "fmt FormatTag not same as track"},
        {"handler 01000001", [](avi_layout& S) { S.Streams[1].Handler = 0x01000001; }, nullptr},
        {"audio 22050",
         [](avi_layout& S) {
             // Differs from the supported Mono8 in the rate alone, which ties the audio flavour
             // message to it.
             fmt F = Mono8();
             F.Rate = 22050;
             S.Streams[1] = AudioStream(F);
         },
         "audio flavor"},
    };
    for (const test_case& Case : Cases)
    {
        avi_layout Layout = Typical();
        Case.Change(Layout);
        auto File = Avi(Layout);
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File.Bytes);
        if (!Case.Message)
        {
            // Cases without a message guard against rules that are too strict, such as a 24-bit
            // count in a v210 header.
            EXPECT_TRUE(Reader.IsSupported()) << Case.Name << Registry.ReportText();
            continue;
        }
        EXPECT_FALSE(Reader.IsSupported()) << Case.Name;
        EXPECT_TRUE(Reports(Registry, std::string("Error: unsupported AVI ") + Case.Message))
            << Case.Name << Registry.ReportText();
        // Refused content is still handed on, marked unsupported; compare
        // WalkFailuresHandNothingOn, where Done stays false.
        EXPECT_TRUE(Reader.LastHandOff().Done);
        EXPECT_FALSE(Reader.LastHandOff().Supported);
    }
}

TEST(Avi, WalkFailuresHandNothingOn)
{
    {
        auto File = Avi(Typical());
        // The chunk sizes still describe the full file, so the walk meets a chunk that reaches
        // past the end.
        File.Bytes.resize(File.Bytes.size() - 100);
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File.Bytes);
        EXPECT_TRUE(Reports(Registry, "Error: undecodable AVI truncated chunk"));
        EXPECT_FALSE(Reader.LastHandOff().Done);
    }
    {
        avi_layout Layout;
        Layout.Streams = {VideoStream(48, 4)};
        auto File = Avi(Layout);
        // The movi list's size below 4.
        auto At = std::search(File.Bytes.begin(), File.Bytes.end(), "movi", "movi" + 4) - File.Bytes.begin();
        // A list is stored as "LIST", a 4-byte size and its type, so the little-endian size begins
        // 4 bytes before "movi". An empty list has size 4, for its type; 3 cannot hold even that.
        File.Bytes[At - 4] = 3;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File.Bytes);
        EXPECT_TRUE(Reports(Registry, "RIFF chunk size"));
        EXPECT_FALSE(Reader.LastHandOff().Done);
    }
    // A file without a movi list has nothing to encode.
    {
        // With neither stream headers nor movi, the structure is sound and the complaint is about
        // the number of tracks.
        byte_writer W;
        W.OpenChunk("RIFF");
        W.Text("AVI ");
        W.OpenChunk("JUNK");
        W.CloseChunk();
        W.CloseChunk();
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(W.Data());
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_TRUE(Reports(Registry, "track count"));
    }
}

// A stored in-data cut short, or whose lists claim less than their
// payloads: the header-only walk stays inside the buffer and ends.
TEST(Avi, HeaderOnlyOnDamagedInData)
{
    auto File = Avi(Typical());
    reader Encoder;
    Encoder.Parse(File.Bytes);
    ASSERT_TRUE(Encoder.IsSupported());
    auto InData = Bytes(Encoder.LastHandOff().In);
    // The cuts lose the last byte, half of the data, or all but one byte beyond the 12-byte RIFF
    // header.
    for (size_t Cut : {InData.size() - 1, InData.size() / 2, (size_t)13})
    {
        std::vector<uint8_t> Short(InData.begin(), InData.begin() + Cut);
        reader Decoder(nullptr, {.HeaderOnly = true, .Rates = true});
        Decoder.Parse(Short);
        // Offset may equal the size, since a payload's place can lie at the very end of the
        // in-data. Beyond it, a restore would read outside the buffer.
        for (const auto& Position : Decoder.Positions)
            EXPECT_LE(Position.Offset, Short.size());
    }
    auto At = std::search(InData.begin(), InData.end(), "movi", "movi" + 4) - InData.begin();
    // Sets the list size to 8: 4 bytes for "movi" and 4 more, less than a single 8-byte chunk
    // header. The top byte needs no change, as it is already 0 for a list this small.
    InData[At - 4] = 8;
    InData[At - 3] = InData[At - 2] = 0;
    reader Decoder(nullptr, {.HeaderOnly = true, .Rates = true});
    Decoder.Parse(InData);
    // What is found after the damage is left open; the walk has to end and must not invent
    // payloads.
    EXPECT_LE(Decoder.Positions.size(), File.Payloads.size());
}

// Real files from FFmpeg: v210 video with PCM audio, among them 8-bit mono
// audio with odd chunks followed by pad bytes.
TEST(Avi, RealFiles)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    test_support::temp_dir Dir;
    struct test_case
    {
        std::string Audio;
        int AudioDepth;
    };
    // The order fixes the file names: the third row becomes a2.avi, which is opened again by name
    // below. At 44100 Hz, 0.12 seconds are 5292 samples; trimming to 5291 one-byte samples makes
    // the total odd, so at least one audio chunk must be odd.
    const test_case Cases[] = {
        {"-c:a pcm_s16le -ac 2 -ar 48000", 16},
        {"-c:a pcm_s24le -ac 2 -ar 48000", 24},
        {"-c:a pcm_u8 -ac 1 -ar 44100 -af atrim=end_sample=5291", 8},
        {"-an", 0},
    };
    std::string Commands;
    for (size_t i = 0; i < sizeof(Cases) / sizeof(*Cases); i++)
        Commands += "ffmpeg -v error -y -f lavfi -i testsrc=s=96x8:r=25:d=0.12 -f lavfi -i sine=f=440:d=0.12 "
                    "-c:v v210 " +
                    Cases[i].Audio + " '" + Dir.File("a" + std::to_string(i) + ".avi") + "' & ";
    // The conversions run in the background, and wait keeps the shell until their files are
    // finished.
    ASSERT_EQ(test_support::Run(Commands + "wait"), 0);
    for (size_t i = 0; i < sizeof(Cases) / sizeof(*Cases); i++)
    {
        std::string Text = test_support::ReadFile(Dir.File("a" + std::to_string(i) + ".avi"));
        std::vector<uint8_t> File(Text.begin(), Text.end());
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File);
        ASSERT_TRUE(Reader.IsSupported()) << Cases[i].Audio << Registry.ReportText();
        // 0.12 seconds at 25 frames a second give 3 frames.
        EXPECT_EQ(Reader.GetFrameCount(), 3u);
        EXPECT_EQ(Reader.GetFrameRate(), 25.0);
        EXPECT_EQ(Reader.Width, 96u);
        EXPECT_EQ(Reader.BitDepth(), Cases[i].AudioDepth);
        EXPECT_EQ(Reader.TrackCount(), Cases[i].AudioDepth ? 2u : 1u);
        // No fixture knows the payloads of these files, so null is passed and the byte-for-byte
        // restore carries the proof.
        RoundTrip(File, nullptr, Cases[i].Audio);
    }
    // The odd case really has an odd audio chunk followed by its pad byte.
    std::string Text = test_support::ReadFile(Dir.File("a2.avi"));
    std::vector<uint8_t> File(Text.begin(), Text.end());
    reader Reader(nullptr);
    Reader.Parse(File);
    // The positions come from walking the in-data, so it is parsed a second time in header-only
    // mode, as in RoundTrip.
    reader Decoder(nullptr, {.HeaderOnly = true, .Rates = true});
    auto InData = Bytes(Reader.LastHandOff().In);
    Decoder.Parse(InData);
    bool Odd = false;
    for (const auto& Position : Decoder.Positions)
        if (Position.Type == 1 && (Position.Size & 1))
        {
            Odd = true;
            // SourceOffset + Size is the first byte behind the payload in the source, where the
            // pad byte must be 0.
            EXPECT_EQ(File[Position.SourceOffset + Position.Size], 0);
        }
    // Without this check the test would also pass if ffmpeg had split the audio into even chunks
    // and the pad byte were left untested.
    EXPECT_TRUE(Odd);
}
