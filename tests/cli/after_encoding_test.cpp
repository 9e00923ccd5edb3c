// The steps after the ffmpeg command: the version-2 pass (appended to the
// output, or prepared for the printed command with -d), the stop report, the
// conditions of the check after encoding and the warning on a produced file
// that does not restore its sources.
#include "cli/after_encoding.h"
#include "cli/core.h"
#include "support/reversibility_test_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
namespace tr = test_reversibility;
using test_support::ReadFile;
using test_support::temp_dir;

// A run whose writer has written a small first-pass document (two frames of
// a sequence) at dir/run.inkwashed_reversibility_data, closed as the driver
// leaves it after the analysis.
struct first_pass
{
    core run;
    std::string text; // the first-pass document

    explicit first_pass(const temp_dir& dir)
    {
        run.reversibility_file_name = dir.File("run.inkwashed_reversibility_data");
        run.writer.Name = run.reversibility_file_name;
        run.writer.Channel.Errors = &run.errors;
        run.writer.Mode = 2;
        run.actions[Action_Version2] = true;
        std::vector<uint8_t> head(600, 7);
        for (int i = 0; i < 2; ++i)
        {
            reversibility_file_info info;
            info.BeforeData = head.data();
            info.BeforeData_Size = head.size();
            info.FileName = "scan/f_000" + std::to_string(i + 1) + ".dpx";
            info.FileSize = 4096;
            run.writer.AddFile(info, uint64_t(i));
        }
        run.writer.Close();
        text = ReadFile(run.reversibility_file_name);
    }
};

// The version-2 document `v2` holds the first pass `v1`: the header with
// versions 2, the root, and the first pass minus its own header.
void ExpectVersion2Of(const std::string& v2, const std::string& v1)
{
    ASSERT_GT(v1.size(), 25u);
    ASSERT_GT(v2.size(), v1.size());
    EXPECT_EQ(v2.substr(0, 25), v1.substr(0, 20) + '\x02' + v1.substr(21, 3) + '\x02');
    EXPECT_EQ(v2.substr(v2.size() - (v1.size() - 25)), v1.substr(25));
    ASSERT_TRUE(tr::Version2_OneTrack(v2, 2));
}

std::vector<std::string> Names(const temp_dir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Version2Pass, AppendsAfterTheMatroskaData)
{
    temp_dir dir;
    first_pass f(dir);
    const std::string head = "Matroska data that ffmpeg wrote";
    f.run.output_name = dir.Write("out.mkv", head);
    EXPECT_FALSE(Version2_Pass(f.run, f.run.output_name));
    EXPECT_EQ(f.run.errors.ReportText(), "");
    std::string all = ReadFile(f.run.output_name);
    ASSERT_EQ(all.substr(0, head.size()), head);
    ExpectVersion2Of(all.substr(head.size()), f.text);
    // The first pass stays for the driver to remove.
    EXPECT_EQ(ReadFile(f.run.reversibility_file_name), f.text);
}

TEST(Version2Pass, WithTheCommandPrintedPreparesTheFileItAppends)
{
    // Whatever stands at the ".tmp" name is the user's: it is neither
    // replaced nor removed, and nothing of the pass is left beside it.
    for (bool user_tmp : {false, true})
    {
        SCOPED_TRACE(user_tmp);
        temp_dir dir;
        first_pass f(dir);
        f.run.display_command = true;
        f.run.output_name = dir.File("out.mkv");
        if (user_tmp)
            dir.Write("run.inkwashed_reversibility_data.tmp", "the user's own file");
        EXPECT_FALSE(Version2_Pass(f.run, std::string()));
        EXPECT_EQ(f.run.errors.ReportText(), "");
        ExpectVersion2Of(ReadFile(f.run.reversibility_file_name), f.text);
        EXPECT_FALSE(fs::exists(f.run.output_name));
        std::vector<std::string> expected = {"run.inkwashed_reversibility_data"};
        if (user_tmp)
        {
            expected.push_back("run.inkwashed_reversibility_data.tmp");
            EXPECT_EQ(ReadFile(dir.File("run.inkwashed_reversibility_data.tmp")), "the user's own file");
        }
        EXPECT_EQ(Names(dir), expected);
    }
}

