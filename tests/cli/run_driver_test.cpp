// The run driver on settings filled as the option parser leaves them, with a
// stand-in ffmpeg: the result code of a failed, killed or stopped command,
// the incomplete-output warning, the removal of the reversibility data, the
// stop report, the version-2 pass with -d and the check after encoding.
#include "cli/analysis_fixture.h"
#include "cli/fake_ffmpeg.h"
#include "core/md5_context.h"
#include "core/temp_file_name.h"
#include "support/reversibility_test_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using test_support::fake_ffmpeg;
using test_support::fake_ffmpeg_settings;
using test_support::ReadFile;
using test_support::temp_dir;

// A folder "scan" of three small DPX files, a run on it with a stand-in
// ffmpeg, the output and the reversibility data in the temporary folder.
struct driver_run
{
    temp_dir dir;
    fake_ffmpeg fake;
    std::unique_ptr<core> run;
    std::string out, err;
    int result = -1;

    explicit driver_run(const fake_ffmpeg_settings& settings = fake_ffmpeg_settings()) : fake(dir, settings)
    {
        test_cli::WriteDpxSequence(dir, "scan", "scan_", 1, 3, dpx_fixture::spec());
        run = test_cli::NewRun({dir.File("scan")}, dir.File("scan.inkwashed_reversibility_data"));
        run->bin_name = fake.BinName();
        run->output_name = dir.File("scan.mkv");
        run->quiet = false;
        // --no-check-padding: the stand-in encodes nothing to check.
        run->actions[Action_CheckPaddingChosen] = true;
    }

    int Run()
    {
        static const char* const argv[] = {"inkwashed", "scan"};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        result = run->Run_WithOptions(argv, 2);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        return result;
    }

    bool Has(const std::string& text) const { return err.find(text) != std::string::npos; }
};

const char* const Incomplete = "is incomplete";

// "Warning: the output is incomplete and is removed..." about the output.
std::string Removed(const std::string& output, bool kept)
{
    return "Warning: the output is incomplete and is removed: nothing was written to " + output +
           (kept ? ", the file there is kept as it was.\n" : ".\n");
}

