// The decisions taken on the first file of an input: padding bits, the
// preview-release check, the flip of bottom-up DPX, edits, audio above 24
// bits, the ffv1_vulkan width rule, image files given alone.
#include "cli/analysis_fixture.h"
#include "cli/ffmpeg_command.h"
#include "cli/packed_output.h"
#include "cli/fake_ffmpeg.h"
#include "cli/first_file.h"
#include "formats/dpx.h"
#include "formats/exr_fixture.h"
#include "formats/riff_fixture.h"
#include "support/reversibility_test_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using test_support::temp_dir;
using namespace test_cli;

// The refusal and info texts stop in mid-sentence, so only the start of those messages is matched;
// the other two run to the blank line that ends the message. All three padding texts contain
// "padding bits", the phrase PaddingBitsDecision searches for when none may appear.
const char PaddingRefusal[] = "Error: data may contain non-zero padding bits but padding would never\n"
                              "       be tested with the current options, there is a risk of non-\n";
const char PaddingInfo[] = "Info: data can contain non-zero padding bits, padding bits will be\n"
                           "      checked only during reversibility check so after encoding,\n";
const char PaddingForced[] = "Info: non-zero padding bits found in first file,\n"
                             "      forcing the check of padding bits for all files.\n\n";
const char Preview[] = "Info: this is a preview release,\n"
                       "      --check is set in order to verify the reversibility.\n\n";

// Counts matches that do not overlap, resuming after the end of each one. The part must not be
// empty: the search would then resume at the same position and never end. An exact count tells a
// message printed once from one repeated per file or stream.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

dpx_fixture::spec Dpx(int row, uint32_t width, uint32_t height = 2)
{
    dpx_fixture::spec spec;
    spec.SetRow(row);
    spec.Width = width;
    spec.Height = height;
    return spec;
}

// Builds a fresh run per call, so actions and output options changed by one analysis do not reach
// the next. The input is relative to dir. quiet is switched off because the tests look for
// messages in the captured output.
std::unique_ptr<core> LoudRun(const temp_dir& dir, const std::string& input = "film")
{
    auto run = NewRun({dir.File(input)}, dir.File("doc.rev"));
    run->quiet = false;
    return run;
}

