#include "cli/ffmpeg_command.h"

#include "cli/core.h"
#include "cli/fake_ffmpeg.h"
#include "cli/packed_output.h"
#include "core/platform.h"
#include "core/temp_file_name.h"
#include "core/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using args = std::vector<std::string>;
using test_support::fake_ffmpeg;
using test_support::fake_ffmpeg_settings;
using test_support::temp_dir;

// Covers the helpers that write a name for its different readers: the image2 pattern parser, the
// concat list parser, ffmpeg's own protocol and option parsing, and the shell. Each has its own
// escapes, so a name can need two of them in turn.
TEST(FFmpegCommandText, PatternsQuotesAndPaths)
{
    // The frame number field stays as it is and other percent signs are doubled: in
    // "a%b/%c_%09d%.tif" %09d is kept, while the signs before b, before c and before the extension
    // become "%%".
    EXPECT_EQ(EscapePattern("dir/scan_%04d.dpx"), "dir/scan_%04d.dpx");
    EXPECT_EQ(EscapePattern("100%/scan_%04d.dpx"), "100%%/scan_%04d.dpx");
    EXPECT_EQ(EscapePattern("a%b/%c_%09d%.tif"), "a%%b/%%c_%09d%%.tif");
    EXPECT_EQ(EscapePattern("no digits %"), "no digits %%");

    struct pattern_row
    {
        const char* path;
        bool pattern;
    };
    // A name counts as a pattern when it holds exactly one %d, with or without a width. "%%"
    // stands for a plain sign and does not count, two fields or another conversion disqualify the
    // name, and so does a field cut off by the end of the text.
    const pattern_row patterns[] = {
        {"a_%04d.dpx", true}, {"a_%d.dpx", true},   {"100%%/a_%04d.dpx", true}, {"a.dpx", false},
        {"a_%04d_%d.dpx", false}, {"a_%04x.dpx", false}, {"a_%", false},      {"a_%12", false},
        {"%%", false},
    };
    for (const pattern_row& r : patterns)
        EXPECT_EQ(LooksLikePattern(r.path), r.pattern) << r.path;

    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote is
    // written, and a new quote is opened.
    EXPECT_EQ(QuoteForConcat("/a/b c/it's.dpx"), "'/a/b c/it'\\''s.dpx'");

    // "./" is put before a relative name that starts with '-', which would read as an option, or
    // that has a colon before its first '/', which would read as a protocol. In "a/b:c.dpx" the
    // colon comes after the slash, so the name is left alone.
    EXPECT_EQ(FFmpegPath("/abs/-x:y"), "/abs/-x:y");
    EXPECT_EQ(FFmpegPath("-rf.mkv"), "./-rf.mkv");
    EXPECT_EQ(FFmpegPath("http:x.mkv"), "./http:x.mkv");
    EXPECT_EQ(FFmpegPath("a:b/c.dpx"), "./a:b/c.dpx");
    EXPECT_EQ(FFmpegPath("a/b:c.dpx"), "a/b:c.dpx");
    EXPECT_EQ(FFmpegPath("film.mkv"), "film.mkv");

    // Words of harmless characters stay bare to keep a printed command readable. An empty value
    // needs its quotes, or the shell would drop the word and shift the arguments after it; '$'
    // also needs a backslash, as double quotes alone do not stop expansion.
    EXPECT_EQ(ShellWord("24000/1001"), "24000/1001");
    EXPECT_EQ(ShellWord("vulkan=vk:0"), "vulkan=vk:0");
    EXPECT_EQ(ShellWord(""), "\"\"");
    EXPECT_EQ(ShellWord("a b"), "\"a b\"");
    EXPECT_EQ(ShellWord("~root"), "\"~root\"");
    EXPECT_EQ(ShellWord("$(id)"), "\"\\$(id)\"");

    // The input is a wait status, with the exit code in the high byte and the signal in the low
    // one. Exit code 1 is 256, whose low byte is 0 and would pass for success once cut to 8 bits,
    // so 1 is added. A signal (2) and a failed launch (-1) are already non-zero there.
    EXPECT_EQ(FFmpegStatus_Fold(0), 0);
    EXPECT_EQ(FFmpegStatus_Fold(256), 257);
    EXPECT_EQ(FFmpegStatus_Fold(255 << 8), (255 << 8) + 1);
    EXPECT_EQ(FFmpegStatus_Fold(2), 2);
    EXPECT_EQ(FFmpegStatus_Fold(-1), -1);
}

