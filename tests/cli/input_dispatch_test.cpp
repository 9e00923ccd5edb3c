// The Matroska input driver: what it says about Matroska files, where it
// restores them, and the check again with one Vulkan decoder fewer.
#include "cli/analysis_fixture.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "formats/dpx.h"
#include "formats/hashes.h"
#include "matroska/encode_fixture.h"
#include "matroska/frame_writer.h"
#include "matroska/wrapper_create.h"
#include "support/software_vulkan.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using test_support::temp_dir;
using namespace test_cli;

// A Matroska file written by ffmpeg alone: no reversibility data.
std::string PlainMatroska(const temp_dir& dir)
{
    std::string path = dir.File("plain.mkv");
    int status = test_support::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=1 -frames:v 2 -c:v ffv1 '" + path + "'");
    EXPECT_EQ(status, 0) << "ffmpeg (tools/deps.txt) is needed";
    return path;
}

TEST(MatroskaInput, PlainFFmpegFile)
{
    temp_dir dir;
    std::string mkv = PlainMatroska(dir);

    // --info: nothing created it, no error.
    auto info = NewRun({mkv}, dir.File("doc.rev"));
    info->SetInfo(true);
    info->log_text = std::make_unique<std::string>();
    output o = AnalyseCaptured(*info);
    EXPECT_EQ(o.result, 0) << o.err << info->errors.ReportText();
    EXPECT_EQ(o.out.find("created by"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("Error"), std::string::npos) << o.err;
    EXPECT_TRUE(info->streams.empty());
    EXPECT_TRUE(info->attachments.empty());

    // Decoding: no reversibility data is an error.
    auto decode = NewRun({mkv}, dir.File("doc.rev"));
    decode->quiet = false;
    decode->log_text = std::make_unique<std::string>();
    o = AnalyseCaptured(*decode);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("\nError: No reversibility data found."), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Files are in"), std::string::npos) << o.out;
    EXPECT_NE(decode->log_text->find("\nInfo: No reversibility data found.\nError: No reversibility data found."),
              std::string::npos)
        << *decode->log_text;
    EXPECT_TRUE(decode->attachments.empty());
}

// A Matroska file with reversibility data: a 3-file DPX sequence under
// dir/src/film, encoded the way the run does.
test_matroska::encoding EncodedSequence(const temp_dir& dir)
{
    dpx_fixture::spec spec;
    spec.SetRow(dpx::Raw_RGB_8);
    spec.Width = 16;
    spec.Height = 4;
    WriteDpxSequence(dir, "src/film", "a", 1, 3, spec);
    test_matroska::encoding e;
    e.root = dir.File("src");
    e.sources.emplace_back("dpx", std::vector<std::string>{"film/a0001.dpx", "film/a0002.dpx", "film/a0003.dpx"}, "film/a%04d.dpx", 1);
    e.mkv = dir.File("film.mkv");
    std::string failure = test_matroska::Encode(e);
    EXPECT_EQ(failure, "") << "ffmpeg (tools/deps.txt) is needed";
    return e;
}

std::unique_ptr<core> DecodeRun(const std::string& mkv)
{
    auto run = NewRun({mkv}, std::string());
    run->actions[Action_Encode] = false;
    run->quiet = false;
    return run;
}

TEST(MatroskaInput, DecodedBesideTheInputOrIntoTheOutputFolder)
{
    temp_dir dir;
    test_matroska::encoding e = EncodedSequence(dir);
    const std::vector<uint8_t> source = ReadBytes(dir.File("src/film/a0002.dpx"));
    ASSERT_FALSE(source.empty());

    // No -o: beside the input, in its name followed by ".INKwashed".
    auto beside = DecodeRun(e.mkv);
    output o = AnalyseCaptured(*beside);
    EXPECT_EQ(o.result, 0) << o.err << beside->errors.ReportText();
    EXPECT_NE(o.out.find("\nInfo: Files are in " + e.mkv + ".INKwashed/."), std::string::npos) << o.out;
    EXPECT_EQ(ReadBytes(e.mkv + ".INKwashed/film/a0002.dpx"), source);
    EXPECT_TRUE(beside->streams.empty());
    EXPECT_TRUE(beside->attachments.empty());

    // -o without a closing separator gets one.
    auto into = DecodeRun(e.mkv);
    into->output_name = dir.File("out");
    into->output_name_given = true;
    o = AnalyseCaptured(*into);
    EXPECT_EQ(o.result, 0) << o.err << into->errors.ReportText();
    EXPECT_NE(o.out.find("\nInfo: Files are in " + dir.File("out") + "/."), std::string::npos) << o.out;
    EXPECT_EQ(ReadBytes(dir.File("out/film/a0002.dpx")), source);

    // A closing '\\' is a separator already.
    auto windows = DecodeRun(e.mkv);
    windows->output_name = dir.File("out2\\");
    windows->output_name_given = true;
    o = AnalyseCaptured(*windows);
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_NE(o.out.find("\nInfo: Files are in " + dir.File("out2\\") + "."), std::string::npos) << o.out;
    EXPECT_EQ(ReadBytes(dir.File("out2\\film/a0002.dpx")), source);

    // --info names the writer of the reversibility data.
    auto info = DecodeRun(e.mkv);
    info->actions[Action_Decode] = false;
    info->SetInfo(true);
    o = AnalyseCaptured(*info);
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_NE(o.out.find("\nInfo: Reversibility data created by "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Files are in"), std::string::npos) << o.out;
}

// What a restore stopped with Ctrl+C says: the files done, then those not
// done, ten names at most.
TEST(MatroskaInput, StopText)
{
    restore_tally none;
    EXPECT_EQ(StopText(none, true, "out/"), "\nInfo: 0 files restored in out/.\n");

    restore_tally some;
    some.Done();
    some.NotDone("film/a0002.dpx");
    EXPECT_EQ(StopText(some, true, "out/"), "\nInfo: 1 file restored in out/, 1 file not restored:\n      film/a0002.dpx\n");
    EXPECT_EQ(StopText(some, false, "out/"), "\nInfo: 1 file checked, 1 file not checked:\n      film/a0002.dpx\n");

    restore_tally many;
    for (int i = 0; i < 3; ++i)
        many.Done();
    many.NotDone("film/a0004.dpx");
    std::vector<std::string> names;
    for (int i = 5; i < 20; ++i)
        names.push_back("film/a00" + std::to_string(i) + ".dpx");
    many.NotBegun(40, names);
    std::string expected = "\nInfo: 3 files restored in out/, 41 files not restored:\n      film/a0004.dpx";
    for (int i = 5; i < 14; ++i)
        expected += "\n      film/a00" + std::to_string(i) + ".dpx";
    EXPECT_EQ(StopText(many, true, "out/"), expected + "\n      ...\n");
}

// Ctrl+C before the first block: nothing restored, the input fails.
TEST(MatroskaInput, StoppedBeforeTheFirstBlock)
{
    temp_dir dir;
    test_matroska::encoding e = EncodedSequence(dir);
    auto run = DecodeRun(e.mkv);
    run->output_name = dir.File("out");
    run->output_name_given = true;
    run->stop_requested = true;
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("\nInfo: 0 files restored in " + dir.File("out") + "/"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Files are in"), std::string::npos) << o.out;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST(MatroskaInput, DecoderRetryRule)
{
    struct row
    {
        bool is_vulkan;
        uint64_t frame_number;
        double progress;
        bool retried;
    };
    // Frame 10 of 1000 is early; frame 500 after half the file is not; a
    // failure on the processor is never tried again.
    const row rows[] = {
        {true, 10, 0.01, true},    {true, 255, 0.5, true},   {true, 256, 0.5, false}, {true, 500, 0.5, false},
        {true, 500, 0.003, true},  {true, 256, 1.0 / 256, false}, {false, 0, 0, false},
    };
    for (const row& r : rows)
    {
        ffmpeg_decode_failure failure;
        failure.is_vulkan = r.is_vulkan;
        failure.frame_number = r.frame_number;
        EXPECT_EQ(DecoderRetry_Wanted(failure, r.progress), r.retried) << r.frame_number << " at " << r.progress;
    }
}

// The check after encoding of a file whose check was stopped by a recorded
// Vulkan failure (as the hybrid decoder records it).
struct checked
{
    output o;
    std::string log;
};
checked CheckWithFailure(const test_matroska::encoding& e, const ffmpeg_decode_failure* failure, bool decode)
{
    auto run = DecodeRun(e.mkv);
    run->actions[Action_Decode] = decode;
    run->actions[Action_Check] = run->actions[Action_DecoderAuto] = true;
    run->output_name = e.root;
    run->output_name_given = true;
    run->log_text = std::make_unique<std::string>();
    DecodeFailure_Reset();
    if (failure)
        DecodeFailure_First_Set(*failure);
    checked c;
    parse_info info(*run);
    EXPECT_FALSE(OpenOrReport(info.file_map, e.mkv, 0, &run->errors, false, 0, nullptr));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    c.o.result = run->ParseFile_Compressed(info, &e.mkv);
    c.o.out = testing::internal::GetCapturedStdout();
    c.o.err = testing::internal::GetCapturedStderr();
    c.log = *run->log_text;
    DecodeFailure_Reset();
    return c;
}

TEST(MatroskaInput, CheckedAgainWithOneVulkanDecoderFewer)
{
    // The automatic decoder choice lists the Vulkan devices: Mesa's software
    // device only, whatever the machine has.
    ASSERT_TRUE(test_support::PinSoftwareVulkanDevice()) << "mesa-vulkan-drivers (tools/deps.txt) is needed";
    temp_dir dir;
    test_matroska::encoding e = EncodedSequence(dir);
    const std::map<uint64_t, uint64_t> counts = Vulkan_DecoderCounts;
    const std::string checked_fine = "\nInfo: Reversibility was checked, no issue detected.";

    ffmpeg_decode_failure failure;
    failure.is_vulkan = true;
    failure.device_index = 7;
    failure.device_name = "Test GPU";
    failure.decoders_on_device = 1;
    failure.frame_number = 10;

    // One decoder ran on the device: checked again with none there.
    checked c = CheckWithFailure(e, &failure, false);
    const std::string again_none = "\nInfo: the FFmpeg ffv1_vulkan decoder on Test GPU failed to decode the frame 11,\n"
                                   "      checking again with no vulkan decoder on this device.\n";
    EXPECT_EQ(c.o.result, 0) << c.o.err;
    EXPECT_NE(c.o.err.find(again_none), std::string::npos) << c.o.err;
    EXPECT_NE(c.log.find(again_none), std::string::npos) << c.log;
    EXPECT_NE(c.o.out.find(checked_fine), std::string::npos) << c.o.out;
    EXPECT_EQ(Vulkan_DecoderCount_Get(7), 0u);

    // Two decoders: one stays.
    failure.decoders_on_device = 2;
    c = CheckWithFailure(e, &failure, false);
    EXPECT_EQ(c.o.result, 0) << c.o.err;
    EXPECT_NE(c.o.err.find("failed to decode the frame 11,\n      checking again with 1 vulkan decoder on this device.\n"),
              std::string::npos)
        << c.o.err;
    EXPECT_EQ(Vulkan_DecoderCount_Get(7), 1u);

    // Not tried again: a failure on the processor, or a decode (not a
    // check): the reason is reported and the input fails without its
    // checked line.
    ffmpeg_decode_failure processor = failure;
    processor.is_vulkan = false;
    for (int k = 0; k < 2; ++k)
    {
        c = k ? CheckWithFailure(e, &failure, true) : CheckWithFailure(e, &processor, false);
        EXPECT_EQ(c.o.result, 1) << k;
        EXPECT_EQ(c.o.err.find("checking again"), std::string::npos) << c.o.err;
        EXPECT_NE(c.o.err.find("Error:"), std::string::npos) << c.o.err;
        EXPECT_EQ(c.o.out.find("was checked"), std::string::npos) << c.o.out;
        EXPECT_EQ(c.o.out.find("Files are in"), std::string::npos) << c.o.out;
    }

    // Without a failure the check passes at once.
    c = CheckWithFailure(e, nullptr, false);
    EXPECT_EQ(c.o.result, 0) << c.o.err;
    EXPECT_EQ(c.o.err.find("checking again"), std::string::npos) << c.o.err;
    EXPECT_NE(c.o.out.find(checked_fine), std::string::npos) << c.o.out;

    // A source file changed since the encoding: the check finds it.
    std::vector<uint8_t> changed = ReadBytes(dir.File("src/film/a0003.dpx"));
    changed.back() ^= 1;
    dir.Write("src/film/a0003.dpx", changed.data(), changed.size());
    c = CheckWithFailure(e, &failure, false);
    EXPECT_NE(c.o.err.find("checking again with 1 vulkan decoder"), std::string::npos) << c.o.err;
    EXPECT_NE(c.o.out.find("\nInfo: Reversibility was checked, issues detected, see below."), std::string::npos) << c.o.out;
    EXPECT_EQ(c.o.out.find(checked_fine), std::string::npos) << c.o.out;

    Vulkan_DecoderCounts = counts;
}

} // namespace