TEST(FirstFile, PaddingBitsDecision)
{
    // Width decides whether 8-bit RGB has padding: 5 pixels take 15 bytes, one short of four
    // 32-bit words, while 4 pixels take 12 bytes, exactly three words. 16-bit RGB at width 2 also
    // fills 12 bytes. 10-bit filled RGB puts three samples in a 32-bit word and leaves 2 bits over
    // at whatever width. The options member is a plain function pointer, so its lambdas cannot
    // capture anything.
    struct
    {
        const char* what;
        int row;
        uint32_t width;
        void (*options)(core&);
        int result;
        const char* expected; // null: no padding text
    } cases[] = {
        {"10-bit, no option", dpx::Raw_RGB_10_FilledA_BE, 8, [](core&) {}, 1, PaddingRefusal},
        {"10-bit, --check", dpx::Raw_RGB_10_FilledA_BE, 8, [](core& r) { r.SetCheck(true); }, 0, PaddingInfo},
        {"10-bit, --no-check-padding", dpx::Raw_RGB_10_FilledA_BE, 8, [](core& r) { r.SetCheckPadding(false); }, 0, nullptr},
        {"10-bit, --check-padding", dpx::Raw_RGB_10_FilledA_BE, 8, [](core& r) { r.SetCheckPadding(true); }, 0, nullptr},
        // 8-bit RGB lines of 5 pixels end inside a 32-bit word.
        {"8-bit, width 5", dpx::Raw_RGB_8, 5, [](core&) {}, 1, PaddingRefusal},
        {"8-bit, width 4", dpx::Raw_RGB_8, 4, [](core&) {}, 0, nullptr},
        {"16-bit", dpx::Raw_RGB_16_BE, 2, [](core&) {}, 0, nullptr},
        // Only an encoding is at risk: a conformance check goes on.
        {"10-bit, --quorl", dpx::Raw_RGB_10_FilledA_BE, 8, [](core& r) { r.SetQuorl(true); r.SetEncode(false); }, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        WriteDpxSequence(dir, "film", "scan", 1, 3, Dpx(c.row, c.width));
        auto run = LoudRun(dir);
        c.options(*run);
        output o = AnalyseCaptured(*run);
        EXPECT_EQ(o.result, c.result) << o.err << run->errors.ReportText();
        // The sequence has three files, so a count of 1 also shows that the message comes once per
        // sequence, not once per file.
        if (c.expected)
            EXPECT_EQ(Count(o.err, c.expected), 1u) << o.err;
        else
        {
            EXPECT_EQ(o.err.find("padding bits"), std::string::npos) << o.err;
        }
    }
}

// No option is given, and for this same layout PaddingBitsDecision expects a refusal. Padding bits
// actually found in the first file change the outcome: the analysis succeeds and the check is
// extended to the whole sequence.
TEST(FirstFile, PaddingBitsInTheFirstFileCheckEveryFile)
{
    temp_dir dir;
    dpx_fixture::spec spec = Dpx(dpx::Raw_RGB_10_FilledA_BE, 8);
    // Padding bits in every file: the first one forces the check.
    spec.PaddingDensity = 30000;
    WriteDpxSequence(dir, "film", "scan", 1, 5, spec);
    // The outcome must not depend on the number of I/O threads, so one and four are held to the
    // same expectations.
    for (uint64_t threads : {1, 4})
    {
        auto run = LoudRun(dir);
        run->io_threads = threads;
        output o = AnalyseCaptured(*run);
        EXPECT_EQ(o.result, 0) << o.err << run->errors.ReportText();
        EXPECT_EQ(Count(o.err, PaddingForced), 1u) << o.err;
        EXPECT_EQ(o.err.find("Error"), std::string::npos);

        std::vector<uint8_t> bytes = ReadBytes(dir.File("doc.rev"));
        test_reversibility::document doc;
        std::string error;
        ASSERT_TRUE(test_reversibility::ReadDocument(bytes.data(), bytes.size(), doc, error)) << error;
        ASSERT_EQ(doc.tracks.size(), 1u);
        ASSERT_EQ(doc.tracks[0].files.size(), 5u);
        for (const auto& f : doc.tracks[0].files)
            EXPECT_FALSE(f.in.empty()) << f.name;
    }
}

// Two bottom-up sequences and one other share an input, which shows that the flip belongs to a
// stream while the message and the check belong to the run: two streams are flipped, yet Preview
// is printed once.
TEST(FirstFile, BottomUpDpxFlipsItsOwnStreamAndTurnsTheCheckOnOnce)
{
    temp_dir dir;
    dpx_fixture::spec up = Dpx(dpx::Raw_RGB_12_Packed_BE, 8);
    up.Orientation = 2;
    WriteDpxSequence(dir, "film", "a", 1, 3, up);
    WriteDpxSequence(dir, "film", "b", 1, 3, up);
    WriteDpxSequence(dir, "film", "c", 1, 3, Dpx(dpx::Raw_RGB_16_BE, 8));
    auto run = LoudRun(dir);
    run->ffmpeg_output_options["vf"] = "scale=4:2";
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 0) << o.err << run->errors.ReportText();
    EXPECT_EQ(Count(o.err, Preview), 1u) << o.err;
    // No option asked for the check, so both flags come from the analysis itself. Turning on the
    // check must not turn on the decode action as well.
    EXPECT_TRUE(run->actions[Action_Check]);
    EXPECT_TRUE(run->actions[Action_CheckChosen]);
    EXPECT_FALSE(run->actions[Action_Decode]);

    ASSERT_EQ(run->streams.size(), 3u);
    EXPECT_EQ(run->streams[0].video_filter, "vflip");
    EXPECT_EQ(run->streams[1].video_filter, "vflip");
    EXPECT_EQ(run->streams[2].video_filter, "");
    // The filter of all video (here the upload of ffv1_vulkan) is left as
    // it was; the command gives each video stream its own chain, its own
    // filter first, and no filter for all video.
    EXPECT_EQ(run->ffmpeg_output_options["vf"], "scale=4:2");
    // With one side empty the other is returned as it is, with no comma; the joined form
    // "vflip,scale=4:2" is checked in the command's arguments below.
    EXPECT_EQ(ComposeVideoFilter("vflip", ""), "vflip");
    EXPECT_EQ(ComposeVideoFilter("", "hwupload"), "hwupload");
    // The fake program takes the place of ffmpeg through bin_name, which has to be set before
    // RunFFmpeg; the arguments it received are read after the run.
    test_support::fake_ffmpeg fake(dir);
    run->bin_name = fake.BinName();
    testing::internal::CaptureStderr();
    packed_output packed;
    EXPECT_EQ(RunFFmpeg(*run, false, packed), 0);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> args = fake.Arguments();
    // Returns args.end() for a missing word, hence the ASSERT_NE before each dereference. An
    // option's value is the next argument, so + 1 reaches it.
    auto at = [&](const std::string& word) { return std::find(args.begin(), args.end(), word); };
    ASSERT_NE(at("-filter:v:0"), args.end());
    EXPECT_EQ(*(at("-filter:v:0") + 1), "vflip,scale=4:2");
    ASSERT_NE(at("-filter:v:1"), args.end());
    EXPECT_EQ(*(at("-filter:v:1") + 1), "vflip,scale=4:2");
    ASSERT_NE(at("-filter:v:2"), args.end());
    EXPECT_EQ(*(at("-filter:v:2") + 1), "scale=4:2");
    EXPECT_EQ(at("-vf"), args.end());
}