TEST(FFmpegCommandText, ConcatListDurations)
{
    double numerator;
    uint64_t denominator;
    struct rate_row
    {
        const char* text;
        bool accepted;
    };
    // The accepted range lies above 0.5 and goes up to 1000 included. The text must be a plain
    // decimal or a fraction from its first to its last character: blanks, units, exponents, a
    // missing denominator and a zero one are refused.
    const rate_row rates[] = {
        {"24", true},     {"24.000000", true}, {"23.976024", true}, {"24000/1001", true}, {"1000", true},
        {"1001", false},  {"0.5", false},      {"0.6", true},       {"0", false},         {"24/0", false},
        {"24fps", false}, {"24/", false},      {" 24", false},      {".5", false},        {"1e2", false},
        {"30000/1001x", false},
    };
    for (const rate_row& r : rates)
        EXPECT_EQ(ConcatRate_Parse(r.text, numerator, denominator), r.accepted) << r.text;

    // A hundred frames are enough for rounding errors to show up if they were to add up along the
    // list.
    std::string names;
    for (int i = 1; i <= 100; ++i)
        names += "/f/a_" + std::to_string(i) + ".dpx\n";
    struct list_row
    {
        const char* rate;
        double seconds_per_frame;
        const char* first_durations;
    };
    // A duration is the difference between two rounded end times. At 24 frames per second the ends
    // are 41667, 83333 and 125000 microseconds, which gives 0.041667, 0.041666 and 0.041667.
    const list_row rows[] = {
        {"24", 1.0 / 24, "0.041667 0.041666 0.041667 "},
        {"24.000000", 1.0 / 24, "0.041667 0.041666 0.041667 "},
        {"24000/1001", 1001.0 / 24000, "0.041708 0.041709 0.041708 "},
        {"0.75", 1 / 0.75, "1.333333 1.333334 1.333333 "},
    };
    for (const list_row& r : rows)
    {
        std::string list;
        ASSERT_TRUE(ConcatList_Build(names, r.rate, "/cwd", list));
        // Every file line is followed by its duration; the durations add up
        // to each frame's end time rounded to the microsecond.
        size_t pos = 0;
        int64_t sum = 0;
        std::string first;
        for (int i = 1; i <= 100; ++i)
        {
            // The word "duration" is part of the compared text, so pos lands on the first digit of
            // the number.
            std::string file = "file '/f/a_" + std::to_string(i) + ".dpx'\nduration ";
            ASSERT_EQ(list.compare(pos, file.size(), file), 0) << r.rate << " " << i;
            pos += file.size();
            size_t end = list.find('\n', pos);
            std::string duration = list.substr(pos, end - pos);
            // One digit, a point and six decimals: the fixed width is what lets the sum below cut
            // the number at positions 0 and 2.
            ASSERT_EQ(duration.size(), 8u) << duration;
            if (i <= 3)
                first += duration + " ";
            // Integer microseconds keep the sum exact: "1.333334" adds 1 * 1000000 + 333334.
            sum += std::stoll(duration.substr(0, 1)) * 1000000 + std::stoll(duration.substr(2));
            EXPECT_EQ(sum, std::llround(i * r.seconds_per_frame * 1000000)) << r.rate << " frame " << i;
            pos = end + 1;
        }
        // Nothing may follow the last duration line.
        EXPECT_EQ(pos, list.size());
        EXPECT_EQ(first, r.first_durations) << r.rate;
    }

    // Relative names are completed with the current folder; a name that
    // reads as a pattern is read literally.
    std::string list;
    // The last name has no line break after it and is still listed. The pattern_type line appears
    // for the second file alone, between its name and its duration; 1/25 of a second is 0.040000.
    ASSERT_TRUE(ConcatList_Build("rel/a_1.dpx\n/x/it's_%04d.dpx", "25", "/cwd", list));
    EXPECT_EQ(list, "file '/cwd/rel/a_1.dpx'\nduration 0.040000\n"
                    "file '/x/it'\\''s_%04d.dpx'\noption pattern_type none\nduration 0.040000\n");
    EXPECT_FALSE(ConcatList_Build("a\n", "25fps", "/cwd", list));
}

// A run with a stand-in ffmpeg, its reversibility data file named in a
// temporary folder, which is the current folder while the command is made
// and run (the output's relative names land there).
struct command_run
{
    // Declared before fake, which is built from it: members are initialised in this order, and the
    // folder is destroyed last.
    temp_dir dir;
    fake_ffmpeg fake;
    core run;
    packed_output packed;
    std::string out, err;
    ffmpeg_outcome outcome;

    explicit command_run(const fake_ffmpeg_settings& settings = fake_ffmpeg_settings()) : fake(dir, settings)
    {
        // The shell-quoted form, since bin_name is put into the command line as it stands.
        run.bin_name = fake.BinName();
        run.reversibility_file_name = dir.File("rev.data");
        // The default output name comes from this input: "dir" gives "dir.mkv".
        run.inputs = {"dir"};
    }

