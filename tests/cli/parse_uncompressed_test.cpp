// The raw-format attempts of the input dispatch: the stream records, their
// durations and frame rates, hash lists, attachments and empty files, and
// the reader factory.
#include "cli/analysis_fixture.h"
#include "cli/reader_factory.h"
#include "formats/dpx.h"
#include "formats/hashes.h"
#include "formats/input_base_uncompressed.h"
#include "formats/riff_fixture.h"
#include "support/reversibility_test_reader.h"

#include <gtest/gtest.h>

namespace
{

using test_support::temp_dir;
using namespace test_cli;

// Writes small folders of DPX, WAV, text and checksum files, analyses each with a run object of
// its own and checks what that object holds afterwards. Options go onto the run before Analyse,
// which fills its streams, durations, attachments, empty files and hash lists. The attachment test
// also reads the reversibility data back, since an empty file has to show up there. The last test
// needs no input files: it calls the reader factory directly and compares the help text with what
// the single readers print.
dpx_fixture::spec Dpx16()
{
    dpx_fixture::spec spec;
    spec.SetRow(dpx::Raw_RGB_16_BE);
    spec.Width = 8;
    spec.Height = 2;
    return spec;
}

// 48 kHz, 16-bit stereo: 4 bytes a sample.
std::vector<uint8_t> Wav(uint32_t samples)
{
    riff_fixture::fmt format;
    // The size is in bytes: 24000 samples become 96000 bytes, which is half a second of sound.
    // This relies on the defaults of the fixture's format.
    return riff_fixture::Wav(format, samples * 4);
}

// Shares its name with the function it wraps, so the inner call has to stay qualified. A parse
// failure is recorded as a test failure, and the caller still gets a document, filled as far as
// the parser came.
test_reversibility::document ReadDocument(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadBytes(path);
    test_reversibility::document doc;
    std::string error;
    EXPECT_TRUE(test_reversibility::ReadDocument(bytes.data(), bytes.size(), doc, error)) << error;
    return doc;
}

TEST(RawAttempts, StreamsAndTheirDurations)
{
    temp_dir dir;
    // 48 frames last 2 seconds at 24 frames per second and 2.002 seconds at 24000/1001. The WAV
    // file in the same folder must become a second stream, not a part of the sequence.
    WriteDpxSequence(dir, "film", "scan", 1, 48, Dpx16());
    std::vector<uint8_t> wav = Wav(24000);
    dir.Write("film/take.wav", wav.data(), wav.size());

    struct
    {
        const char* rate;
        double video_seconds;
    } cases[] = {
        {"24", 2.0},
        // A fraction is a fraction of frames per second.
        {"24000/1001", 48 * 1001 / 24000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
        run->ffmpeg_input_options["framerate"] = c.rate;
        ASSERT_EQ(Analyse(*run), 0) << run->errors.ReportText();
        // An ASSERT, because the lines below index both streams.
        ASSERT_EQ(run->streams.size(), 2u);

        const stream& video = run->streams[0];
        EXPECT_EQ(video.first_file_name, dir.File("film/scan0001.dpx"));
        // The number is four digits wide in the file names, hence %04d, and the first and last
        // numbers keep their leading zeros as text.
        EXPECT_EQ(video.pattern, dir.File("film/scan%04d.dpx"));
        EXPECT_EQ(video.first_number, "0001");
        EXPECT_EQ(video.last_number, "0048");
        EXPECT_EQ(video.file_list_text, "");
        EXPECT_EQ(video.flavour_name, "DPX/Raw/RGB/16bit/U/BE");
        EXPECT_EQ(video.frame_count, 48u);
        // The rate stays the text that was given; only the duration is computed from it.
        EXPECT_EQ(video.frame_rate, c.rate);
        EXPECT_FALSE(video.slices.empty());
        EXPECT_DOUBLE_EQ(video.duration, c.video_seconds);

        const stream& audio = run->streams[1];
        EXPECT_EQ(audio.first_file_name, dir.File("film/take.wav"));
        // A single file has no pattern, slices or frame count; its duration comes from the sound
        // data and not from the frame rate, so it is 0.5 in both cases.
        EXPECT_EQ(audio.pattern, "");
        EXPECT_EQ(audio.slices, "");
        EXPECT_EQ(audio.frame_count, 0u);
        EXPECT_DOUBLE_EQ(audio.duration, 0.5);

        ASSERT_EQ(run->durations.size(), 2u);
        EXPECT_DOUBLE_EQ(run->durations[0], c.video_seconds);
        EXPECT_DOUBLE_EQ(run->durations[1], 0.5);
        // Entry i names the file behind duration i. These names start at the input folder, while
        // the stream records hold full paths.
        EXPECT_EQ(run->duration_names, (std::vector<std::string>{"film/scan0001.dpx", "film/take.wav"}));
    }

    // Without coherency checks no duration is kept.
    auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
    run->SetCoherency(false);
    ASSERT_EQ(Analyse(*run), 0);
    EXPECT_TRUE(run->durations.empty());
}

TEST(RawAttempts, ShortAudioGetsAFrameSize)
{
    temp_dir dir;
    // Ten samples, 40 bytes of sound. The frame size set for it is 16, so it is not simply the
    // sample count.
    std::vector<uint8_t> wav = Wav(10);
    dir.Write("sound/a.wav", wav.data(), wav.size());
    auto run = NewRun({dir.File("sound")}, dir.File("doc.rev"));
    ASSERT_EQ(Analyse(*run), 0) << run->errors.ReportText();
    EXPECT_EQ(run->ffmpeg_output_options["frame_size"], "16");

    auto chosen = NewRun({dir.File("sound")}, dir.File("doc.rev"));
    // A frame size chosen beforehand wins: the same short file must leave 64 in place.
    chosen->ffmpeg_output_options["frame_size"] = "64";
    ASSERT_EQ(Analyse(*chosen), 0);
    EXPECT_EQ(chosen->ffmpeg_output_options["frame_size"], "64");
}

TEST(RawAttempts, AttachmentsEmptyFilesAndTheSizeLimit)
{
    for (int version : {1, 2})
    {
        SCOPED_TRACE(version);
        // Each version gets a fresh folder, so the second round cannot read the document of the
        // first.
        temp_dir dir;
        WriteDpxSequence(dir, "film", "scan", 1, 2, Dpx16());
        dir.Write("film/notes.txt", "some notes\n");
        dir.Write("film/empty.txt", "");
        auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
        run->actions[Action_Version2] = version == 2;
        run->SetCheck(true);
        ASSERT_EQ(Analyse(*run), 0) << run->errors.ReportText();
        // Only notes.txt: the DPX files form a stream and the empty file has a list of its own.
        ASSERT_EQ(run->attachments.size(), 1u);
        EXPECT_EQ(run->attachments[0].path, dir.File("film/notes.txt"));
        EXPECT_EQ(run->attachments[0].relative_name, "film/notes.txt");
        // ffmpeg cannot attach an empty file: the reversibility data carries
        // its name and size.
        ASSERT_EQ(run->empty_files.size(), 1u);
        EXPECT_EQ(run->empty_files[0].relative_name, "film/empty.txt");

        test_reversibility::document doc = ReadDocument(dir.File("doc.rev"));
        // The checks in the loop run only on a match. Without this flag, a document that lacks the
        // empty file would pass unnoticed.
        bool found = false;
        for (const test_reversibility::track& t : doc.tracks)
            for (const test_reversibility::file& f : t.files)
                if (f.name == "film/empty.txt")
                {
                    found = true;
                    EXPECT_TRUE(t.attached);
                    // The size is optional, so it must be known to be present before it is
                    // dereferenced.
                    ASSERT_TRUE(f.size.has_value());
                    EXPECT_EQ(*f.size, 0u);
                }
        EXPECT_TRUE(found);
    }

    temp_dir dir;
    // Eleven bytes against a maximum of ten, one byte over the limit.
    dir.Write("film/big.bin", std::string(11, 'x'));
    auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
    run->attachment_max_size = 10;
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 1);
    // Standard output is compared as a whole, so additional text there fails the test as well.
    EXPECT_EQ(o.out, "Error: " + dir.File("film/big.bin") +
                         " is not small, expected to be an attachment?\n"
                         "Use --attachment-max-size for bigger attachments (current maximum is 10 bytes),\n"
                         "or contact " INKWASHED_SUPPORT_CONTACT " if you want support of such file.\n");
}

TEST(RawAttempts, HashListsWithConformanceChecksOrHashes)
{
    temp_dir dir;
    WriteDpxSequence(dir, "film", "scan", 1, 2, Dpx16());
    // The digests are made up and do not match the two files. Analyse still returns 0 below: this
    // test is about which lists are read and how many entries they give.
    dir.Write("film/sums.md5", "0123456789abcdef0123456789abcdef  scan0001.dpx\n"
                               "00112233445566778899aabbccddeeff  scan0002.dpx\n");
    dir.Write("film/readme.txt", "not a list\n");
    auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
    run->SetQuorl(true);
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 0) << o.err;
    // One list, sums.md5, with two entries; readme.txt does not count as a list.
    EXPECT_EQ(run->hashes->HashFiles_Count(), 1u);
    EXPECT_EQ(run->hashes->FromHashFile_Count(), 2u);
    // Both small files also travel as attachments.
    ASSERT_EQ(run->attachments.size(), 2u);

