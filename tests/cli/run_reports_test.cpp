// The run's reports: common prefix, log header, track report, the warnings
// question and the log file.
#include "cli/analysis_fixture.h"
#include "cli/run_reports.h"
#include "formats/dpx.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using test_support::temp_dir;
using namespace test_cli;

// A non-empty file_list_text is what marks a sequence with gaps. Its content does not show in the
// expected report, which just gains ", with gaps" after the range.
stream Sequence(const std::string& pattern, const std::string& first, const std::string& last, const std::string& flavour,
                bool gaps = false)
{
    stream s;
    s.first_file_name = pattern;
    s.pattern = pattern;
    s.first_number = first;
    s.last_number = last;
    s.file_list_text = gaps ? "a\nb\n" : "";
    s.flavour_name = flavour;
    return s;
}

// Pattern and frame numbers stay unset, so the track report prints the file name and the flavour
// without a range line in between.
stream Single(const std::string& name, const std::string& flavour)
{
    stream s;
    s.first_file_name = name;
    s.flavour_name = flavour;
    return s;
}

// Both members get the same path, so these tests cannot tell which of the two the report prints.
attachment Attached(const std::string& path)
{
    return {path, path};
}

// The expected texts are compared whole. They pin that the report does not end with a line break,
// since RunReports adds that itself.
TEST(RunReports, TrackReportGoldenTexts)
{
    auto run = NewRun({}, std::string());
    EXPECT_EQ(CommonPrefix(*run), "");
    EXPECT_EQ(TrackReport_Text(*run, CommonPrefix(*run)), "");

    run->streams.push_back(Sequence("/data/reel1/scan%04d.dpx", "0001", "0100", "DPX/Raw/RGB/10bit/U/BE/FilledA"));
    // A single stream shares its whole name with itself, yet the prefix stops after the last
    // separator, so the file name is still there to print.
    EXPECT_EQ(CommonPrefix(*run), "/data/reel1/");
    EXPECT_EQ(TrackReport_Text(*run, CommonPrefix(*run)), "Track 1:\n scan%04d.dpx\n (0001 --> 0100)\n DPX/Raw/RGB/10bit/U/BE/FilledA");

    // The numbers are strings and are printed as given, so "07" keeps its leading zero. The folder
    // "b/" lies below the common prefix and therefore stays in the printed name.
    run->streams.push_back(Sequence("/data/reel1/b/f%02d.tif", "07", "31", "TIFF/Raw/RGB/8bit/U", true));
    run->streams.push_back(Single("/data/reel1/sound/take.wav", "PCM/48kHz/16bit/2ch/S/LE"));
    run->attachments.push_back(Attached("/data/reel1/notes.txt"));
    run->attachments.push_back(Attached("/data/reel1/sums/list.md5"));
    run->empty_files.push_back(Attached("/data/reel1/empty.txt"));
    // Attachments and empty files lie under the same folder as the streams, so the prefix is
    // unchanged and can be cut from their names too.
    EXPECT_EQ(CommonPrefix(*run), "/data/reel1/");
    EXPECT_EQ(TrackReport_Text(*run, CommonPrefix(*run)),
              "Track 1:\n scan%04d.dpx\n (0001 --> 0100)\n DPX/Raw/RGB/10bit/U/BE/FilledA\n"
              "Track 2:\n b/f%02d.tif\n (07 --> 31, with gaps)\n TIFF/Raw/RGB/8bit/U\n"
              "Track 3:\n sound/take.wav\n PCM/48kHz/16bit/2ch/S/LE\n"
              "Attachments:\n notes.txt\n sums/list.md5\n empty.txt (empty)");

    // Names sharing a partial folder name are cut at the last separator.
    auto other = NewRun({}, std::string());
    // The two names have "reel1" in common, but there is no separator within those characters, so
    // nothing is left of the prefix and both names are printed in full.
    other->streams.push_back(Single("reel10\\a.wav", "A"));
    other->streams.push_back(Single("reel11\\b.wav", "B"));
    EXPECT_EQ(CommonPrefix(*other), "");
    other->attachments.push_back(Attached("x"));
    EXPECT_EQ(TrackReport_Text(*other, CommonPrefix(*other)), "Track 1:\n reel10\\a.wav\n A\nTrack 2:\n reel11\\b.wav\n B\nAttachments:\n x");
}