TEST(FirstFile, PreviewFormatsWithAChoiceAboutTheCheck)
{
    // Luma 10-bit filled B is a preview flavour; an explicit --no-check
    // keeps the check off and prints nothing.
    temp_dir dir;
    WriteDpxSequence(dir, "film", "y", 1, 2, Dpx(dpx::Raw_Y_10_FilledB_BE, 6));
    auto run = LoudRun(dir);
    run->SetCheck(false);
    // Turns the padding check off so that the refusal seen in PaddingBitsDecision cannot interfere
    // with the preview rule looked at here.
    run->SetCheckPadding(false);
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.err.find("preview"), std::string::npos);
    EXPECT_FALSE(run->actions[Action_Check]);

    auto again = LoudRun(dir);
    again->SetCheckPadding(false);
    o = AnalyseCaptured(*again);
    EXPECT_EQ(Count(o.err, Preview), 1u) << o.err;
    EXPECT_TRUE(again->actions[Action_Check]);
}

TEST(FirstFile, AudioAbove24Bits)
{
    riff_fixture::fmt format;
    format.Bits = 32;
    format.Channels = 2;
    std::vector<uint8_t> wav = riff_fixture::Wav(format, 800);

    temp_dir dir;
    dir.Write("sound/take.wav", wav.data(), wav.size());
    auto run = LoudRun(dir, "sound");
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 0) << o.err << run->errors.ReportText();
    EXPECT_EQ(Count(o.err, "Info: FLAC encoding is not supported with 32-bit audio input,\n"
                           "      using audio copy (no compression).\n\n"),
              1u)
        << o.err;
    EXPECT_EQ(run->ffmpeg_output_options["c:a"], "copy");
    ASSERT_EQ(run->streams.size(), 1u);
    EXPECT_EQ(run->streams[0].slices, "");

    // A new run is needed, since the first analysis has stored "copy" in its own options. A codec
    // chosen explicitly is not replaced, so the input accepted above now fails.
    auto flac = LoudRun(dir, "sound");
    flac->ffmpeg_output_options["c:a"] = "flac";
    o = AnalyseCaptured(*flac);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("Error: FLAC encoding is not supported with 32-bit audio input,\n       use -c:a copy.\n"),
              std::string::npos)
        << o.err;

    // 24 bits and below go to FLAC without a word.
    format.Bits = 24;
    wav = riff_fixture::Wav(format, 600);
    temp_dir dir24;
    dir24.Write("sound/take.wav", wav.data(), wav.size());
    auto run24 = LoudRun(dir24, "sound");
    o = AnalyseCaptured(*run24);
    EXPECT_EQ(o.result, 0) << o.err;
    // count() leaves the options untouched, where operator[] on a map would insert an empty entry
    // for a missing key.
    EXPECT_EQ(run24->ffmpeg_output_options.count("c:a"), 0u);
}

TEST(FirstFile, Ffv1VulkanNeedsAviWidthsOf128)
{
    // v210 widths are multiples of 48: 1968 is not a multiple of 128, 1920 is.
    for (uint32_t width : {1968u, 1920u})
    {
        SCOPED_TRACE(width);
        riff_fixture::avi_layout layout;
        layout.Streams = {riff_fixture::VideoStream(width, 2)};
        // v210 pads each line to a multiple of 48 pixels, stored in 128 bytes, and there are 2
        // lines. Width 1968 gives 41 blocks and 41 * 128 * 2 = 10496 bytes; 1920 gives 40 blocks
        // and 10240 bytes.
        uint32_t frame = (width + 47) / 48 * 128 * 2;
        layout.Movi = {{"00dc", frame, {}}, {"00dc", frame, {}}};
        riff_fixture::avi_file avi = riff_fixture::Avi(layout);
        temp_dir dir;
        dir.Write("clip/a.avi", avi.Bytes.data(), avi.Bytes.size());
        auto run = LoudRun(dir, "clip");
        run->SetCheck(true);
        run->actions[Action_EncoderVulkan] = true;
        output o = AnalyseCaptured(*run);
        if (width == 1968)
        {
            EXPECT_EQ(o.result, 1);
            EXPECT_NE(o.err.find("Error: ffv1_vulkan encoding of 4:2:2 video (v210) needs a width multiple\n"
                                 "       of 128 (width is 1968), use -c:v ffv1.\n"),
                      std::string::npos)
                << o.err;
        }
        else
        {
            EXPECT_EQ(o.result, 0) << o.err << run->errors.ReportText();
            ASSERT_EQ(run->streams.size(), 1u);
            EXPECT_TRUE(run->streams[0].is_avi);
            // There is one AVI file, so the 2 comes from its two 00dc chunks, not from a count of
            // files.
            EXPECT_EQ(run->streams[0].frame_count, 2u);
        }
    }
}