TEST(Version2Pass, LargeFirstPassCopiedInPieces)
{
    // More than 1 MiB of first-pass data: the appended element is the same
    // as a copy in one piece.
    temp_dir dir;
    core run;
    run.reversibility_file_name = dir.File("big.inkwashed_reversibility_data");
    run.writer.Name = run.reversibility_file_name;
    run.writer.Channel.Errors = &run.errors;
    run.writer.Mode = 2;
    std::vector<uint8_t> noise(3 * 1024 * 1024 / 2);
    uint32_t x = 12345;
    for (uint8_t& b : noise)
        b = uint8_t((x = x * 1103515245 + 12345) >> 24);
    reversibility_file_info info;
    info.NoMask = true;
    info.Attachment = true;
    info.InData = noise.data();
    info.InData_Size = noise.size();
    info.FileName = "notes.bin";
    run.writer.AddFile(info);
    run.writer.Close();
    std::string v1 = ReadFile(run.reversibility_file_name);
    ASSERT_GT(v1.size(), 1048576u);
    run.output_name = dir.Write("out.mkv", "mkv");
    EXPECT_FALSE(Version2_Pass(run, run.output_name));
    EXPECT_EQ(run.errors.ReportText(), "");
    std::string all = ReadFile(run.output_name);
    std::string v2 = all.substr(3);
    EXPECT_EQ(v2.substr(0, 25), v1.substr(0, 20) + '\x02' + v1.substr(21, 3) + '\x02');
    EXPECT_EQ(v2.substr(v2.size() - (v1.size() - 25)), v1.substr(25));
}

TEST(Version2Pass, AFirstPassThatCannotBeReadIsAnError)
{
    temp_dir dir;
    core run;
    run.reversibility_file_name = dir.File("missing");
    run.output_name = dir.Write("out.mkv", "keep");
    EXPECT_TRUE(Version2_Pass(run, run.output_name));
    EXPECT_TRUE(run.errors.HasErrors());
    EXPECT_EQ(ReadFile(run.output_name), "keep");
}

TEST(StopReport, SaysWhatWasRemovedAndWhatTheOutputIs)
{
    const std::string warning = "Warning: the output is incomplete and is removed: nothing was written to reel.mkv.";
    struct
    {
        bool deleted;
        std::string output_warning;
        std::string expected;
    } cases[] = {
        {false, "", "\nStopped by the user.\n"},
        {true, "", "\nStopped by the user, the reversibility data file is deleted.\n"},
        {true, warning, "\nStopped by the user, the reversibility data file is deleted.\n" + warning + "\n"},
    };
    for (const auto& c : cases)
    {
        core run;
        run.output_name = "reel.mkv";
        testing::internal::CaptureStderr();
        StopReport(run, c.deleted, c.output_warning);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

// A produced file that does not restore its sources ends the run with the
// warning that it must not be used, and, when padding bits are the cause,
// with the option that keeps them.
TEST(NotSameReport, WarnsAndAdvisesForPadding)
{
    const std::string warning = "Warning: reel.mkv is incomplete, it must not be used.\n";
    struct row
    {
        check_outcome outcome;
        std::string expected;
    };
    const row rows[] = {
        {{false, ""}, ""},
        {{true, ""}, warning},
        {{true, "reel/f_0002.dpx"},
         warning + "Info: non-zero padding bits found in reel/f_0002.dpx,\n      re-encode with --check-padding option.\n"},
    };
    for (const row& r : rows)
    {
        core run;
        run.output_name = "reel.mkv";
        testing::internal::CaptureStderr();
        NotSame_Report(run, r.outcome);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.expected);
    }
}

TEST(CheckAfterEncoding, RunsUnlessTurnedOffOrNothingToCheck)
{
    core run;
    run.actions[Action_Encode] = true;
    run.output_name = "out.mkv";
    run.streams.resize(1);
    EXPECT_TRUE(CheckAfterEncoding_Wanted(run, 0));
    EXPECT_FALSE(CheckAfterEncoding_Wanted(run, 1));

    run.actions[Action_CheckChosen] = true; // --no-check
    EXPECT_FALSE(CheckAfterEncoding_Wanted(run, 0));
    run.actions[Action_Check] = true;       // --check
    EXPECT_TRUE(CheckAfterEncoding_Wanted(run, 0));

    run.display_command = true;
    EXPECT_FALSE(CheckAfterEncoding_Wanted(run, 0));
    run.display_command = false;
    run.streams.clear();
    EXPECT_FALSE(CheckAfterEncoding_Wanted(run, 0));
    run.streams.resize(1);
    run.errors.Error(error_kind::dpx, error_type::undecodable, 0);
    EXPECT_FALSE(CheckAfterEncoding_Wanted(run, 0));
}

} // namespace