// The temporary files the run left in the folder.
std::vector<std::string> PartialFiles(const temp_dir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path().filename().string().find(PartialSuffix) != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(RunDriver, AFailedCommandKeepsItsCodeAndMarksWhatItLeft)
{
    struct
    {
        const char* what;
        int status;             // of the stand-in; -9: killed
        bool writes;            // it leaves a file at the output name
        int result;             // of the run: the folded status (0: any)
        const char* reason;     // null: any
    } cases[] = {
        {"fails after writing", 1, true, 257, "failed with exit status 1"},
        {"stopped with Ctrl+C", 255, true, 65281, "failed with exit status 255"},
        // The shell gives way to the executable: the signal is the status.
        {"killed", -9, true, 9, "was ended by signal 9"},
        {"fails before writing", 1, false, 257, "failed with exit status 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fake_ffmpeg_settings settings;
        settings.status = c.status;
        if (c.writes)
            settings.output_content = "half a Matroska file";
        driver_run d(settings);
        d.Run();
        ASSERT_TRUE(d.fake.Called()) << d.err << d.out;
        if (c.result)
        {
            EXPECT_EQ(d.result, c.result) << d.err;
        }
        EXPECT_NE(d.result % 256, 0);
        if (c.reason)
        {
            EXPECT_TRUE(d.Has(std::string("Error: the ffmpeg command ") + c.reason + ", " + d.dir.File("scan") + " is not encoded."))
                << d.err;
        }
        EXPECT_TRUE(d.Has(", " + d.dir.File("scan") + " is not encoded.")) << d.err;
        // What the command wrote is removed: nothing under the output name.
        EXPECT_TRUE(d.Has(Removed(d.run->output_name, false))) << d.err;
        EXPECT_FALSE(fs::exists(d.run->output_name));
        EXPECT_EQ(PartialFiles(d.dir), std::vector<std::string>());
        // No check of a failed output, and the reversibility data is gone.
        EXPECT_EQ(d.out.find("can not be checked"), std::string::npos) << d.out;
        EXPECT_FALSE(fs::exists(d.run->reversibility_file_name));
    }
}

TEST(RunDriver, AFileTheCommandDidNotTouchIsNotCalledIncomplete)
{
    fake_ffmpeg_settings settings;
    settings.status = 1;
    driver_run d(settings);
    d.dir.Write("scan.mkv", "the user's own file");
    d.Run();
    EXPECT_EQ(d.result, 257);
    // The command wrote into a file of its own: the user's is said to be kept.
    EXPECT_FALSE(d.Has("Warning: " + d.run->output_name + " " + Incomplete)) << d.err;
    EXPECT_TRUE(d.Has(Removed(d.run->output_name, true))) << d.err;
    EXPECT_EQ(ReadFile(d.run->output_name), "the user's own file");
}

// The answers the stand-in question gives, and the names it was asked about.
int StandIn_Answer = Overwrite_Never;
std::vector<std::string> StandIn_Asked;

int StandIn_Question(int* answer, const std::string& name, const std::string&, bool, std::atomic<bool>*, std::condition_variable*)
{
    if (answer && *answer != Overwrite_Ask)
        return *answer;
    StandIn_Asked.push_back(name);
    return StandIn_Answer;
}

TEST(RunDriver, AnExistingOutputIsAskedAboutBeforeTheCommandRuns)
{
    // The user's own scan.mkv is there before the run. The run asks (or
    // takes -y or -n) before ffmpeg starts; ffmpeg writes a temporary file
    // beside it, which replaces it only when complete: a refusal or a
    // failure leaves it as it was.
    struct
    {
        const char* what;
        int answer_mode;        // -n, -y or ask
        int answer;             // of the question
        bool output_given;      // -o, else the name the command makes up
        int status;             // of the stand-in
        const char* writes;     // what it writes into its output, or null
        int result;
        const char* kept_file;  // under scan.mkv afterwards
    } cases[] = {
        {"-n", Overwrite_Never, Overwrite_Ask, false, 0, "new", 1, "the user's own file"},
        {"-n, -o", Overwrite_Never, Overwrite_Ask, true, 0, "new", 1, "the user's own file"},
        {"answered no", Overwrite_Ask, Overwrite_Never, false, 0, "new", 1, "the user's own file"},
        {"answered yes, failed after writing", Overwrite_Ask, Overwrite_Always, false, 1, "half a Matroska file", 257,
         "the user's own file"},
        {"-y, failed before writing", Overwrite_Always, Overwrite_Ask, false, 1, nullptr, 257, "the user's own file"},
        {"-y, complete", Overwrite_Always, Overwrite_Ask, true, 0, "a new archive", 0, "a new archive"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fake_ffmpeg_settings settings;
        settings.status = c.status;
        if (c.writes)
            settings.output_content = c.writes;
        driver_run d(settings);
        d.dir.Write("scan.mkv", "the user's own file");
        if (!c.output_given)
            d.run->output_name.clear();
        d.run->answer_mode = c.answer_mode;
        d.run->ask_overwrite = StandIn_Question;
        StandIn_Answer = c.answer;
        StandIn_Asked.clear();
        // The stand-in writes no Matroska file to check.
        d.run->actions[Action_Check] = false;
        d.run->actions[Action_CheckChosen] = true;
        d.Run();
        const std::string output = c.output_given ? d.dir.File("scan.mkv") : d.dir.File("scan") + ".mkv";
        EXPECT_EQ(d.run->output_name, output);
        EXPECT_EQ(d.result, c.result) << d.err;
        EXPECT_EQ(StandIn_Asked, c.answer_mode == Overwrite_Ask ? std::vector<std::string>{output} : std::vector<std::string>());
        const bool refused = c.answer_mode == Overwrite_Never || c.answer == Overwrite_Never;
        EXPECT_EQ(d.fake.Called(), !refused);
        const std::string not_encoded = ", " + d.dir.File("scan") + " is not encoded.\n";
        EXPECT_EQ(d.Has("\nError: " + output + " already exists and is kept as it was" + not_encoded), refused) << d.err;
        EXPECT_EQ(d.Has(Removed(output, true)), c.status != 0) << d.err;
        EXPECT_EQ(ReadFile(d.dir.File("scan.mkv")), c.kept_file);
        EXPECT_EQ(PartialFiles(d.dir), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(d.run->reversibility_file_name));
    }
}

TEST(RunDriver, TheFrameMd5NameFollowsTheRulesOfTheOutputName)
{
    // A refusal before ffmpeg starts leaves nothing behind: no output, no
    // sidecar, no temporary file, the files that were there as they were.
    struct
    {
        const char* what;
        int answer_mode;
        const char* framemd5_name; // relative to the folder; null: the default name
        bool framemd5_exists;      // the user's own sidecar is there
        bool output_exists;        // the user's own scan.mkv is there
        // The error line, with <framemd5> for its name: refused before the
        // analysis with the other names the run writes, or before ffmpeg
        // starts, when the input is said not to be encoded.
        const char* refusal;
    } cases[] = {
        {"-n, the sidecar exists", Overwrite_Never, nullptr, true, false,
         "\nError: <framemd5> already exists and is kept as it was, <input> is not encoded.\n"},
        {"answered no", Overwrite_Ask, nullptr, true, false,
         "\nError: <framemd5> already exists and is kept as it was, <input> is not encoded.\n"},
        {"-y, a folder that does not exist", Overwrite_Always, "nodir/x.framemd5", false, true,
         "\nError: the folder of <framemd5> does not exist, <input> is not encoded.\n"},
        {"-y, the output's own name", Overwrite_Always, "scan.mkv", false, true,
         "Error: the framemd5 file <framemd5> is also the output file.\n"},
        {"-y, a folder", Overwrite_Always, "notes", false, false, "Error: the framemd5 file <framemd5> is not a regular file.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        driver_run d;
        d.run->actions[Action_FrameMd5] = true;
        if (c.framemd5_name)
            d.run->framemd5_name = d.dir.File(c.framemd5_name);
        const std::string framemd5 = c.framemd5_name ? d.run->framemd5_name : d.dir.File("scan") + ".framemd5";
        if (c.framemd5_exists)
            d.dir.Write("scan.framemd5", "the user's own sidecar");
        if (c.output_exists)
            d.dir.Write("scan.mkv", "the user's own file");
        d.dir.Write("notes/a.txt", "not an input");
        d.run->answer_mode = c.answer_mode;
        d.run->ask_overwrite = StandIn_Question;
        StandIn_Answer = Overwrite_Never;
        d.Run();
        EXPECT_EQ(d.result, 1);
        EXPECT_FALSE(d.fake.Called());
        std::string refusal = c.refusal;
        refusal.replace(refusal.find("<framemd5>"), 10, framemd5);
        if (refusal.find("<input>") != std::string::npos)
            refusal.replace(refusal.find("<input>"), 7, d.dir.File("scan"));
        EXPECT_TRUE(d.Has(refusal)) << d.err;
        EXPECT_EQ(ReadFile(d.dir.File("scan.mkv")), c.output_exists ? "the user's own file" : "");
        EXPECT_EQ(fs::exists(d.dir.File("scan.mkv")), c.output_exists);
        EXPECT_EQ(ReadFile(d.dir.File("scan.framemd5")), c.framemd5_exists ? "the user's own sidecar" : "");
        EXPECT_FALSE(fs::exists(d.dir.File("nodir")));
        EXPECT_EQ(PartialFiles(d.dir), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(d.run->reversibility_file_name));
    }
}

// "<md5>  <name>\n" of a file of the folder "scan".
std::string ListLine(const driver_run& d, const std::string& name)
{
    const std::string content = ReadFile(d.dir.File("scan/" + name));
    md5_context context;
    MD5_Init(&context);
    MD5_Update(&context, content.data(), content.size());
    uint8_t digest[16];
    MD5_Final(digest, &context);
    std::string hex;
    for (uint8_t b : digest)
    {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 0xF];
    }
    return hex + "  " + name + "\n";
}

TEST(RunDriver, ASourceThatDiffersFromItsChecksumListFailsTheRun)
{
    // A checksum list beside the sources names two of them, one with a
    // wrong digest, and a file that is not there; notes.txt is not listed.
    const std::string wrong = "00112233445566778899aabbccddeeff";
    struct
    {
        const char* what;
        bool quorl;      // --quorl --hash, else --hash
        bool one_wrong;  // the list gives a wrong digest for scan_0002.dpx
        int result;
    } cases[] = {
        {"--hash, a wrong digest", false, true, 1},
        {"--hash, right digests", false, false, 0},
        {"--quorl --hash, a wrong digest", true, true, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        driver_run d;
        d.run->SetHash(true);
        if (c.quorl)
            d.run->SetQuorl(true);
        // The stand-in writes no Matroska file to check.
        d.run->actions[Action_Check] = false;
        d.run->actions[Action_CheckChosen] = true;
        std::string list = ListLine(d, "scan_0001.dpx") + "0123456789abcdef0123456789abcdef  gone.dpx\n";
        list += c.one_wrong ? wrong + "  scan_0002.dpx\n" : ListLine(d, "scan_0002.dpx");
        d.dir.Write("scan/sums.md5", list);
        d.dir.Write("scan/notes.txt", "notes\n");
        d.Run();
        EXPECT_EQ(d.result, c.result) << d.err;
        EXPECT_EQ(d.fake.Called(), !c.quorl && !c.one_wrong);
        const std::string computed = ListLine(d, "scan_0002.dpx").substr(0, 32);
        const std::string error = "\nError: undecodable computed hashes are not same as hashes in hash files.\n"
                                  "       scan/scan_0002.dpx (computed " + computed + ", listed " + wrong + ")\n";
        EXPECT_EQ(d.Has(error), c.one_wrong) << d.err;
        EXPECT_EQ(d.Has("\nError: source files differ from their checksum lists (see below), " + d.dir.File("scan") +
                        " is not encoded.\n"),
                  c.one_wrong && !c.quorl)
            << d.err;
        // Files a list does not name, and names of a list that are not
        // there, are the conformance check's findings.
        EXPECT_EQ(d.Has("Warning: non-conforming files present but not listed in hash file.\n       scan/notes.txt\n"), c.quorl)
            << d.err;
        EXPECT_EQ(d.Has("Warning: non-conforming file names listed in hash file but not present.\n       scan/gone.dpx\n"), c.quorl)
            << d.err;
        EXPECT_FALSE(fs::exists(d.run->reversibility_file_name));
    }
}

TEST(RunDriver, TheCheckAfterEncodingReadsTheOutput)
{
    // The stand-in writes no Matroska file: the check says so and fails the
    // run; --no-check leaves it unread; -d prints the command only.
    for (int variant = 0; variant < 3; ++variant)
    {
        SCOPED_TRACE(variant);
        fake_ffmpeg_settings settings;
        settings.output_content = "not Matroska";
        driver_run d(settings);
        if (variant == 1)
        {
            d.run->actions[Action_Check] = false;
            d.run->actions[Action_CheckChosen] = true;
        }
        if (variant == 2)
            d.run->display_command = true;
        d.Run();
        const bool checked = variant == 0;
        EXPECT_EQ(d.result, checked ? 1 : 0) << d.err << d.out;
        EXPECT_EQ(d.out.find("output file can not be checked! Is it fine?") != std::string::npos, checked) << d.out;
        EXPECT_EQ(d.fake.Called(), variant != 2);
        // The printed command needs the reversibility data.
        EXPECT_EQ(fs::exists(d.run->reversibility_file_name), variant == 2);
    }
}

TEST(RunDriver, WithTheCommandPrintedOnlyAPrintedCommandKeepsTheReversibilityData)
{
    // -d keeps the reversibility data for the command it printed; a command
    // refused before it was printed (here a line break in the output name)
    // leaves nothing behind.
    for (bool refused : {false, true})
    {
        SCOPED_TRACE(refused);
        driver_run d;
        d.run->display_command = true;
        if (refused)
            d.run->output_name = d.dir.File("scan\n.mkv");
        d.Run();
        EXPECT_EQ(d.result, refused ? 1 : 0) << d.err;
        EXPECT_EQ(d.out.find(" && rm ") == std::string::npos, refused) << d.out;
        EXPECT_EQ(fs::exists(d.run->reversibility_file_name), !refused);
        EXPECT_FALSE(d.Has("reversibility data file is deleted")) << d.err;
    }
}

TEST(RunDriver, AStopDuringTheAnalysis)
{
    // Ctrl+C while the first input was analysed: nothing is encoded, the
    // reversibility data goes (even with -d) and the run fails.
    for (bool display : {false, true})
    {
        SCOPED_TRACE(display);
        driver_run d;
        d.run->display_command = display;
        d.run->stop_requested = true;
        d.Run();
        EXPECT_EQ(d.result, 1);
        EXPECT_FALSE(d.fake.Called());
        EXPECT_TRUE(d.Has("\nStopped by the user, the reversibility data file is deleted.\n")) << d.err;
        EXPECT_FALSE(d.Has(Incomplete));
        EXPECT_FALSE(fs::exists(d.run->reversibility_file_name));
        EXPECT_FALSE(d.run->stop_armed);
    }
}

TEST(RunDriver, VersionTwoWithTheCommandPrinted)
{
    driver_run d;
    d.run->display_command = true;
    d.run->actions[Action_Version2] = true;
    d.dir.Write("scan.inkwashed_reversibility_data.tmp", "not ours");
    d.Run();
    ASSERT_EQ(d.result, 0) << d.err;
    EXPECT_FALSE(d.fake.Called());
    // The printed command appends the version-2 data and removes it.
    EXPECT_NE(d.out.find(" && cat "), std::string::npos) << d.out;
    std::string v2 = ReadFile(d.run->reversibility_file_name);
    ASSERT_TRUE(test_reversibility::Version2_OneTrack(v2, 3));
    EXPECT_EQ(ReadFile(d.dir.File("scan.inkwashed_reversibility_data.tmp")), "not ours");
    EXPECT_FALSE(fs::exists(d.dir.File("scan.inkwashed_reversibility_data.tmp.1")));
}

TEST(RunDriver, AVersionTwoPassThatFailsLeavesNoOutput)
{
    // ffmpeg succeeds, but the version-2 data cannot be appended (here its
    // first pass is gone): the output is incomplete, it is removed and the
    // file that was there stays.
    for (bool existed : {false, true})
    {
        SCOPED_TRACE(existed);
        temp_dir names;
        fake_ffmpeg_settings settings;
        settings.output_content = "Matroska data";
        settings.also = "rm -f \"$(cat '" + names.File("rev") + "')\"";
        driver_run d(settings);
        names.Write("rev", d.run->reversibility_file_name);
        d.run->actions[Action_Version2] = true;
        d.run->answer_mode = Overwrite_Always;
        if (existed)
            d.dir.Write("scan.mkv", "the user's own file");
        d.Run();
        ASSERT_TRUE(d.fake.Called());
        EXPECT_EQ(d.result, 1) << d.err;
        EXPECT_TRUE(d.Has(Removed(d.run->output_name, existed))) << d.err;
        EXPECT_EQ(fs::exists(d.dir.File("scan.mkv")), existed);
        EXPECT_EQ(ReadFile(d.dir.File("scan.mkv")), existed ? "the user's own file" : "");
        EXPECT_EQ(PartialFiles(d.dir), std::vector<std::string>());
        EXPECT_EQ(d.out.find("can not be checked"), std::string::npos) << d.out;
    }
}

TEST(RunDriver, ErrorsInTheRegistryFailTheRun)
{
    fake_ffmpeg_settings settings;
    driver_run d(settings);
    d.run->actions[Action_Encode] = false;
    d.run->errors.Error(error_kind::input_coherency, error_type::undecodable, 0, "something");
    d.Run();
    EXPECT_EQ(d.result, 1);
    EXPECT_FALSE(d.fake.Called());
    EXPECT_FALSE(fs::exists(d.run->reversibility_file_name));
}

} // namespace
