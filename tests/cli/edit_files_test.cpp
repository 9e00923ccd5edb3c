// The --edit of a sequence in two phases: a file that can not be opened for
// writing stops the edit before any file is changed, and a write that fails
// later tells which files are changed.
#include "cli/analysis_fixture.h"
#include "cli/edit_files.h"
#include "cli/workspace.h"
#include "core/filemap.h"
#include "formats/dpx.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>

namespace
{

using test_support::temp_dir;
using namespace test_cli;

dpx_fixture::spec Small()
{
    dpx_fixture::spec spec;
    spec.SetRow(dpx::Raw_RGB_16_BE);
    spec.Width = 2;
    spec.Height = 2;
    spec.Creator = "scanner";
    return spec;
}

std::string Frame(const std::string& folder, unsigned number)
{
    char name[32];
    std::snprintf(name, sizeof(name), "/scan%04u.dpx", number);
    return folder + name;
}

std::string Creator(const temp_dir& dir, const std::string& name)
{
    std::vector<uint8_t> bytes = ReadBytes(dir.File(name));
    if (bytes.size() < 260)
        return std::string();
    std::string text(bytes.begin() + 160, bytes.begin() + 260);
    return text.substr(0, text.find('\0'));
}

using snapshot = std::map<std::string, std::vector<uint8_t>>;

// The bytes of the frames of a folder, by name.
snapshot Snapshot(const temp_dir& dir, const std::string& folder, unsigned count)
{
    snapshot files;
    for (unsigned i = 1; i <= count; ++i)
        files[Frame(folder, i)] = ReadBytes(dir.File(Frame(folder, i)));
    return files;
}

// The names of the files whose bytes are no longer those of `before`.
std::vector<std::string> Differing(const temp_dir& dir, const snapshot& before)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before)
        if (ReadBytes(dir.File(name)) != bytes)
            names.push_back(name);
    return names;
}

struct tool_output
{
    int status = -1;
    std::string err;
};