// Unlike the preview DPX formats, EXR does not turn the check on by itself: without --check the
// analysis fails with advice, and with it the same two files form one stream of two frames.
TEST(FirstFile, ExrEncodedWithoutCheck)
{
    exr_fixture::spec spec;
    exr_fixture::file exr = exr_fixture::Make(spec);
    temp_dir dir;
    dir.Write("film/f0001.exr", exr.Bytes.data(), exr.Bytes.size());
    dir.Write("film/f0002.exr", exr.Bytes.data(), exr.Bytes.size());
    auto run = LoudRun(dir);
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("EXR support depends a lot on the FFmpeg version you have, it is safer to double check the output,\n"
                         "use --check for adding checks after the encoding.\n"),
              std::string::npos)
        << o.err;

    auto checked = LoudRun(dir);
    checked->SetCheck(true);
    o = AnalyseCaptured(*checked);
    EXPECT_EQ(o.result, 0) << o.err << checked->errors.ReportText();
    ASSERT_EQ(checked->streams.size(), 1u);
    EXPECT_EQ(checked->streams[0].frame_count, 2u);
}

TEST(FirstFile, EditEveryDpxFileOrReportWavFiles)
{
    temp_dir dir;
    WriteDpxSequence(dir, "film", "scan", 1, 4, Dpx(dpx::Raw_RGB_10_FilledA_BE, 8));
    for (uint64_t threads : {1, 4})
    {
        auto run = LoudRun(dir);
        run->io_threads = threads;
        // The value differs per pass, "edited 1" then "edited 4". The second pass works on files
        // already edited by the first, so a pass that wrote nothing would be caught.
        ASSERT_EQ(run->SetEdit("Creator=edited " + std::to_string(threads)), 0);
        output o = AnalyseCaptured(*run);
        EXPECT_EQ(o.result, 0) << o.err << run->errors.ReportText();
        EXPECT_TRUE(run->edit_applied);
        for (int i = 1; i <= 4; ++i)
        {
            std::vector<uint8_t> bytes = ReadBytes(dir.File("film/scan000" + std::to_string(i) + ".dpx"));
            // The creator field starts at byte 160 of the DPX header. Only 8 characters are
            // compared, the length of "edited 1", so a longer value needs a longer range.
            std::string creator(bytes.begin() + 160, bytes.begin() + 160 + 8);
            EXPECT_EQ(creator, "edited " + std::to_string(threads)) << i;
        }
    }

    riff_fixture::fmt format;
    std::vector<uint8_t> wav = riff_fixture::Wav(format, 400);
    temp_dir sound;
    sound.Write("sound/a.wav", wav.data(), wav.size());
    auto run = LoudRun(sound, "sound");
    // SetEdit accepts the key before any input is looked at. The refusal comes during the
    // analysis: it is recorded under the wav kind, the result stays 0 and the file keeps its
    // bytes.
    ASSERT_EQ(run->SetEdit("Creator=x"), 0);
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_FALSE(run->edit_applied);
    EXPECT_TRUE(run->edit_refused_kinds[error_kind::wav]);
    EXPECT_EQ(ReadBytes(sound.File("sound/a.wav")), wav);
}

TEST(FirstFile, ImageFileGivenAloneNeedsFile)
{
    temp_dir dir;
    WriteDpxSequence(dir, "film", "scan", 1, 2, Dpx(dpx::Raw_RGB_16_BE, 8));
    auto run = LoudRun(dir, "film/scan0001.dpx");
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("Input is a file so directory will not be handled as a whole.\n"
                         "Confirm that this is what you want to do by adding \" --file\" to the command.\n"),
              std::string::npos)
        << o.err;

    auto accepted = LoudRun(dir, "film/scan0001.dpx");
    accepted->file_given = accepted->file_inputs_accepted = true;
    o = AnalyseCaptured(*accepted);
    EXPECT_EQ(o.result, 0) << o.err << accepted->errors.ReportText();
    ASSERT_EQ(accepted->streams.size(), 1u);
    // A single --file input is encoded alone, its neighbour left out.
    EXPECT_EQ(accepted->streams[0].frame_count, 1u);

    // Audio given alone is accepted.
    riff_fixture::fmt format;
    std::vector<uint8_t> wav = riff_fixture::Wav(format, 400);
    std::string path = dir.Write("take.wav", wav.data(), wav.size());
    // Neither file flag is set on this run, so its success shows that the demand for --file does
    // not extend to audio. A separate document name keeps it apart from the accepted run's
    // doc.rev.
    auto audio = NewRun({path}, dir.File("doc2.rev"));
    audio->bin_name = accepted->bin_name;
    o = AnalyseCaptured(*audio);
    EXPECT_EQ(o.result, 0) << o.err;
}

} // namespace