TEST(RunReports, TrackReportOfAnAnalysedFolder)
{
    temp_dir dir;
    dpx_fixture::spec spec;
    spec.SetRow(dpx::Raw_RGB_16_BE);
    spec.Width = 8;
    spec.Height = 2;
    WriteDpxSequence(dir, "reel", "scan", 1, 100, spec);
    auto run = NewRun({dir.File("reel")}, dir.File("doc.rev"));
    // The analysis fills in the streams that the report lists, so the rest of the test has no
    // meaning if it fails. The assertion stops here and shows the run's own errors.
    ASSERT_EQ(Analyse(*run), 0) << run->errors.ReportText();
    // A quiet run prints and logs nothing in RunReports, as the end of this test checks, so quiet
    // has to be off before the first call.
    run->quiet = false;

    run->log_text = std::make_unique<std::string>();
    // Only "reel --check" is expected in the header. The program name is dropped, "-b" and
    // "--bin-name" go together with their values, and "--hidden" goes because its index, 3, is put
    // into hidden_arguments.
    const char* argv[] = {"inkwashed", "-b", "/opt/ff mpeg", "--hidden", "--bin-name", "ffmpeg", "reel", "--check"};
    run->hidden_arguments.insert(3);
    testing::internal::CaptureStderr();
    RunReports(*run, argv, 8);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string report = "Track 1:\n scan%04d.dpx\n (0001 --> 0100)\n DPX/Raw/RGB/16bit/U/BE";
    // The header goes to the log alone; stderr gets just the track report and its closing line
    // break.
    EXPECT_EQ(err, report + "\n");
    std::string header = "INKwashed " INKWASHED_VERSION ", FFmpeg " + run->FFmpegVersion() +
                         "\nParameters used: reel --check\n\nPackage name: reel\n";
    EXPECT_EQ(*run->log_text, header + report + "\n");

    // What an input wrote to the log before (a Matroska input's report)
    // follows the header, and the track report begins on a line of its own.
    const std::string restored = "\nInfo: Reversibility data created by INKwashed 1.0.";
    // The restored text has no line break at its end, so RunReports must add one before "Track
    // 1:". It also has to put the header in front of text that is already in the log.
    run->log_text = std::make_unique<std::string>(restored);
    testing::internal::CaptureStderr();
    RunReports(*run, argv, 8);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*run->log_text, header + restored + "\n" + report + "\n");

    // Without encoding, no FFmpeg version; quiet: nothing at all.
    run->actions[Action_Encode] = false;
    // An argument count of 1 covers just the program name, so nothing follows "Parameters used:".
    // The empty version drops the FFmpeg part, and with encoding off there is no package name line
    // either.
    EXPECT_EQ(LogHeader_Text(*run, argv, 1, std::string()), "INKwashed " INKWASHED_VERSION "\nParameters used:\n\n");
    run->quiet = true;
    // The string is emptied but not released: the run still keeps a log, so finding it empty
    // afterwards shows that RunReports wrote nothing to it.
    run->log_text->clear();
    testing::internal::CaptureStderr();
    RunReports(*run, argv, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(*run->log_text, "");

    // No stream and no attachment: an empty line.
    auto empty = NewRun({}, std::string());
    empty->quiet = false;
    testing::internal::CaptureStderr();
    RunReports(*empty, argv, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n");
}

// The counter and the answer live outside the callback so that a plain function can reach them.
// Each case must set both again before its calls, or counts from the case before would carry over.
int answers = 0;
bool answer_yes = false;
bool CountingYesNo(const std::string& question)
{
    EXPECT_EQ(question, "Do you want to continue despite warnings?");
    ++answers;
    return answer_yes;
}

TEST(RunReports, WarningsQuestion)
{
    // Here result is what WarningsQuestion returns, 0 to go on and 1 to stop, and asked is how
    // often the callback ran. The "-n" and "-y" rows hold the opposite answer in yes, so a
    // callback used by mistake would show in the result as well.
    struct
    {
        const char* what;
        int mode;
        bool encode, check, with_stream, yes;
        int result;
        int asked;
    } cases[] = {
        {"-n", Overwrite_Never, true, false, true, true, 1, 0},
        {"-y", Overwrite_Always, true, false, true, false, 0, 0},
        {"ask, yes", Overwrite_Ask, true, false, true, true, 0, 1},
        {"ask, no", Overwrite_Ask, true, false, true, false, 1, 1},
        {"decode only", Overwrite_Ask, false, false, true, false, 0, 0},
        {"encode, no stream", Overwrite_Ask, true, false, false, false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto run = NewRun({}, std::string());
        // The refusal message names the input, so "film" here has to match the text expected at
        // the end of the loop.
        run->inputs = {"film"};
        run->answer_mode = c.mode;
        run->actions[Action_Encode] = c.encode;
        run->actions[Action_Check] = c.check;
        if (c.with_stream)
            run->streams.push_back(Single("a.wav", "A"));
        run->ask_yes_no = CountingYesNo;
        answers = 0;
        answer_yes = c.yes;
        testing::internal::CaptureStderr();
        // This call must come before the error is added. Its silence is checked by the comparison
        // of stderr below, since one capture covers both calls.
        EXPECT_EQ(WarningsQuestion(*run), 0); // no warning: nothing asked, nothing printed
        run->errors.Error(error_kind::input_coherency, error_type::incoherent, 0, "film/a.dpx");
        int result = WarningsQuestion(*run);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(answers, c.asked);
        // A refusal before encoding says what it means.
        const bool not_encoded = c.result && c.encode && c.with_stream;
        // The warnings themselves are printed in each case, also where no question follows, as in
        // "decode only".
        EXPECT_EQ(err, run->errors.ReportText() + "\n" +
                           (not_encoded ? "\nError: warnings not accepted, film is not encoded.\n" : ""));
    }

    // A check with an output name asks too; no callback refuses.
    auto run = NewRun({}, std::string());
    run->answer_mode = Overwrite_Ask;
    run->actions[Action_Encode] = false;
    run->actions[Action_Check] = true;
    // The "decode only" row above has neither the check nor this name and goes on without asking.
    // Here ask_yes_no is not set by the test, and the result is 1.
    run->output_name = "out";
    run->streams.push_back(Single("a.wav", "A"));
    run->errors.Error(error_kind::input_coherency, error_type::incoherent, 0, "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(WarningsQuestion(*run), 1);
    testing::internal::GetCapturedStderr();
}

TEST(RunReports, LogFile)
{
    temp_dir dir;
    auto run = NewRun({}, std::string());
    run->log_name = dir.File("logs/run.log");
    EXPECT_EQ(LogFile_Write(*run, 0), 0); // no log kept
    // The second argument of LogFile_Write is the run's result so far, which comes back unchanged
    // when the log is written.
    run->log_text = std::make_unique<std::string>("first\n");
    EXPECT_EQ(LogFile_Write(*run, 0), 0);
    EXPECT_EQ(test_support::ReadFile(run->log_name), "first\n");

    // -n: refused, and 1 whatever the result was.
    *run->log_text = "second\n";
    run->answer_mode = Overwrite_Never;
    testing::internal::CaptureStderr();
    // The 5 becomes 1 here, unlike a log that cannot be created, where an earlier failure code is
    // kept.
    EXPECT_EQ(LogFile_Write(*run, 5), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: File '" + run->log_name + "' already exists.\n");
    EXPECT_EQ(test_support::ReadFile(run->log_name), "first\n");

    // -y: replaced, the result kept.
    run->answer_mode = Overwrite_Always;
    EXPECT_EQ(LogFile_Write(*run, 5), 5);
    EXPECT_EQ(test_support::ReadFile(run->log_name), "second\n");

    // Asked: no keeps the file, yes replaces it.
    run->answer_mode = Overwrite_Ask;
    *run->log_text = "third\n";
    // The callback captures nothing, so the question and the answer are static. The test changes
    // yes between two calls without setting the callback again.
    static std::string asked;
    static bool yes = false;
    run->ask_yes_no = [](const std::string& q) {
        asked = q;
        return yes;
    };
    EXPECT_EQ(LogFile_Write(*run, 0), 1);
    EXPECT_EQ(asked, "File '" + run->log_name + "' already exists. Overwrite?");
    EXPECT_EQ(test_support::ReadFile(run->log_name), "second\n");
    yes = true;
    EXPECT_EQ(LogFile_Write(*run, 0), 0);
    EXPECT_EQ(test_support::ReadFile(run->log_name), "third\n");

    // A log that cannot be created keeps an earlier failure code.
    dir.Write("blocker", "x");
    // "blocker" is a regular file, so no folder of that name can hold the log, and creating it
    // fails whatever the permissions are.
    run->log_name = dir.File("blocker/run.log");
    testing::internal::CaptureStderr();
    EXPECT_EQ(LogFile_Write(*run, 0), 1);
    EXPECT_EQ(LogFile_Write(*run, 3), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: File '" + run->log_name + "' can not be created.\nError: File '" + run->log_name + "' can not be created.\n");

    // Quiet: the log holds only what later steps appended.
    temp_dir reel;
    auto quiet = NewRun({reel.Path()}, std::string());
    quiet->log_name = reel.File("q.log");
    quiet->log_text = std::make_unique<std::string>();
    const char* argv[] = {"inkwashed", "x"};
    // The test leaves quiet as NewRun set it, so neither the header nor the report reaches the
    // log.
    RunReports(*quiet, argv, 2);
    *quiet->log_text += "later\n";
    EXPECT_EQ(LogFile_Write(*quiet, 0), 0);
    EXPECT_EQ(test_support::ReadFile(quiet->log_name), "later\n");
}

// The log takes its name once complete: what stands under the name is never
// opened, so a FIFO cannot hold the run and a second name of another file is
// replaced without cutting that file; nothing is left beside the name.
TEST(RunReports, LogFileNeverOpensWhatStandsUnderItsName)
{
    namespace fs = std::filesystem;
    temp_dir dir;
    dir.Write("source.dpx", "the only copy");
    // Both names stand for one file, so opening the log name for writing with truncation would
    // also empty source.dpx.
    fs::create_hard_link(dir.File("source.dpx"), dir.File("second_name.log"));
    dir.Write("target.txt", "linked");
    // Writing through the link would change target.txt, so the log has to replace the link itself.
    fs::create_symlink(dir.File("target.txt"), dir.File("link.log"));
    // Opening a FIFO for writing normally blocks until something reads from it, and nothing does
    // here.
    ASSERT_EQ(mkfifo(dir.File("pipe.log").c_str(), 0600), 0);
    ASSERT_TRUE(test_support::MakeUnixSocket(dir.File("socket.log")));
    fs::create_directory(dir.File("folder.log"));

    auto run = NewRun({}, std::string());
    run->log_text = std::make_unique<std::string>("log\n");
    // Replacing is allowed, so the refusals below come from the kind of file and not from the
    // answer mode.
    run->answer_mode = Overwrite_Always;
    {
        // The guard lives as long as this block, so it covers just the calls that could hang.
        const test_support::watchdog guard(60, "the log file's open waited on what is not a regular file");
        for (const char* name : {"pipe.log", "socket.log", "folder.log"})
        {
            SCOPED_TRACE(name);
            run->log_name = dir.File(name);
            testing::internal::CaptureStderr();
            EXPECT_EQ(LogFile_Write(*run, 0), 1);
            EXPECT_EQ(LogFile_Write(*run, 3), 3);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: File '" + run->log_name + "' is not a regular file.\nError: File '" +
                                                                  run->log_name + "' is not a regular file.\n");
        }
    }
    // The refused entries must still be what they were, not removed or replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(dir.File("pipe.log")));
    EXPECT_TRUE(fs::is_directory(dir.File("folder.log")));

    for (const char* name : {"second_name.log", "link.log"})
    {
        SCOPED_TRACE(name);
        run->log_name = dir.File(name);
        EXPECT_EQ(LogFile_Write(*run, 0), 0);
        EXPECT_EQ(test_support::ReadFile(run->log_name), "log\n");
        EXPECT_FALSE(fs::is_symlink(run->log_name));
    }
    EXPECT_EQ(test_support::ReadFile(dir.File("source.dpx")), "the only copy");
    EXPECT_EQ(test_support::ReadFile(dir.File("target.txt")), "linked");

    // Refused (-n): nothing under the name changes, nothing is left beside it.
    run->answer_mode = Overwrite_Never;
    *run->log_text = "other\n";
    // log_name is still link.log from the last pass of the loop, which now holds "log\n".
    testing::internal::CaptureStderr();
    EXPECT_EQ(LogFile_Write(*run, 0), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(test_support::ReadFile(run->log_name), "log\n");
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
    {
        EXPECT_EQ(entry.path().filename().string().find(".inkwashed_partial"), std::string::npos) << entry.path();
        ++entries;
    }
    // The seven are source.dpx, second_name.log, target.txt, link.log, pipe.log, socket.log and
    // folder.log. The iterator does not descend into folders, so a partial file left behind would
    // make eight.
    EXPECT_EQ(entries, 7u);
}

// The log never replaces a file the run restored or compared, also when its
// name led elsewhere while the file did not exist yet (here a folder link; a
// file system that ignores case does the same with "Reel/Notes.txt"): the
// file stays, the log is not written. A log beside those files is.
TEST(RunReports, LogFileNeverReplacesARestoredFile)
{
    namespace fs = std::filesystem;
    temp_dir dir;
    dir.Write("out/reel/notes.txt", "restored");
    dir.Write("src/reel/f_000001.dpx", "source");
    fs::create_directory_symlink(dir.File("out/reel"), dir.File("Reel"));
    auto run = NewRun({}, std::string());
    run->log_text = std::make_unique<std::string>("log\n");
    run->answer_mode = Overwrite_Always;
    // Each entry holds a base folder, names relative to it, and a flag that chooses the word in
    // the message: true gives "restored", false gives "checked". The test creates no file for
    // "reel/scans/f_000001.dpx", so a listed name may have nothing on disk.
    run->restored = {{dir.File("out/"), {"reel/scans/f_000001.dpx", "reel/notes.txt"}, true},
                     {dir.File("src/"), {"reel/f_000001.dpx"}, false}};
    // The rows reach a listed file by its own name, through the folder link, and by a path with
    // "..". The message gives the base folder plus the listed name, however the log name was
    // spelled.
    const struct
    {
        const char* log;
        std::string file;
        const char* verb;
    } cases[] = {
        {"out/reel/notes.txt", dir.File("out/reel/notes.txt"), "restored"},
        {"Reel/notes.txt", dir.File("out/reel/notes.txt"), "restored"},
        {"src/reel/../reel/f_000001.dpx", dir.File("src/reel/f_000001.dpx"), "checked"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.log);
        run->log_name = dir.File(c.log);
        testing::internal::CaptureStderr();
        EXPECT_EQ(LogFile_Write(*run, 0), 1);
        // An earlier failure code is kept, while a result of 0 turns into 1.
        EXPECT_EQ(LogFile_Write(*run, 3), 3);
        const std::string message =
            "Error: File '" + run->log_name + "' is the file " + c.file + " that the run " + c.verb + ", the log is not written over it.\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message + message);
    }
    EXPECT_EQ(test_support::ReadFile(dir.File("out/reel/notes.txt")), "restored");
    EXPECT_EQ(test_support::ReadFile(dir.File("src/reel/f_000001.dpx")), "source");

    // This name lies inside a listed base folder but is not a listed file, so the folder alone
    // does not block the log.
    run->log_name = dir.File("out/restore.log");
    EXPECT_EQ(LogFile_Write(*run, 0), 0);
    EXPECT_EQ(test_support::ReadFile(run->log_name), "log\n");
}

} // namespace