// Runs the program in `dir` with the arguments. Root opens a read-only file
// for writing, so as root the program runs as user 65534, to whom the files
// of the test are given by their modes, from a copy that user can reach.
// `open_files` (when not 0) caps the program's descriptors.
tool_output RunTool(const temp_dir& dir, const std::vector<std::string>& arguments, rlim_t open_files)
{
    temp_dir outputs;
    const std::string err_name = outputs.File("err.txt");
    const test_support::reachable_program program(INKWASHED_EXECUTABLE);
    tool_output o;
    if (program.Path().empty())
    {
        o.err = "no copy of " INKWASHED_EXECUTABLE " that user 65534 can run";
        return o;
    }
    // Nothing is allocated between fork and exec.
    std::vector<char*> argv{const_cast<char*>(program.Path().c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0)
    {
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (err == -1 || null == -1 || dup2(null, 0) == -1 || dup2(null, 1) == -1 || dup2(err, 2) == -1 ||
            chdir(dir.Path().c_str()) != 0)
            _exit(120);
        if (!test_support::GiveUpRoot())
            _exit(121);
        rlimit limit = {open_files, open_files};
        if (open_files && setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(122);
        alarm(120); // never left hanging
        execv(argv[0], argv.data());
        _exit(123);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        o.status = WEXITSTATUS(status);
    o.err = test_support::ReadFile(err_name);
    return o;
}

// The case and the same in a sequence longer than the descriptors
// the program may hold: a file that can not be opened for writing leaves
// every file as it was and is named; with all files writable, all are edited.
TEST(EditFiles, UnwritableFileStopsTheEditBeforeAnyChange)
{
    struct
    {
        const char* what;
        unsigned count;
        std::set<unsigned> read_only;
        rlim_t open_files;
        const char* expected; // null: the edit succeeds
    } cases[] = {
        {"frame 2 of 3", 3, {2}, 0,
         "Edit: 1 file can not be opened for writing:\n"
         "      film/scan0002.dpx (Permission denied)\n"
         "Edit: no file is changed.\n"},
        {"13 frames of 300 under a limit of 64 descriptors", 300, {250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260, 261, 298},
         64,
         "Edit: 13 files can not be opened for writing:\n"
         "      film/scan0250.dpx (Permission denied)\n"
         "      film/scan0251.dpx (Permission denied)\n"
         "      film/scan0252.dpx (Permission denied)\n"
         "      film/scan0253.dpx (Permission denied)\n"
         "      film/scan0254.dpx (Permission denied)\n"
         "      film/scan0255.dpx (Permission denied)\n"
         "      film/scan0256.dpx (Permission denied)\n"
         "      film/scan0257.dpx (Permission denied)\n"
         "      film/scan0258.dpx (Permission denied)\n"
         "      film/scan0259.dpx (Permission denied)\n"
         "      ...\n"
         "Edit: no file is changed.\n"},
        {"300 writable frames under a limit of 64 descriptors", 300, {}, 64, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        WriteDpxSequence(dir, "film", "scan", 1, c.count, Small());
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
        for (unsigned i = 1; i <= c.count; ++i)
            ASSERT_EQ(chmod(dir.File(Frame("film", i)).c_str(), c.read_only.count(i) ? 0444 : 0666), 0);
        auto before = Snapshot(dir, "film", c.count);

        tool_output o = RunTool(dir, {"--edit", "Creator=RO", "--io-threads", "4", "film"}, c.open_files);
        if (c.expected)
        {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
            EXPECT_EQ(Differing(dir, before), std::vector<std::string>());
        }
        else
        {
            EXPECT_EQ(o.status, 0) << o.err;
            for (unsigned i = 1; i <= c.count; ++i)
                ASSERT_EQ(Creator(dir, Frame("film", i)), "RO") << i;
        }
    }
}

// A FIFO among the frames is refused as the inputs refuse it, before any
// frame is changed, wherever it stands in the sequence; the run never waits
// on it (under a watchdog).
TEST(EditFiles, FifoAmongTheFramesStopsTheEditBeforeAnyChange)
{
    struct
    {
        unsigned fifo; // the frame that is a FIFO
        const char* expected;
    } cases[] = {
        {1, "Error: undecodable file (can not be open).\n       film/scan0001.dpx (not a regular file)\n"},
        {2, "Edit: 1 file can not be opened for writing:\n"
            "      film/scan0002.dpx (not a regular file)\n"
            "Edit: no file is changed.\n"},
        {3, "Edit: 1 file can not be opened for writing:\n"
            "      film/scan0003.dpx (not a regular file)\n"
            "Edit: no file is changed.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fifo);
        workspace w;
        WriteDpxSequence(w.work, "film", "scan", 1, 3, Small());
        const std::string fifo = w.Path(Frame("film", c.fifo));
        ASSERT_EQ(unlink(fifo.c_str()), 0);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        snapshot before;
        for (unsigned i = 1; i <= 3; ++i)
            if (i != c.fifo)
                before[Frame("film", i)] = ReadBytes(w.Path(Frame("film", i)));

        program_result run = w.Inkwashed({"--edit", "Creator=X", "film"}, 120);
        EXPECT_EQ(run.status, 1) << run.err; // not the watchdog's 124 or 137
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(Differing(w.work, before), std::vector<std::string>());
        struct stat info;
        ASSERT_EQ(stat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
}

// The same in the analysis itself, with one and several threads; root may
// write a read-only file, so this one needs another user.
TEST(EditFiles, ReadOnlyFileInTheAnalysis)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write read-only files; EditFiles.UnwritableFileStopsTheEditBeforeAnyChange runs the "
                        "program as another user";
    for (uint64_t threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        temp_dir dir;
        WriteDpxSequence(dir, "film", "scan", 1, 3, Small());
        ASSERT_EQ(chmod(dir.File("film/scan0002.dpx").c_str(), 0444), 0);
        auto before = Snapshot(dir, "film", 3);

        auto run = NewRun({dir.File("film")}, "");
        run->io_threads = threads;
        ASSERT_EQ(run->SetEdit("Creator=RO"), 0);
        output o = AnalyseCaptured(*run);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.err, "Edit: 1 file can not be opened for writing:\n"
                         "      film/scan0002.dpx (Permission denied)\n"
                         "Edit: no file is changed.\n");
        EXPECT_EQ(Differing(dir, before), std::vector<std::string>());
        EXPECT_FALSE(run->edit_applied);
    }
}

// A file of the second sequence fails in the second phase, after every file
// opened for writing: the others are edited, and the report names the files
// changed, those of the first sequence too, runs of three or more as a range.
// The frame rate field lies beyond a header that ends at byte 1664.
TEST(EditFiles, LaterFailureNamesTheChangedFiles)
{
    struct
    {
        const char* what;
        const char* registry; // the failing file's report
        void (*prepare)(const temp_dir& dir, core& run);
        bool becomes_fifo = false;
    } cases[] = {
        {"the write fails", "Error: undecodable DPX file can not be written (edit).",
         [](const temp_dir&, core& run) {
             run.edit_changes.WriteBack = [](filemap& map, uint64_t begin, uint64_t end, const std::string& name) {
                 return name == "film/b/scan0004.dpx" ? 1 : map.WriteBack(begin, end);
             };
         }},
        {"the field lies beyond the file's header", "Error: undecodable DPX field after the header of the file (edit).",
         [](const temp_dir& dir, core&) {
             dpx_fixture::spec spec = Small();
             spec.OffsetToImageData = spec.ElementOffset = 1664;
             spec.Width = 100; // the field still inside the file
             dpx_fixture::file f = dpx_fixture::Make(spec);
             dir.Write("film/b/scan0004.dpx", f.Bytes.data(), f.Bytes.size());
         }},
        // Replaced by a FIFO once the first phase is over, as the first file
        // of the sequence is written. Its write end stays open and full, so
        // an open that forgot the rule would neither wait for a writer nor
        // for bytes, and would fail the test rather than hang it.
        {"the file becomes a FIFO", "film/b/scan0004.dpx (not a regular file)\n",
         [](const temp_dir& dir, core& run) {
             const std::string path = dir.File("film/b/scan0004.dpx");
             std::shared_ptr<int> writer(new int(-1), [](int* descriptor) {
                 if (*descriptor != -1)
                     close(*descriptor);
                 delete descriptor;
             });
             run.edit_changes.WriteBack = [path, writer](filemap& map, uint64_t begin, uint64_t end, const std::string& name) {
                 if (name == "film/b/scan0001.dpx" && unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0600) == 0)
                 {
                     *writer = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                     const std::string bytes(4096, 'x');
                     while (*writer != -1 && write(*writer, bytes.data(), bytes.size()) > 0)
                         ;
                 }
                 return map.WriteBack(begin, end);
             };
         },
         true},
    };
    for (const auto& c : cases)
        for (uint64_t threads : {1, 4})
        {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            temp_dir dir;
            WriteDpxSequence(dir, "film/a", "scan", 1, 3, Small());
            WriteDpxSequence(dir, "film/b", "scan", 1, 6, Small());
            auto run = NewRun({dir.File("film")}, "");
            run->io_threads = threads;
            ASSERT_EQ(run->SetEdit("Creator=RO"), 0);
            ASSERT_EQ(run->SetEdit("Frame rate of original=24"), 0);
            c.prepare(dir, *run);
            std::vector<uint8_t> failing = ReadBytes(dir.File("film/b/scan0004.dpx"));

            output o = AnalyseCaptured(*run);
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.err, "Edit: the edit is incomplete, 8 files changed:\n"
                             "      film/a/scan0001.dpx to film/a/scan0003.dpx\n"
                             "      film/b/scan0001.dpx to film/b/scan0003.dpx\n"
                             "      film/b/scan0005.dpx\n"
                             "      film/b/scan0006.dpx\n");
            std::string report = run->errors.ReportText();
            EXPECT_NE(report.find(c.registry), std::string::npos) << report;
            struct stat info;
            ASSERT_EQ(stat(dir.File("film/b/scan0004.dpx").c_str(), &info), 0);
            if (c.becomes_fifo)
                EXPECT_TRUE(S_ISFIFO(info.st_mode));
            else
                EXPECT_EQ(ReadBytes(dir.File("film/b/scan0004.dpx")), failing);
            for (const char* name : {"a/scan0001.dpx", "a/scan0002.dpx", "a/scan0003.dpx", "b/scan0001.dpx", "b/scan0002.dpx",
                                     "b/scan0003.dpx", "b/scan0005.dpx", "b/scan0006.dpx"})
                EXPECT_EQ(Creator(dir, std::string("film/") + name), "RO") << name;
        }
}

TEST(EditFiles, ChangedText)
{
    EXPECT_EQ(EditFiles_ChangedText({}), "Edit: no file is changed.\n");
    // Two in a row stay two lines; the same order numbers in two inputs are
    // no run.
    EXPECT_EQ(EditFiles_ChangedText({{0, 4, "a/4.dpx"}, {0, 5, "a/5.dpx"}, {1, 6, "b/6.dpx"}, {2, 7, "c/7.dpx"}}),
              "Edit: the edit is incomplete, 4 files changed:\n"
              "      a/4.dpx\n      a/5.dpx\n      b/6.dpx\n      c/7.dpx\n");
    EXPECT_EQ(EditFiles_ChangedText({{0, 0, "a/0.dpx"}}), "Edit: the edit is incomplete, 1 file changed:\n      a/0.dpx\n");
}

} // namespace