    // With --hash the lists are read too, so that the sources' MD5s are
    // compared with them.
    auto hashed = NewRun({dir.File("film")}, dir.File("doc.rev"));
    hashed->SetHash(true);
    ASSERT_EQ(Analyse(*hashed), 0);
    EXPECT_EQ(hashed->hashes->HashFiles_Count(), 1u);
    EXPECT_EQ(hashed->hashes->FromHashFile_Count(), 2u);
    EXPECT_EQ(hashed->attachments.size(), 2u);

    // Without either a list is an attachment like any other.
    auto plain = NewRun({dir.File("film")}, dir.File("doc.rev"));
    ASSERT_EQ(Analyse(*plain), 0);
    // The list is not read, yet the number of attachments stays at two: reading a list and
    // attaching it do not depend on each other.
    EXPECT_EQ(plain->hashes->HashFiles_Count(), 0u);
    EXPECT_EQ(plain->attachments.size(), 2u);
}

TEST(ReaderFactory, KindsAndTemplates)
{
    // The position in this array is the kind number given to the factory. A new kind needs an
    // entry here at the same position, or the loop reads past the end.
    const int32_t kinds[] = {error_kind::dpx, error_kind::tiff, error_kind::exr, error_kind::wav,
                             error_kind::aiff, error_kind::avi, error_kind::psd};
    for (int32_t kind = 0; kind < RawFormat_KindCount; ++kind)
    {
        auto reader = CreateParser(kind, nullptr, nullptr);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->ParserKind, kinds[kind]);
        EXPECT_FALSE(reader->IsDetected());
        // A reader made from a template counts as detected from the start, even though the
        // template itself is not.
        auto copy = CreateParser(kind, nullptr, reader.get());
        EXPECT_TRUE(copy->IsDetected());
    }
    // Valid kinds run from 0 to 6, so these are the values just outside either end; the factory
    // returns a null pointer for them.
    EXPECT_FALSE(CreateParser(7, nullptr, nullptr));
    EXPECT_FALSE(CreateParser(-1, nullptr, nullptr));

    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintHelpEdit(), 0);
    std::string all = testing::internal::GetCapturedStdout();
    std::string expected;
    // The expected text is each reader's own help, joined in kind order, so PrintHelpEdit must
    // keep that order and add nothing. Every capture is ended before the next begins, as
    // GoogleTest allows one at a time for a stream.
    for (int32_t kind = 0; kind < RawFormat_KindCount; ++kind)
    {
        testing::internal::CaptureStdout();
        CreateParser(kind, nullptr, nullptr)->HelpEdit();
        expected += testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(all, expected);
    // Keeps the comparison above from passing with two empty texts.
    EXPECT_NE(all.find("Creator"), std::string::npos);
}

} // namespace