    // May be called again on the same object: out, err and the recorded arguments are then those
    // of the latest run, while run and packed carry over. The checks on chdir are EXPECT because
    // ASSERT can not be used in a function that returns a value.
    int Run(bool version2 = false)
    {
        const std::string before = platform::CurrentDirectory();
        EXPECT_EQ(chdir(dir.Path().c_str()), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = RunFFmpeg(run, version2, packed, &outcome);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(chdir(before.c_str()), 0);
        return result;
    }

    // The output as ffmpeg receives it: the temporary file reserved beside
    // the real name.
    args Output(const std::string& name = "dir.mkv") const { return {"-f", "matroska", PartialFileName(name, 0)}; }

    // The reversibility data attachment with output stream n, as ffmpeg
    // receives it.
    args Reversibility(int n) const
    {
        // n counts the output streams that come before the data: one for a sequence or a sound
        // file, 1 + extra_tracks for an AVI, and one for each attachment. An AVI with one extra
        // track plus one attachment gives 3.
        std::string s = "-metadata:s:" + std::to_string(n);
        return {"-attach", run.reversibility_file_name, s, "mimetype=application/octet-stream", s,
                "filename=INKwashed reversibility data"};
    }
};

// A sequence whose frames take `rows` lines of `columns` slices.
stream DpxSequence(const std::string& folder, uint64_t rows = 4, uint64_t columns = 6)
{
    // No frame rate is set here, and the commands then show 24. With the default 4 lines of 6
    // columns the slice count is "24", the value expected after -slices in most tests.
    stream s;
    s.first_file_name = folder + "/scan_0001.dpx";
    s.pattern = folder + "/scan_%04d.dpx";
    s.first_number = "0001";
    s.last_number = "0100";
    s.flavour_name = "DPX/Raw/RGB/10bit/U/BE/FilledA";
    s.slices = std::to_string(rows * columns);
    s.slice_rows = rows;
    s.slice_columns = columns;
    s.frame_count = 100;
    return s;
}

// The sample format repeats what the flavour name says: 24 bits, signed, little-endian. No slice
// count is set, as a sound track has no part in the slice checks.
stream Audio(const std::string& name)
{
    stream s;
    s.first_file_name = name;
    s.flavour_name = "WAV/PCM/48kHz/24bit/2ch/S/LE";
    s.sound = {24, 1, false};
    return s;
}

// Options come sorted by name, so a test that adds one must expect it at its sorted place: -slices
// after -slicecrc, -threads after -slices. This "-f matroska" is one option among the others; a
// second one stands right before the output name.
const args DefaultOutput = {"-c:a", "flac", "-c:v",  "ffv1", "-coder", "1", "-context", "1", "-f", "matroska",
                            "-g",   "1",    "-level", "3",   "-slicecrc", "1"};

// Chains the parts in the order given, so an expected command reads from its inputs to its output.
args Join(std::initializer_list<args> parts)
{
    args all;
    for (const args& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Runs the plain case, then prints it. The two forms differ on purpose: the run writes to a
// temporary name and passes -y, while the printed command shows the final name and has no -y.
TEST(FFmpegCommand, DpxSequence)
{
    command_run c;
    c.run.streams = {DpxSequence("dir")};
    EXPECT_EQ(c.Run(), 0);
    EXPECT_TRUE(c.outcome.ran);
    // The picture is output stream 0, so the reversibility data is stream 1. The rate is given
    // twice, as -framerate for the image reader and as -r.
    EXPECT_EQ(c.fake.Arguments(),
              Join({{"-xerror", "-framerate", "24", "-r", "24", "-f", "image2", "-c:v", "dpx", "-start_number", "0001", "-i",
                     "dir/scan_%04d.dpx"},
                    DefaultOutput,
                    {"-slices", "24", "-y"},
                    c.Reversibility(1),
                    c.Output()}));
    // The name was empty in the settings; the run fills it in, and later steps can read it there.
    EXPECT_EQ(c.run.output_name, "dir.mkv");
    EXPECT_EQ(c.err, "\n");

    // The same command, printed.
    command_run d;
    d.run.streams = {DpxSequence("dir")};
    d.run.display_command = true;
    // The trailing '/' does not end up in the output name, which is still "dir.mkv".
    d.run.inputs = {"dir/"};
    EXPECT_EQ(d.Run(), 0);
    EXPECT_FALSE(d.outcome.ran);
    EXPECT_FALSE(d.fake.Called());
    const std::string rev = QuoteForShell(d.run.reversibility_file_name);
    // The data file is removed after "&&", so it stays if the encoding fails.
    EXPECT_EQ(d.out, d.run.bin_name + " -xerror -framerate 24 -r 24 -f image2 -c:v dpx -start_number 0001 -i \"dir/scan_%04d.dpx\""
                                      " -c:a flac -c:v ffv1 -coder 1 -context 1 -f matroska -g 1 -level 3 -slicecrc 1 -slices 24"
                                      " -attach " + rev + " -metadata:s:1 mimetype=application/octet-stream -metadata:s:1"
                                      " \"filename=INKwashed reversibility data\"  -f matroska \"dir.mkv\" && rm " + rev + "\n");
}

// Covers names with '%' on both sides of the rule: doubled when the name is read as a pattern,
// left as it is when pattern reading is turned off.
TEST(FFmpegCommand, FolderWithPercentSignAndLoneFiles)
{
    command_run c;
    c.run.streams = {DpxSequence("100%")};
    // The user's rate takes the place of the default 24 in both -framerate and -r.
    c.run.ffmpeg_input_options["framerate"] = "25";
    EXPECT_EQ(c.Run(), 0);
    args a = c.fake.Arguments();
    // Stops the test before the iterators below could run past the end.
    ASSERT_GE(a.size(), 13u);
    EXPECT_EQ(args(a.begin(), a.begin() + 13),
              (args{"-xerror", "-framerate", "25", "-r", "25", "-f", "image2", "-c:v", "dpx", "-start_number", "0001", "-i",
                    "100%%/scan_%04d.dpx"}));

    // A lone TIFF whose name holds '%' is read literally; a relative name
    // that ffmpeg would take for a protocol gets "./".
    command_run lone;
    // With no pattern and no first number there is no -start_number; "-pattern_type none" is
    // expected instead, and the '%' of the name is then not doubled.
    stream s;
    s.first_file_name = "a:b/100%_1.tif";
    s.flavour_name = "TIFF/Raw/RGB/8bit/U";
    s.slices = "16";
    s.frame_rate = "30.000000";
    lone.run.streams = {s};
    EXPECT_EQ(lone.Run(), 0);
    a = lone.fake.Arguments();
    ASSERT_GE(a.size(), 11u);
    EXPECT_EQ(args(a.begin(), a.begin() + 11), (args{"-xerror", "-framerate", "30.000000", "-r", "30.000000", "-f", "image2",
                                                     "-c:v", "tiff", "-pattern_type", "none"}));
    EXPECT_EQ(a[11], "-i");
    EXPECT_EQ(a[12], "./a:b/100%_1.tif");
}

// When frames are missing from a sequence, its files are named one by one in a list read through
// ffmpeg's concat demuxer, with a duration for each.
TEST(FFmpegCommand, GapsThroughAConcatenationList)
{
    command_run c;
    stream s = DpxSequence(c.dir.File("seq"));
    s.file_list_text = c.dir.File("seq/scan_0001.dpx") + "\n" + c.dir.File("seq/scan_0002.dpx") + "\n" +
                       c.dir.File("seq/scan_0007.dpx") + "\n";
    c.run.streams = {s};
    c.run.ffmpeg_input_options["framerate"] = "24000/1001";
    EXPECT_EQ(c.Run(), 0);
    const std::string list_name = c.run.reversibility_file_name + ".0.FileList.txt";
    // -r stands where an image sequence has -framerate, so it appears twice. "-safe 0" makes the
    // concat demuxer accept absolute names, and no -start_number is needed since the files are
    // listed.
    EXPECT_EQ(c.fake.Arguments(),
              Join({{"-xerror", "-r", "24000/1001", "-r", "24000/1001", "-f", "concat", "-safe", "0", "-c:v", "dpx", "-i",
                     list_name},
                    DefaultOutput,
                    {"-slices", "24", "-y"},
                    c.Reversibility(1),
                    c.Output()}));
    // Durations follow the position in the list and not the frame number: scan_0007 is the third
    // file and ends at 125125 microseconds, 41708 after the second.
    EXPECT_EQ(c.fake.Lists(), "file '" + c.dir.File("seq/scan_0001.dpx") + "'\nduration 0.041708\n"
                              "file '" + c.dir.File("seq/scan_0002.dpx") + "'\nduration 0.041709\n"
                              "file '" + c.dir.File("seq/scan_0007.dpx") + "'\nduration 0.041708\n");
    // Removed after the run.
    EXPECT_FALSE(std::filesystem::exists(list_name));

    // The rate of the files, with six decimals, is a rate too; with -d the
    // list stays for the printed command, which removes it.
    command_run d;
    stream t = DpxSequence(d.dir.File("seq"));
    // No line break after the last name, unlike the list above.
    t.file_list_text = d.dir.File("seq/scan_0001.dpx") + "\n" + d.dir.File("seq/scan_0003.dpx");
    t.frame_rate = "24.000000";
    d.run.streams = {t};
    d.run.display_command = true;
    EXPECT_EQ(d.Run(), 0);
    const std::string kept = d.run.reversibility_file_name + ".0.FileList.txt";
    EXPECT_EQ(test_support::ReadFile(kept), "file '" + d.dir.File("seq/scan_0001.dpx") + "'\nduration 0.041667\n"
                                            "file '" + d.dir.File("seq/scan_0003.dpx") + "'\nduration 0.041666\n");
    // The printed command has two files to remove after a successful encoding: the data file and
    // the list.
    EXPECT_NE(d.out.find(" && rm " + QuoteForShell(d.run.reversibility_file_name) + " " + QuoteForShell(kept)), std::string::npos)
        << d.out;

    // A rate the list cannot take.
    command_run bad;
    stream u = DpxSequence(bad.dir.File("seq"));
    u.file_list_text = "a\nb\n";
    bad.run.streams = {u};
    // 0.25 lies below the range ConcatRate_Parse accepts, so the list can not be built and the run
    // ends with 1 before ffmpeg is started.
    bad.run.ffmpeg_input_options["framerate"] = "0.25";
    EXPECT_EQ(bad.Run(), 1);
    EXPECT_EQ(bad.err, "Error: issue with frame rate 0.25.\n"
                       "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such content.\n");
    EXPECT_FALSE(bad.fake.Called());
}

// Checks that input options stand before their own -i, that maps appear once there are two inputs,
// and that the attachment stream numbers count tracks and not input files.
TEST(FFmpegCommand, AudioVideoAviAndAttachments)
{
    {
        // WAV and DPX: one map each, the reversibility data is stream 2.
        command_run c;
        // The WAV gets no rate option, as those would apply to the next -i.
        c.run.streams = {Audio("dir/a.wav"), DpxSequence("dir")};
        EXPECT_EQ(c.Run(), 0);
        EXPECT_EQ(c.fake.Arguments(),
                  Join({{"-xerror", "-i", "dir/a.wav", "-framerate", "24", "-r", "24", "-f", "image2", "-c:v", "dpx",
                         "-start_number", "0001", "-i", "dir/scan_%04d.dpx", "-map", "0", "-map", "1"},
                        DefaultOutput,
                        {"-slices", "24", "-y"},
                        c.Reversibility(2),
                        c.Output()}));
    }
    // Two output tracks, the picture and one extra. It has a frame rate of its own, which must not
    // show up in the commands below.
    stream avi;
    avi.first_file_name = "dir/x.avi";
    avi.flavour_name = "AVI/v210";
    avi.slices = "24";
    avi.frame_rate = "25.000000";
    avi.is_avi = true;
    avi.extra_tracks = 1;
    {
        // An AVI alone: its two tracks, no map, no frame rate.
        command_run c;
        c.run.streams = {avi};
        // The first text is the path to read, the second the name stored with the attachment. Here
        // the AVI takes streams 0 and 1, so the notes are stream 2 and the reversibility data
        // stream 3.
        c.run.attachments = {{"dir/notes.txt", "dir/notes.txt"}};
        EXPECT_EQ(c.Run(), 0);
        EXPECT_EQ(c.fake.Arguments(),
                  Join({{"-xerror", "-i", "dir/x.avi"},
                        DefaultOutput,
                        {"-slices", "24", "-y", "-attach", "dir/notes.txt", "-metadata:s:2", "mimetype=application/octet-stream",
                         "-metadata:s:2", "filename=dir/notes.txt"},
                        c.Reversibility(3),
                        c.Output()}));
    }
    {
        // AVI and WAV: every track of the AVI counts; no image-sequence
        // option before the AVI, even when the user gave the rate.
        command_run c;
        // 2 tracks of the AVI and 1 of the WAV put the data at stream 3, with maps 0 and 1 as
        // there are two input files.
        c.run.streams = {avi, Audio("dir/y.wav")};
        c.run.ffmpeg_input_options["framerate"] = "24";
        EXPECT_EQ(c.Run(), 0);
        EXPECT_EQ(c.fake.Arguments(), Join({{"-xerror", "-i", "dir/x.avi", "-i", "dir/y.wav", "-map", "0", "-map", "1"},
                                            DefaultOutput,
                                            {"-slices", "24", "-y"},
                                            c.Reversibility(3),
                                            c.Output()}));
    }
    {
        // AVI and a DPX sequence at another rate: the AVI keeps its own.
        command_run c;
        // 24 against the AVI's 25 is accepted, while two image sequences at different rates are
        // refused in RefusalsBeforeRunning.
        stream dpx = DpxSequence("dir");
        dpx.frame_rate = "24.000000";
        c.run.streams = {avi, dpx};
        EXPECT_EQ(c.Run(), 0);
        args a = c.fake.Arguments();
        ASSERT_GE(a.size(), 8u);
        EXPECT_EQ(args(a.begin(), a.begin() + 8), (args{"-xerror", "-i", "dir/x.avi", "-framerate", "24.000000", "-r", "24.000000", "-f"}));
    }
}

// In version 2 the reversibility data is not an attachment: the run leaves -attach out, and the
// printed command appends the data to the finished file.
TEST(FFmpegCommand, VersionTwoFrameMd5AndAnswers)
{
    {
        command_run c;
        c.run.streams = {DpxSequence("dir")};
        c.run.attachments = {{"dir/notes.txt", "dir/notes.txt"}};
        c.run.actions[Action_Version2] = true;
        c.run.actions[Action_FrameMd5] = true;
        c.run.actions[Action_FrameMd5NoAudio] = true;
        // The value is empty because -y takes none. Giving it also brings -nostdin, absent from
        // the runs where -y was not chosen by the user.
        c.run.ffmpeg_output_options["y"] = "";
        // These go right after the Matroska output name, ahead of the options of the framemd5
        // output.
        c.run.output_arguments = {"-metadata", "title=Reel 1"};
        EXPECT_EQ(c.Run(true), 0);
        // Nothing attached; the answer is given, so ffmpeg reads nothing
        // from the terminal.
        EXPECT_EQ(c.fake.Arguments(),
                  Join({{"-xerror", "-nostdin", "-framerate", "24", "-r", "24", "-f", "image2", "-c:v", "dpx", "-start_number",
                         "0001", "-i", "dir/scan_%04d.dpx"},
                        DefaultOutput,
                        {"-slices", "24", "-y"},
                        c.Output(),
                        {"-metadata", "title=Reel 1", "-map", "0:v", "-an", "-f", "framemd5", PartialFileName("dir.framemd5", 0)}}));
    }
    {
        command_run d;
        d.run.streams = {DpxSequence("dir")};
        d.run.actions[Action_Version2] = true;
        d.run.display_command = true;
        d.run.output_name = "out.mkv";
        d.run.quiet = true;
        EXPECT_EQ(d.Run(true), 0);
        EXPECT_EQ(d.err, "");
        const std::string rev = QuoteForShell(d.run.reversibility_file_name);
        // The steps are joined with "&&": the data is appended only after a successful encoding,
        // and removed only once it has been appended.
        const std::string tail = " -f matroska \"out.mkv\" && cat " + rev + " >> \"out.mkv\" && rm " + rev + "\n";
        // Guards the subtraction below, which would wrap around if the output were shorter than
        // the tail.
        ASSERT_GE(d.out.size(), tail.size());
        EXPECT_EQ(d.out.substr(d.out.size() - tail.size()), tail);
        EXPECT_EQ(d.out.find("-attach"), std::string::npos);
    }
}

TEST(FFmpegCommand, FrameMd5OfEveryTrack)
{
    struct encoder_row
    {
        sample_format format;
        const char* encoder;
    };
    // The fields are the bit depth, the kind (0 unsigned, 1 signed, 2 floating-point) and whether
    // the samples are big-endian. 8-bit names have no byte order ending, and an unset format gives
    // an empty name.
    const encoder_row encoders[] = {
        {{24, 1, false}, "pcm_s24le"}, {{16, 1, true}, "pcm_s16be"}, {{8, 0, false}, "pcm_u8"}, {{8, 1, false}, "pcm_s8"},
        {{32, 2, false}, "pcm_f32le"}, {{32, 1, true}, "pcm_s32be"}, {{0, 0, false}, ""},
    };
    for (const encoder_row& r : encoders)
        EXPECT_EQ(PcmEncoder(r.format), r.encoder) << int(r.format.bit_depth);

    // Two sequences, a 24-bit WAV, a 16-bit big-endian AIFF and an AVI with
    // 24-bit sound: every track goes to the framemd5 output in the order of
    // the Matroska tracks, each sound track at its source's sample format.
    stream aiff = Audio("dir/s2.aif");
    aiff.flavour_name = "AIFF/PCM/48kHz/16bit/2ch/S/BE";
    aiff.sound = {16, 1, true};
    stream avi;
    avi.first_file_name = "dir/x.avi";
    avi.flavour_name = "AVI/v210";
    // Same count as the two sequences; a different one would have the run refused.
    avi.slices = "24";
    avi.is_avi = true;
    avi.extra_tracks = 1;
    avi.sound = {24, 1, false};
    for (bool no_sound : {false, true})
    {
        SCOPED_TRACE(no_sound);
        command_run c;
        c.run.streams = {DpxSequence("dir/a"), DpxSequence("dir/b"), Audio("dir/s1.wav"), aiff, avi};
        c.run.actions[Action_FrameMd5] = true;
        c.run.actions[Action_FrameMd5NoAudio] = no_sound;
        EXPECT_EQ(c.Run(), 0) << c.err;
        const args all = c.fake.Arguments();
        const args output = c.Output();
        // The search needs all three words, so it does not stop at the "-f matroska" among the
        // sorted options, which is followed by -g.
        auto at = std::search(all.begin(), all.end(), output.begin(), output.end());
        ASSERT_NE(at, all.end());
        // Sound encoders are numbered among the sound tracks and not among the inputs: inputs 2, 3
        // and 4 give a:0, a:1 and a:2. Without sound, the maps name the pictures of inputs 0, 1
        // and 4, and the two sound files drop out.
        const args framemd5 = no_sound ? args{"-map", "0:v", "-map", "1:v", "-map", "4:v", "-an", "-f", "framemd5",
                                              PartialFileName("dir.framemd5", 0)}
                                       : args{"-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-c:a:0", "pcm_s24le",
                                              "-c:a:1", "pcm_s16be", "-c:a:2", "pcm_s24le", "-f", "framemd5",
                                              PartialFileName("dir.framemd5", 0)};
        // Compares all that follows the Matroska output, so an extra argument at the end would
        // fail too.
        EXPECT_EQ(args(at + output.size(), all.end()), framemd5);
    }
}

TEST(FFmpegCommand, ExitStatusFolding)
{
    struct row
    {
        int status;
        int result;
        std::string message;
    };
    // Exit status 1 is the wait status 256 and comes back as 257; 255 gives 65280 + 1. Signal 9
    // has a wait status of 9, which is returned unchanged.
    const row rows[] = {
        {1, 257, "the ffmpeg command failed with exit status 1, dir is not encoded."},
        {255, (255 << 8) + 1, "the ffmpeg command failed with exit status 255, dir is not encoded."},
        {-9, 9, "the ffmpeg command was ended by signal 9, dir is not encoded."},
    };
    for (const row& r : rows)
    {
        fake_ffmpeg_settings settings;
        settings.status = r.status;
        // The shell gives way to the executable: its signal is the status.
        command_run c(settings);
        c.run.streams = {DpxSequence("dir")};
        int result = c.Run();
        EXPECT_EQ(result, r.result);
        // A process exit code keeps the low 8 bits: without the added 1, 256 would be seen as 0, a
        // success.
        EXPECT_NE(result & 0xFF, 0);
        EXPECT_TRUE(c.outcome.ran);
        EXPECT_NE(c.err.find("\nError: " + r.message + "\n"), std::string::npos) << c.err;
    }

    command_run missing;
    // The shell itself answers 127 when it finds no such command, so the result is 127 * 256 + 1 =
    // 32513 and the message differs from that of an encoding that failed.
    missing.run.bin_name = QuoteForShell(missing.dir.File("no_such_ffmpeg"));
    missing.run.streams = {DpxSequence("dir")};
    EXPECT_EQ(missing.Run(), (127 << 8) + 1);
    EXPECT_NE(missing.err.find("Error: the ffmpeg command could not be run (exit status 127), dir is not encoded."), std::string::npos);
}

// Puts shell syntax in each place where a name or value enters the command: inputs, pattern,
// attachment, data file, output name and extra arguments. The arguments must arrive unchanged, and
// the file named by trap must not appear.
TEST(FFmpegCommand, HostileNamesAndValuesRunNothingElse)
{
    command_run c;
    const std::string trap = c.dir.File("TRAPPED");
    // Holds both forms of command substitution, both quotes, a blank and the separators ';', '|'
    // and '&', so a quoting that misses one of them shows up.
    const std::string wav = c.dir.File("snd $(touch " + trap + ")`touch " + trap + "`\"';|&x.wav");
    stream s = DpxSequence(c.dir.File("scan $(touch " + trap + ") %"));
    c.run.streams = {Audio(wav), s};
    c.run.attachments = {{c.dir.File("n`touch " + trap + "`.txt"), "folder/$(touch " + trap + ").txt"}};
    c.run.reversibility_file_name = c.dir.File("rev \"$(touch " + trap + ")\"");
    // No '/' in the output name: its folder is the current folder, the
    // temporary folder of the test, where the trap would be made.
    c.run.output_name = "-rf $(touch TRAPPED).mkv";
    // Each must arrive as one argument: the ';' must not end the command, the empty text must not
    // vanish, and '~' and '*' must not be expanded.
    c.run.output_arguments = {";", "touch", trap, "$(touch " + trap + ")", "`touch " + trap + "`", "a b", "", "~", "*"};
    c.run.ffmpeg_output_options["threads"] = "2";
    EXPECT_EQ(c.Run(), 0) << c.err;
    args a = c.fake.Arguments();
    // The folder ends with '%', hence the escaped pattern. The WAV is stream 0, the sequence 1,
    // the attachment 2 and the data 3; the output name starts with '-', so it gets "./".
    EXPECT_EQ(a, Join({{"-xerror", "-i", wav, "-framerate", "24", "-r", "24", "-f", "image2", "-c:v", "dpx", "-start_number",
                        "0001", "-i", EscapePattern(s.pattern), "-map", "0", "-map", "1"},
                       DefaultOutput,
                       {"-slices", "24", "-threads", "2", "-y", "-attach", c.run.attachments[0].path, "-metadata:s:2",
                        "mimetype=application/octet-stream", "-metadata:s:2", "filename=folder/$(touch " + trap + ").txt"},
                       c.Reversibility(3),
                       {"-f", "matroska", "./" + PartialFileName(c.run.output_name, 0), ";", "touch", trap,
                        "$(touch " + trap + ")", "`touch " + trap + "`", "a b", "", "~", "*"}}));
    EXPECT_FALSE(std::filesystem::exists(trap));

    // A line break in a name is refused before anything is written or run.
    command_run broken;
    // The name holds a real line break; the message shows it as a backslash and an n, so the error
    // stays on one line.
    broken.run.streams = {Audio("dir/a\nb.wav")};
    EXPECT_EQ(broken.Run(), 1);
    EXPECT_EQ(broken.err, "Error: the file name \"dir/a\\nb.wav\" holds a line break, which the ffmpeg command can not take.\n"
                          "Please rename the file.\n");
    EXPECT_FALSE(broken.fake.Called());
}

TEST(FFmpegCommand, RefusalsBeforeRunning)
{
    const std::string contact = "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such ";
    {
        command_run c;
        // Nothing at all to pack is not an error: the result is 0 and no command is run. The same
        // object is then run again with an attachment, which without any stream is refused.
        EXPECT_EQ(c.Run(), 0);
        EXPECT_FALSE(c.outcome.ran);
        c.run.attachments = {{"dir/a.txt", "dir/a.txt"}};
        EXPECT_EQ(c.Run(), 1);
        EXPECT_EQ(c.err, "Error: no A/V content detected.\n" + contact + "content.\n");
        EXPECT_FALSE(c.fake.Called());
    }
    {
        // Empty files alone are no A/V content either.
        command_run c;
        c.run.empty_files = {{"dir/empty.dpx", "dir/empty.dpx"}};
        EXPECT_EQ(c.Run(), 1);
        EXPECT_EQ(c.err, "Error: no A/V content detected.\n" + contact + "content.\n");
        EXPECT_FALSE(c.fake.Called());
    }
    {
        // The video tracks with their counts, numbered as in the track
        // report, then the count that fits every one of them: the fewest
        // lines of slices and the fewest slices a line.
        struct row
        {
            std::vector<stream> streams;
            std::string lines;
        };
        // The advice is the smallest number of lines times the smallest number of columns, taken
        // separately. For 8x12, 4x6 and 8x8 this is 4 * 6 = 24. In the first row the sound file
        // takes track 2, so the second sequence is track 3, and the common folder "r/" is left out
        // of the names.
        const row rows[] = {
            {{DpxSequence("r/a"), Audio("r/x.wav"), DpxSequence("r/b", 4, 4)},
             "       Track 1 (a/scan_%04d.dpx): 24 slices\n       Track 3 (b/scan_%04d.dpx): 16 slices\n"
             "       \"-slices 16\" packs them with one slice count.\n"},
            {{DpxSequence("a", 8, 12), DpxSequence("b", 4, 6), DpxSequence("c", 8, 8)},
             "       Track 1 (a/scan_%04d.dpx): 96 slices\n       Track 2 (b/scan_%04d.dpx): 24 slices\n"
             "       Track 3 (c/scan_%04d.dpx): 64 slices\n       \"-slices 24\" packs them with one slice count.\n"},
            {{DpxSequence("a", 2, 3), DpxSequence("b", 16, 16)},
             "       Track 1 (a/scan_%04d.dpx): 6 slices\n       Track 2 (b/scan_%04d.dpx): 256 slices\n"
             "       \"-slices 6\" packs them with one slice count.\n"},
            // A frame too small for 2 lines of slices has 1 slice, which a
            // large frame does not take: no count is advised.
            {{DpxSequence("a", 1, 1), DpxSequence("b", 8, 8)},
             "       Track 1 (a/scan_%04d.dpx): 1 slice\n       Track 2 (b/scan_%04d.dpx): 64 slices\n"},
        };
        for (const row& r : rows)
        {
            command_run c;
            c.run.streams = r.streams;
            EXPECT_EQ(c.Run(), 1);
            EXPECT_EQ(c.err, "Error: untested multiple slices counts.\n" + r.lines + contact + "file.\n");
            EXPECT_FALSE(c.fake.Called());
        }
    }
    {
        command_run c;
        stream a = DpxSequence("a"), b = DpxSequence("b");
        // Rates are printed without their trailing zeros: "24.000000" as 24 and "23.976000" as
        // 23.976. The sound file between the two sequences still counts in the track numbers.
        a.frame_rate = "24.000000";
        b.frame_rate = "23.976000";
        c.run.streams = {a, Audio("x.wav"), b};
        EXPECT_EQ(c.Run(), 1);
        EXPECT_EQ(c.err, "Error: untested multiple frame rates.\n"
                         "       Track 1 (a/scan_%04d.dpx): 24 frames per second\n"
                         "       Track 3 (b/scan_%04d.dpx): 23.976 frames per second\n"
                         "       \"-framerate 24\" packs them with one frame rate.\n" +
                             contact + "file\n");
    }
    {
        command_run c;
        c.run.streams = {DpxSequence("a")};
        // A level of 1 chosen by the user is refused, with no encoding started.
        c.run.ffmpeg_output_options["level"] = "1";
        EXPECT_EQ(c.Run(), 1);
        EXPECT_FALSE(c.fake.Called());
    }
}

// Some commands depend on what the ffmpeg at hand supports. The run asks it first, through its
// help or its encoder list, and each case is tried without and then with the needed line in the
// canned answer.
TEST(FFmpegCommand, WhatTheExecutableMustKnow)
{
    stream exr;
    exr.first_file_name = "dir/e_0001.exr";
    exr.pattern = "dir/e_%04d.exr";
    exr.first_number = "0001";
    exr.flavour_name = "EXR/Raw/RGB/16bit/F";
    exr.slices = "16";
    {
        // Without the option, half floats would be converted: refused.
        command_run c;
        c.run.streams = {exr};
        EXPECT_EQ(c.Run(), 1);
        EXPECT_NE(c.err.find("does not know the option -consider_float16_as_uint16"), std::string::npos) << c.err;
        EXPECT_FALSE(c.fake.Called());
        // One question was asked and the encoder list was not needed; the refusal rests on the
        // help text alone.
        EXPECT_EQ(c.fake.Probes(), "help\n");
    }
    {
        fake_ffmpeg_settings settings;
        // Added to the default help, so the other options stay known.
        settings.help += "-consider_float16_as_uint16 <boolean> .D.V....... decode the half-float as uint16\n";
        command_run c(settings);
        c.run.streams = {exr};
        EXPECT_EQ(c.Run(), 0) << c.err;
        // The float16 option is an input option and stands before -i. The warning about
        // floating-point content is sorted with the output options, between -level and -slicecrc.
        EXPECT_EQ(c.fake.Arguments(),
                  Join({{"-xerror", "-framerate", "24", "-r", "24", "-f", "image2", "-c:v", "exr", "-consider_float16_as_uint16",
                         "1", "-start_number", "0001", "-i", "dir/e_%04d.exr"},
                        {"-c:a", "flac", "-c:v", "ffv1", "-coder", "1", "-context", "1", "-f", "matroska", "-g", "1", "-level",
                         "3", "-metadata:s:v", "WARNING=Pixel content is IEEE 754 floating-point format", "-slicecrc", "1",
                         "-slices", "16", "-y"},
                        c.Reversibility(1),
                        c.Output()}));
    }
    {
        command_run c;
        // Zero lines and columns make the slice count "0", and no -slices is then expected in the
        // command of the successful run below.
        c.run.streams = {DpxSequence("dir", 0, 0)};
        c.run.ffmpeg_output_options = {{"c:v", "ffv1_vulkan"}, {"init_hw_device", "vulkan=vk:1"}, {"vf", "hwupload"}};
        EXPECT_EQ(c.Run(), 1);
        EXPECT_NE(c.err.find("has no ffv1_vulkan encoder"), std::string::npos) << c.err;
        EXPECT_EQ(c.fake.Probes(), "encoders\n");
    }
    {
        fake_ffmpeg_settings settings;
        settings.encoders += " V....D ffv1_vulkan          FFmpeg video codec #1 (Vulkan)\n";
        command_run c(settings);
        c.run.streams = {DpxSequence("dir", 0, 0)};
        c.run.ffmpeg_output_options = {{"c:v", "ffv1_vulkan"}, {"init_hw_device", "vulkan=vk:1"}, {"vf", "hwupload"}};
        EXPECT_EQ(c.Run(), 0) << c.err;
        // With the Vulkan encoder the defaults made for ffv1 (-coder, -context, -g, -level,
        // -slicecrc) are left out; the FLAC and Matroska choices stay, sorted together with the
        // user's options.
        EXPECT_EQ(c.fake.Arguments(),
                  Join({{"-xerror", "-framerate", "24", "-r", "24", "-f", "image2", "-c:v", "dpx", "-start_number", "0001", "-i",
                         "dir/scan_%04d.dpx", "-c:a", "flac", "-c:v", "ffv1_vulkan", "-f", "matroska", "-init_hw_device",
                         "vulkan=vk:1", "-vf", "hwupload", "-y"},
                        c.Reversibility(1),
                        c.Output()}));
    }
}

} // namespace
