// The names a run writes, checked against its inputs: the same file by
// another spelling, a link or a second name, a file inside an input folder
// that exists or not yet, what is not a regular file, and names outside every
// input; the written names against one another.
#include "cli/analysis_fixture.h"
#include "cli/output_name.h"
#include "cli/workspace.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;
using test_support::temp_dir;

// Lays out folders, links and special files, then asks OutputName_Conflict() about one name at a
// time. The answer is the end of a sentence about that name, or an empty text when it may be
// written.
TEST(OutputName, ConflictsWithTheInputs)
{
    temp_dir dir;
    dir.Write("rc3/scans/reel_000024.dpx", "frame");
    dir.Write("rc2/reel.md5", "sums");
    dir.Write("elsewhere/readme.txt", "text");
    // A second path to the input folder. A name that goes through it has to be resolved before it
    // is compared, or link_to_rc3/new.mkv would seem to lie outside.
    fs::create_directory_symlink(dir.File("rc3"), dir.File("link_to_rc3"));
    // A hard link is the same file under a path that shows nothing of it, so it can be recognised
    // only by comparing the file itself with the listed input files.
    fs::create_hard_link(dir.File("rc3/scans/reel_000024.dpx"), dir.File("elsewhere/second_name.dpx"));
    // Nobody reads from this FIFO, so opening it for writing would block: a check that did so
    // would hang here.
    ASSERT_EQ(mkfifo(dir.File("elsewhere/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(test_support::MakeUnixSocket(dir.File("elsewhere/socket")));
    fs::create_symlink(dir.File("elsewhere/pipe"), dir.File("link_to_pipe"));
    const std::string rc3 = dir.File("rc3");
    const std::string frame = dir.File("rc3/scans/reel_000024.dpx");
    // The list holds the frame alone. reel.md5 is not in it and is still refused, through the
    // input folder that it lies in.
    const std::vector<FileEntry> files = {{frame, 5}};

    // Some accepted rows are near misses: rc3.mkv and rc30/new.mkv begin with the letters of rc3
    // without being inside it, so whole path components have to be compared. The rows with
    // no_folder pass through a folder that does not exist: elsewhere/no_folder/../../rc3/new.mkv
    // steps back twice and ends in rc3. rc3/scans is a folder, yet the reason given is its place
    // in the input, so that question takes precedence over the one about regular files.
    const struct
    {
        const char* name;
        std::vector<std::string> inputs; // empty: the folder rc3
        std::string reason;
    } cases[] = {
        {"rc3/scans/reel_000024.dpx", {}, "is inside the input directory " + rc3},
        {"rc3/scans/new.mkv", {}, "is inside the input directory " + rc3},
        {"rc3/no_folder_yet/new.mkv", {}, "is inside the input directory " + rc3},
        {"link_to_rc3/new.mkv", {}, "is inside the input directory " + rc3},
        {"elsewhere/../rc3/new.mkv", {}, "is inside the input directory " + rc3},
        {"elsewhere/no_folder/../../rc3/new.mkv", {}, "is inside the input directory " + rc3},
        {"rc3", {}, "is one of the inputs"},
        {"rc3/", {}, "is one of the inputs"},
        {"link_to_rc3", {}, "is one of the inputs"},
        {"rc2/reel.md5", {dir.File("rc2")}, "is inside the input directory " + dir.File("rc2")},
        {"rc3/scans/./reel_000024.dpx", {frame}, "is one of the inputs"},
        {"elsewhere/second_name.dpx", {}, "is the input file " + frame + " under another name"},
        {"rc3.mkv", {}, ""},
        {"elsewhere/readme.txt", {}, ""},
        {"rc3/../rc3.mkv", {}, ""},
        {"rc30/new.mkv", {}, ""},
        {"elsewhere/pipe", {}, "is not a regular file"},
        {"link_to_pipe", {}, "is not a regular file"},
        {"elsewhere/socket", {}, "is not a regular file"},
        {"elsewhere", {}, "is not a regular file"},
        {"rc3/scans", {}, "is inside the input directory " + rc3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> inputs = c.inputs.empty() ? std::vector<std::string>{rc3} : c.inputs;
        EXPECT_EQ(OutputName_Conflict(dir.File(c.name), inputs, files), c.reason);
    }
    // An empty name conflicts with nothing. /dev/null exists and is a device, so it is refused
    // although it lies outside the inputs.
    EXPECT_EQ(OutputName_Conflict("", {rc3}, files), "");
    EXPECT_EQ(OutputName_Conflict("/dev/null", {rc3}, files), "is not a regular file");
}

// SameFile() has to answer for files that exist and for names not yet created. The hard link can
// be matched only by the file on disk; for new names the path alone has to decide, once its links
// and .. parts are resolved.
TEST(OutputName, SameFile)
{
    temp_dir dir;
    dir.Write("a/file.txt", "x");
    dir.Write("a/other.txt", "y");
    fs::create_directory(dir.File("b"));
    fs::create_directory_symlink(dir.File("a"), dir.File("link_to_a"));
    fs::create_hard_link(dir.File("a/file.txt"), dir.File("b/second_name.txt"));
    // link_to_a leads to a, so link_to_a/new.mkv ends as a/new.mkv. b/no_folder/../../a/new.mkv
    // steps back over no_folder and b and ends there too. a/new.mkv.log shows that a common
    // beginning is not enough.
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"a/file.txt", "a/file.txt", true},
        {"a/file.txt", "a/./file.txt", true},
        {"a/file.txt", "b/../a/file.txt", true},
        {"a/file.txt", "link_to_a/file.txt", true},
        {"a/file.txt", "b/second_name.txt", true},
        {"a/new.mkv", "link_to_a/new.mkv", true},        // neither exists yet
        {"a/new.mkv", "b/../a/new.mkv", true},
        {"a/no_folder/new.mkv", "a/no_folder/new.mkv", true},
        {"a/no_folder/../new.mkv", "a/new.mkv", true},     // as it is once the folder is made
        {"b/no_folder/../../a/new.mkv", "link_to_a/new.mkv", true},
        {"a/file.txt", "a/other.txt", false},
        {"a/file.txt", "a/new.mkv", false},
        {"a/new.mkv", "b/new.mkv", false},
        {"a/new.mkv", "a/new.mkv.log", false},
        {"a/no_folder/../new.mkv", "a/no_folder/new.mkv", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(SameFile(dir.File(c.a), dir.File(c.b)), c.same);
        // Asked the other way round as well: the answer must not depend on which name comes first.
        EXPECT_EQ(SameFile(dir.File(c.b), dir.File(c.a)), c.same);
    }
}

// Which names a run writes, and the refusal of each: against the inputs, and
// a written name that is another one (the later one of the list is named).
TEST(OutputName, WrittenNamesRefused)
{
    temp_dir dir;
    dir.Write("rc3/scans/reel_000024.dpx", "frame");
    // The default output name for the input rc3. That the file already exists is no reason to
    // refuse it, since it is a regular file outside the inputs.
    dir.Write("rc3.mkv", "archive of the user");
    const std::string rc3 = dir.File("rc3");
    const std::string frame = dir.File("rc3/scans/reel_000024.dpx");
    const std::string x = dir.File("x.mkv");
    // The first piece of advice ends a refusal over an input, the second one a refusal over
    // another written name.
    const std::string inside = "\nPlease choose an output name outside of the inputs.\n";
    const std::string apart = "\nPlease choose a different name for each file the run writes.\n";

    // Default values let a row give only the fields it is about. Designated initialisers have to
    // follow the order of declaration, so moving a field here means reordering it in the rows.
    struct settings
    {
        std::string output{}, framemd5{}, reversibility{};
        bool framemd5_asked = false;
        // Marks the data file as the run's own, which lifts the check of its name: the row that
        // sets it uses rc3/x.data, inside the input folder, and is accepted.
        bool reversibility_temporary = false;
        std::string log{};
    };
    // When packing, names left out have defaults that take part in the comparison: rc3.mkv for the
    // output, and rc3.framemd5 once framemd5 is asked for. A framemd5 name without that request is
    // not written, so it may equal the output. Without packing, the log is still held against the
    // inputs, but not against -o or -r.
    const struct
    {
        const char* title;
        bool packing;
        settings given;
        std::string message; // empty: accepted
    } cases[] = {
        {"log naming a source", false, {.log = frame}, "Error: the log file " + frame + " is inside the input directory " + rc3 + "." + inside},
        {"log naming a source, packing", true, {.log = frame}, "Error: the log file " + frame + " is inside the input directory " + rc3 + "." + inside},
        {"log naming the output", true, {.output = x, .log = x}, "Error: the log file " + x + " is also the output file." + apart},
        {"log naming the default output", true, {.log = dir.File("./rc3.mkv")},
         "Error: the log file " + dir.File("./rc3.mkv") + " is also the output file." + apart},
        {"log naming the default framemd5", true, {.framemd5_asked = true, .log = dir.File("rc3.framemd5")},
         "Error: the log file " + dir.File("rc3.framemd5") + " is also the framemd5 file." + apart},
        {"-r naming the output", true, {.output = x, .reversibility = dir.File("rc3/../x.mkv")},
         "Error: the reversibility data file " + dir.File("rc3/../x.mkv") + " is also the output file." + apart},
        {"-r naming the log", true, {.reversibility = dir.File("run.log"), .log = dir.File("run.log")},
         "Error: the log file " + dir.File("run.log") + " is also the reversibility data file." + apart},
        {"-r naming a source", true, {.reversibility = frame},
         "Error: the reversibility data file " + frame + " is inside the input directory " + rc3 + "." + inside},
        {"framemd5 naming the output", true, {.output = x, .framemd5 = x, .framemd5_asked = true},
         "Error: the framemd5 file " + x + " is also the output file." + apart},
        {"framemd5 name not asked for", true, {.output = x, .framemd5 = x}, ""},
        {"-r naming a FIFO", true, {.reversibility = dir.File("pipe")},
         "Error: the reversibility data file " + dir.File("pipe") + " is not a regular file.\nPlease choose a new name, or the name of a regular file.\n"},
        {"the run's own temporary file", true, {.reversibility = dir.File("rc3/x.data"), .reversibility_temporary = true}, ""},
        // A restore: -o is its folder, -r is not written.
        {"restore, log naming -o", false, {.output = x, .log = x}, ""},
        {"restore, log naming -r", false, {.reversibility = dir.File("run.log"), .log = dir.File("run.log")}, ""},
        {"restore, -r naming a source", false, {.reversibility = frame}, ""},
        {"different names", true, {.output = x, .framemd5 = dir.File("x.framemd5"), .reversibility = dir.File("x.data"), .framemd5_asked = true, .log = dir.File("x.log")}, ""},
    };
    // The table holds only the name of the FIFO. It has to exist before the loop, because the
    // refusal depends on what the path is when the names are checked.
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        // Each row needs a new run, since the check can change it: a refused log loses its text.
        std::unique_ptr<core> run = test_cli::NewRun({rc3}, c.given.reversibility);
        // The input files have to be listed first, because WrittenNames_Refused() is given no
        // inputs other than those in the run.
        ASSERT_EQ(run->BuildFileList(run->files), 0);
        run->output_name = c.given.output;
        run->framemd5_name = c.given.framemd5;
        run->actions[Action_FrameMd5] = c.given.framemd5_asked;
        run->reversibility_file_temporary = c.given.reversibility_temporary;
        run->log_name = c.given.log;
        // The log text exists only in a run with a log name. Whether it is still there after the
        // check is tested below.
        if (!c.given.log.empty())
            run->log_text = std::make_unique<std::string>();
        testing::internal::CaptureStderr();
        const bool refused = WrittenNames_Refused(*run, c.packing);
        // With an empty message this also requires that an accepted run prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(refused, !c.message.empty());
        // A refused log is not written at the end over what it named.
        EXPECT_EQ(run->log_text != nullptr, !c.given.log.empty() && c.message.find("the log file") == std::string::npos);
    }
}

// Runs the analysis itself with an output name inside the scanned folder. With Action_Encode on,
// it returns 1 with the message and no stream; with it off, the same name passes, the result is 0
// and the streams are filled.
TEST(OutputName, ARefusedNameStopsTheAnalysisBeforeTheFirstInputToPack)
{
    // Packing only: a restore takes -o for its folder.
    for (bool encode : {true, false})
    {
        SCOPED_TRACE(encode);
        temp_dir dir;
        test_cli::WriteDpxSequence(dir, "scan", "scan_", 1, 2, dpx_fixture::spec());
        // The data file lies beside the folder and not in it, so it gives no reason of its own for
        // a refusal.
        std::unique_ptr<core> run = test_cli::NewRun({dir.File("scan")}, dir.File("scan.inkwashed_reversibility_data"));
        run->output_name = dir.File("scan/scan.mkv");
        run->actions[Action_Encode] = encode;
        run->actions[Action_CheckPaddingChosen] = true;
        test_cli::output o = test_cli::AnalyseCaptured(*run);
        const std::string message = "Error: the output file " + run->output_name + " is inside the input directory " + dir.File("scan") +
                                    ".\nPlease choose an output name outside of the inputs.\n";
        EXPECT_EQ(o.result, encode ? 1 : 0) << o.err;
        EXPECT_EQ(o.err.find(message) != std::string::npos, encode) << o.err;
        // An empty list shows that the refusal came before the first input was taken up, not
        // merely before the output was opened.
        EXPECT_EQ(run->streams.empty(), encode);
        EXPECT_FALSE(fs::exists(run->reversibility_file_name));
    }
}

// The program as a user runs it, naming for what it writes one of its
// inputs (a source, a checksum list, the archive), the output, another
// written name or what is not a regular file: refused before anything is
// read or written, in packing, restoring and checking runs; the inputs stay
// as they were, byte for byte, nothing is left in the temporary folder, and
// no run waits on a FIFO (the watchdog ends a run that would).
TEST(OutputName, RunsNamingWhatTheyMayNotWrite)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    test_cli::workspace w;
    w.Shell("mkdir -p reel/scans");
    // Writes f_000001.dpx to f_000003.dpx, as image2 counts from 1 by default. It does not create
    // folders, so the mkdir has to come first.
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 3 -pix_fmt rgb24 -f image2 reel/scans/f_%06d.dpx");
    // md5sum runs inside reel, so the list holds names relative to that folder, such as
    // scans/f_000001.dpx.
    w.Shell("echo notes > reel/notes.txt && (cd reel && md5sum scans/*.dpx > reel.md5)");
    // Packed without -o, so the archive gets the default name reel.mkv. Later packing runs of reel
    // have the same default output.
    test_cli::program_result pack = w.Inkwashed({"reel"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // clip is a copy of reel, and the FIFO clip.mkv sits at its default output name, so a run can
    // be refused without any name being given. second_name.dpx is a hard link to the third frame.
    w.Shell("mkdir archives && cp reel.mkv archives/ && cp -R reel clip && ln reel/scans/f_000003.dpx second_name.dpx && "
            "mkfifo pipe pipe.mkv clip.mkv");
    ASSERT_TRUE(test_support::MakeUnixSocket(w.Path("socket")));

    // Maps the files of the three folders, and the archive, to their bytes. The folder goes in
    // front of the name because reel and clip hold the same names, which would otherwise overwrite
    // each other in the map.
    const auto inputs = [&w] {
        std::map<std::string, std::string> all;
        for (const char* folder : {"reel", "clip", "archives"})
            for (const auto& [name, bytes] : test_cli::Tree(w.Path(folder)))
                all[std::string(folder) + "/" + name] = bytes;
        all["reel.mkv"] = test_support::ReadFile(w.Path("reel.mkv"));
        return all;
    };
    const auto before = inputs();
    // Five files in reel (three frames, notes.txt and reel.md5), five in clip, one in archives,
    // and reel.mkv: 5 + 5 + 1 + 1 = 12. With another count the comparisons below would not cover
    // what they are meant to.
    ASSERT_EQ(before.size(), 12u);

    const std::string outside = ".\nPlease choose an output name outside of the inputs.\n";
    const std::string apart = ".\nPlease choose a different name for each file the run writes.\n";
    const std::string not_regular = " is not a regular file.\nPlease choose a new name, or the name of a regular file.\n";
    // The names are relative to the workspace, and the messages repeat them as typed: ./x.mkv
    // stays ./x.mkv.
    const std::vector<std::string> packing = {"-y", "--check", "reel"};
    const std::vector<std::string> restoring = {"-y", "reel.mkv", "-o", "restored"};
    // The archive is the output of a packing run but an input of a restore, a check or --info, so
    // --log-name reel.mkv gets a different message in each of the two groups.
    const struct
    {
        // A reference lets rows share packing and restoring. Rows with a list of their own bind it
        // to a temporary, which lives as long as the array because the array is initialised with
        // braces.
        const std::vector<std::string>& run;
        std::vector<std::string> names;
        std::string message;
    } cases[] = {
        {packing, {"-r", "reel/notes.txt"}, "Error: the reversibility data file reel/notes.txt is inside the input directory reel" + outside},
        {packing, {"-r", "reel/scans/f_000002.dpx"},
         "Error: the reversibility data file reel/scans/f_000002.dpx is inside the input directory reel" + outside},
        {packing, {"-r", "reel/reel.md5"}, "Error: the reversibility data file reel/reel.md5 is inside the input directory reel" + outside},
        {packing, {"-r", "second_name.dpx"},
         "Error: the reversibility data file second_name.dpx is the input file reel/scans/f_000003.dpx under another name" + outside},
        {packing, {"--log-name", "reel/scans/f_000002.dpx"},
         "Error: the log file reel/scans/f_000002.dpx is inside the input directory reel" + outside},
        {packing, {"--log-name", "reel/reel.md5"}, "Error: the log file reel/reel.md5 is inside the input directory reel" + outside},
        {packing, {"--log-name", "second_name.dpx"},
         "Error: the log file second_name.dpx is the input file reel/scans/f_000003.dpx under another name" + outside},
        {packing, {"-o", "x.mkv", "--log-name", "x.mkv"}, "Error: the log file x.mkv is also the output file" + apart},
        {packing, {"-o", "x.mkv", "-r", "./x.mkv"}, "Error: the reversibility data file ./x.mkv is also the output file" + apart},
        // The archive of an earlier run is this run's output by default.
        {packing, {"--log-name", "reel.mkv"}, "Error: the log file reel.mkv is also the output file" + apart},
        {packing, {"-r", "reel.mkv"}, "Error: the reversibility data file reel.mkv is also the output file" + apart},
        {packing, {"-r", "x.log", "--log-name", "x.log"}, "Error: the log file x.log is also the reversibility data file" + apart},
        {packing, {"-o", "pipe.mkv"}, "Error: the output file pipe.mkv" + not_regular},
        {packing, {"-o", "socket"}, "Error: the output file socket" + not_regular},
        {packing, {"-o", "/dev/null"}, "Error: the output file /dev/null" + not_regular},
        {packing, {"-o", "archives"}, "Error: the output file archives" + not_regular},
        {packing, {"-r", "pipe"}, "Error: the reversibility data file pipe" + not_regular},
        {packing, {"--framemd5-name", "pipe"}, "Error: the framemd5 file pipe" + not_regular},
        {packing, {"--log-name", "pipe"}, "Error: the log file pipe" + not_regular},
        {{"-y", "--check", "clip"}, {}, "Error: the output file clip.mkv" + not_regular},
        {restoring, {"--log-name", "reel.mkv"}, "Error: the log file reel.mkv is one of the inputs" + outside},
        {restoring, {"--log-name", "./reel.mkv"}, "Error: the log file ./reel.mkv is one of the inputs" + outside},
        {restoring, {"--log-name", "pipe"}, "Error: the log file pipe" + not_regular},
        {{"-y", "archives", "-o", "restored"}, {"--log-name", "archives/reel.mkv"},
         "Error: the log file archives/reel.mkv is inside the input directory archives" + outside},
        {{"-y", "--check", "reel.mkv", "-o", "."}, {"--log-name", "reel.mkv"}, "Error: the log file reel.mkv is one of the inputs" + outside},
        {{"--info", "reel.mkv"}, {"--log-name", "reel.mkv"}, "Error: the log file reel.mkv is one of the inputs" + outside},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments = c.run;
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        std::string shown;
        for (const std::string& a : arguments)
            shown += " " + a;
        SCOPED_TRACE(shown);
        test_cli::program_result refused = w.Inkwashed(arguments, 120);
        // 124 is the status with which timeout reports that the time ran out; 137 is 128 + 9, a
        // process ended by SIGKILL.
        EXPECT_EQ(refused.status, 1) << refused.err << refused.out; // not the watchdog's 124 or 137
        // The message is searched for and not compared whole, so other lines on standard error do
        // not matter.
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        // Compared inside EXPECT_TRUE(), so a failure does not print the bytes of the files, as
        // EXPECT_EQ() would try to.
        EXPECT_TRUE(inputs() == before);
        // pipe is not part of the comparison above. Its type shows whether a run has put a regular
        // file in its place.
        EXPECT_TRUE(fs::is_fifo(w.Path("pipe")));
        // These are the names that the rows give for an output, a log and a restore folder; none
        // may exist after a refusal.
        for (const char* written : {"x.mkv", "x.log", "restored"})
            EXPECT_FALSE(fs::exists(w.Path(written))) << written;
        EXPECT_TRUE(fs::is_empty(w.tmp.Path())) << w.tmp.Path();
    }

    // A restore writes no reversibility data: -r naming its archive is left
    // alone, and the files come back exact.
    test_cli::program_result restore = w.Inkwashed({"-y", "reel.mkv", "-o", "restored", "-r", "reel.mkv"}, 120);
    // This restore comes after the loop, which requires that the folder restored does not exist.
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_TRUE(inputs() == before);
    // The whole folder comes back, notes.txt and reel.md5 as well as the frames.
    EXPECT_TRUE(test_cli::Tree(w.Path("restored/reel")) == test_cli::Tree(w.Path("reel")));
}

// A restore or a check whose log name is one of the files it restores or
// compares (an attachment or a frame, of an archive of version 1 or 2, under
// the folder named with -o or the default one, or by another spelling):
// refused once the archive's stored names are read, before any file is
// written or compared; nothing is restored, the sources and the archives
// stay as they were, byte for byte, and no log is written. A log beside the
// restored files is written as before.
TEST(OutputName, RestoresWithALogNamingARestoredFile)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    test_cli::workspace w;
    w.Shell("mkdir -p reel/scans");
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 3 -pix_fmt rgb24 -f image2 reel/scans/f_%06d.dpx");
    w.Shell("echo notes > reel/notes.txt");
    test_cli::program_result pack = w.Inkwashed({"reel"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // The same folder packed as version 2. It needs a name of its own, since the default would be
    // reel.mkv again.
    pack = w.Inkwashed({"--output-version", "2", "-o", "reel2.mkv", "reel"});
    ASSERT_EQ(pack.status, 0) << pack.err;

    // The sources and both archives.
    const auto files = [&w] { return test_cli::Tree(w.Path(".")); };
    const auto before = files();
    // Three frames, notes.txt and the two archives. The second archive has to be written before
    // this snapshot is taken.
    ASSERT_EQ(before.size(), 6u);

    const std::string advice = ".\nPlease choose a log name that is not one of the files the run restores or checks.\n";
    // In the restores the output folder does not exist yet, so the names have to be compared as
    // paths: out/reel/scans/../notes.txt is out/reel/notes.txt. Without -o the folder is the
    // archive's name with .INKwashed added. A check with -o . compares against the sources
    // themselves, so there the log would replace a source.
    const struct
    {
        std::vector<std::string> run;
        std::string log;
        // Made of the output folder and the name stored in the archive: -o . gives
        // ./reel/notes.txt, while the log beside it in the message keeps the spelling that was
        // typed. The slash of out/ is not doubled.
        std::string file; // the file the log would have replaced, as the run names it
        const char* verb;
    } cases[] = {
        {{"reel.mkv", "-o", "out"}, "out/reel/notes.txt", "out/reel/notes.txt", "restores"},
        {{"reel2.mkv", "-o", "out"}, "out/reel/notes.txt", "out/reel/notes.txt", "restores"},
        {{"reel.mkv", "-o", "out"}, "out/reel/scans/f_000002.dpx", "out/reel/scans/f_000002.dpx", "restores"},
        {{"reel2.mkv", "-o", "out/"}, "out/reel/scans/f_000003.dpx", "out/reel/scans/f_000003.dpx", "restores"},
        {{"reel.mkv", "-o", "out"}, "out/reel/scans/../notes.txt", "out/reel/notes.txt", "restores"},
        {{"reel.mkv"}, "reel.mkv.INKwashed/reel/scans/f_000001.dpx", "reel.mkv.INKwashed/reel/scans/f_000001.dpx", "restores"},
        {{"reel2.mkv"}, "reel2.mkv.INKwashed/reel/notes.txt", "reel2.mkv.INKwashed/reel/notes.txt", "restores"},
        {{"--check", "reel.mkv", "-o", "."}, "reel/notes.txt", "./reel/notes.txt", "checks"},
        {{"--check", "reel2.mkv", "-o", "."}, "reel/scans/f_000002.dpx", "./reel/scans/f_000002.dpx", "checks"},
        {{"--check", "reel.mkv", "-o", "."}, "reel/scans/../notes.txt", "./reel/notes.txt", "checks"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments = {"-y"};
        arguments.insert(arguments.end(), c.run.begin(), c.run.end());
        arguments.insert(arguments.end(), {"--log-name", c.log});
        std::string shown;
        for (const std::string& a : arguments)
            shown += " " + a;
        SCOPED_TRACE(shown);
        test_cli::program_result refused = w.Inkwashed(arguments, 120);
        EXPECT_EQ(refused.status, 1) << refused.err << refused.out;
        EXPECT_NE(refused.err.find("Error: the log file " + c.log + " is the file " + c.file + " that the run " + c.verb + advice),
                  std::string::npos)
            << refused.err;
        // Neither the closing line of a restore nor that of a check may appear, as the run has to
        // end before it does that work.
        EXPECT_EQ(refused.out.find("Files are in"), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("was checked"), std::string::npos) << refused.out;
        EXPECT_TRUE(files() == before);
        // Even the output folder, named with -o or by default, must not have been created.
        for (const char* written : {"out", "reel.mkv.INKwashed", "reel2.mkv.INKwashed"})
            EXPECT_FALSE(fs::exists(w.Path(written))) << written;
        EXPECT_TRUE(fs::is_empty(w.tmp.Path())) << w.tmp.Path();
    }

    // A log in the output folder under a name of its own, or beside the
    // checked sources.
    for (const char* archive : {"reel.mkv", "reel2.mkv"})
    {
        SCOPED_TRACE(archive);
        // The log lies in out but not in out/reel, so it meets no restored file and stays out of
        // the comparison of the two trees.
        test_cli::program_result restore = w.Inkwashed({"-y", archive, "-o", "out", "--log-name", "out/restore.log"}, 120);
        EXPECT_EQ(restore.status, 0) << restore.err;
        test_cli::ExpectSameTree(w.Path("reel"), w.Path("out/reel"));
        // rfind() with position 0 tests for a prefix: the log has to begin with the program's name
        // and a blank.
        EXPECT_EQ(test_support::ReadFile(w.Path("out/restore.log")).rfind("INKwashed ", 0), 0u);
        // With -o . the restored names fall on the sources in reel, which is what the check
        // compares; check.log beside them is not one of those names.
        test_cli::program_result check = w.Inkwashed({"-y", "--check", archive, "-o", ".", "--log-name", "check.log"}, 120);
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_NE(test_support::ReadFile(w.Path("check.log")).find("Reversibility was checked, no issue detected."), std::string::npos);
        // Restored again over the files already there: refused all the same,
        // they stay as they were.
        const auto restored = test_cli::Tree(w.Path("out"));
        // This time out/reel/notes.txt exists, unlike in the restores of the table, so the refusal
        // must not depend on the file being absent.
        test_cli::program_result again = w.Inkwashed({"-y", archive, "-o", "out", "--log-name", "out/reel/notes.txt"}, 120);
        EXPECT_EQ(again.status, 1) << again.err;
        EXPECT_NE(again.err.find("Error: the log file out/reel/notes.txt is the file out/reel/notes.txt that the run restores"),
                  std::string::npos)
            << again.err;
        EXPECT_TRUE(test_cli::Tree(w.Path("out")) == restored);
        // Both are removed so that the second archive starts without an output folder, and so that
        // the last comparison finds the workspace as it was at the beginning.
        fs::remove_all(w.Path("out"));
        fs::remove(w.Path("check.log"));
    }
    EXPECT_TRUE(files() == before);
}

} // namespace
