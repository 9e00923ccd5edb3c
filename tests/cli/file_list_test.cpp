#include "cli/core.h"
#include "cli/file_list.h"
#include "core/directory.h"
#include "core/errors.h"
#include "core/filemap.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using test_support::temp_dir;

TEST(NaturalCompare, Table)
{
    struct row
    {
        const char* a;
        const char* b;
        int expected;
    };
    const row rows[] = {
        {"f9.dpx", "f10.dpx", -1},
        {"f9.dpx", "f09.dpx", -1},  // equal value: fewer leading zeros first
        {"f09.dpx", "f10.dpx", -1}, // the value decides before the zeros
        {"f1.dpx", "f.dpx", -1},    // a digit sorts before any other byte
        {"f1", "f_", -1},
        {"f1", "f-", -1},
        {"A", "a", -1},
        {"a", "a", 0},
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"a0", "a", 1},
        {"9.dpx", "09.dpx", -1},
        {"09.dpx", "10.dpx", -1},
        {"a00", "a0", 1},           // all-zero runs: the one with more zeros last
        {"a0", "a00", -1},
        {"a0b", "a00a", 1},         // the bytes after the runs decide before the zeros
        {"a01b2", "a1b02", 1},      // the first difference of zeros decides the tie
        {"a1b02", "a01b2", -1},
        {"x123456789012345678901234567890", "x123456789012345678901234567891", -1}, // no overflow on long runs
        {"x99999999999999999999", "x100000000000000000000", -1},
        {"\xE9", "a", 1},           // bytes compare unsigned
        {"\xB2", "1", 1},           // bytes 0x80 and above are never digits
        {"scan_0099.dpx", "scan_0100.dpx", -1},
        {"scan_0100.dpx", "scan_099.dpx", 1},
    };
    for (const row& r : rows)
    {
        EXPECT_EQ(NaturalCompare(r.a, r.b), r.expected) << '"' << r.a << "\" vs \"" << r.b << '"';
        EXPECT_EQ(NaturalCompare(r.b, r.a), -r.expected) << '"' << r.b << "\" vs \"" << r.a << '"';
    }
}

// Random names over a small alphabet where digit runs, zeros and separators
// meet often.
std::vector<std::string> RandomNames(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    const char alphabet[] = "0012349a_./A\xE9";
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
    {
        std::string name;
        size_t length = random() % 7;
        for (size_t j = 0; j < length; ++j)
            name += alphabet[random() % (sizeof(alphabet) - 1)];
        names.push_back(name);
    }
    return names;
}

TEST(NaturalCompare, IsATotalOrder)
{
    std::vector<std::string> names = RandomNames(160, 7);
    for (const std::string& a : names)
        for (const std::string& b : names)
        {
            int ab = NaturalCompare(a, b);
            ASSERT_EQ(ab, -NaturalCompare(b, a)) << a << " / " << b;
            ASSERT_EQ(ab == 0, a == b) << a << " / " << b; // 0 only for equal strings
            if (ab >= 0)
                continue;
            for (const std::string& c : names)
            {
                if (NaturalCompare(b, c) < 0)
                {
                    ASSERT_LT(NaturalCompare(a, c), 0) << a << " < " << b << " < " << c;
                }
            }
        }

    // Sorting gives one order whatever the starting order.
    std::vector<std::string> sorted = names;
    auto less = [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; };
    std::sort(sorted.begin(), sorted.end(), less);
    std::vector<std::string> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::sort(shuffled.begin(), shuffled.end(), less);
    EXPECT_EQ(sorted, shuffled);
}

TEST(NaturalCompare, SortsFileEntries)
{
    std::vector<FileEntry> files = {{"10.dpx"}, {"09.dpx"}, {"9.dpx"}};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<FileEntry>{{"9.dpx"}, {"09.dpx"}, {"10.dpx"}}));
}

TEST(ParentFolderOffset, Table)
{
    EXPECT_EQ(ParentFolderOffset("a/b/c.dpx"), 2u);
    EXPECT_EQ(ParentFolderOffset("c.dpx"), 0u);
    EXPECT_EQ(ParentFolderOffset("./c.dpx"), 2u);
    EXPECT_EQ(ParentFolderOffset("/data/scans/film/0001.dpx"), 12u);
    EXPECT_EQ(ParentFolderOffset("/c.dpx"), 1u);
    EXPECT_EQ(ParentFolderOffset("b/c.dpx"), 2u); // a one-character folder reads like "./"
    EXPECT_EQ(ParentFolderOffset("bb/c.dpx"), 0u);
    // A backslash is a byte of the name, not a separator.
    EXPECT_EQ(ParentFolderOffset("a\\b\\c.dpx"), 0u);
    EXPECT_EQ(ParentFolderOffset("/data/a\\b/c\\d.dpx"), 6u);
}

// A run object whose discovery does not make a reversibility file in the
// temporary folder.
struct discovery : core
{
    explicit discovery(std::vector<std::string> paths)
    {
        inputs = std::move(paths);
        reversibility_file_name = "unused";
    }
    int Build() { return BuildFileList(files); }
    std::vector<std::string> Names() const
    {
        std::vector<FileEntry> sorted = files;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> names;
        for (const FileEntry& f : sorted)
            names.push_back(f.name.substr(base_path_length));
        return names;
    }
};

TEST(BuildFileList, WalksNestedFoldersAndStoresNamesFromTheFolder)
{
    temp_dir dir;
    dir.Write("film/a0002.dpx", "x");
    dir.Write("film/a0001.dpx", "x");
    dir.Write("film/sub/b.wav", "x");
    dir.Write("film/sub/deeper/c.txt", "x");
    dir.Write("film/.DS_Store", "x");
    dir.Write("film/x.inkwashed_reversibility_data", "x");
    dir.Write("film/.hidden/d.txt", "x"); // hidden folders are walked, hidden files are not listed
    ASSERT_EQ(mkdir(dir.File("film/empty").c_str(), 0755), 0);

    discovery run({dir.File("film")});
    testing::internal::CaptureStderr();
    ASSERT_EQ(run.Build(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info: files whose names begin with a dot are left out:\n      film/.DS_Store\n\n");
    EXPECT_TRUE(run.input_has_directory);
    EXPECT_FALSE(run.input_has_file);
    EXPECT_EQ(run.Names(), (std::vector<std::string>{"film/.hidden/d.txt", "film/a0001.dpx", "film/a0002.dpx", "film/sub/b.wav",
                                                     "film/sub/deeper/c.txt"}));
    for (const FileEntry& f : run.files)
        EXPECT_EQ(f.size, 0u);

    // A trailing separator on the folder changes nothing in the stored names.
    discovery slash({dir.File("film/")});
    ASSERT_EQ(slash.Build(), 0);
    EXPECT_EQ(slash.Names(), run.Names());
}

TEST(BuildFileList, FolderWithOnlySubfoldersStillStartsWithItsName)
{
    temp_dir dir;
    dir.Write("film/reel1/a.dpx", "x");
    dir.Write("film/reel2/b.dpx", "x");
    discovery run({dir.File("film")});
    ASSERT_EQ(run.Build(), 0);
    EXPECT_EQ(run.Names(), (std::vector<std::string>{"film/reel1/a.dpx", "film/reel2/b.dpx"}));
}

TEST(BuildFileList, FilesGivenDirectlyAreListedAsWritten)
{
    temp_dir dir;
    dir.Write("in/.DS_Store", "x");
    dir.Write("in/x.inkwashed_reversibility_data", "x");
    discovery run({dir.File("in/.DS_Store"), dir.File("in/x.inkwashed_reversibility_data"), dir.File("in/missing.dpx")});
    ASSERT_EQ(run.Build(), 0);
    EXPECT_TRUE(run.input_has_file);
    EXPECT_FALSE(run.input_has_directory);
    EXPECT_EQ(run.Names(), (std::vector<std::string>{"in/.DS_Store", "in/missing.dpx", "in/x.inkwashed_reversibility_data"}));
}

TEST(BuildFileList, RefusedCombinations)
{
    temp_dir dir;
    dir.Write("a/1.dpx", "x");
    dir.Write("b/1.dpx", "x");
    dir.Write("a/sound.wav", "x");
    dir.Write("a/other.wav", "x");
    dir.Write("outside.wav", "x");
    ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0755), 0);
    dir.Write("hidden/.DS_Store", "x");
    const std::string contact = "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such input.\n";

    struct row
    {
        std::vector<std::string> inputs;
        bool check;
        std::string message; // the lines above the contact line
    };
    const row rows[] = {
        {{dir.File("a"), dir.File("b")}, false, "Error: input contains several directories, is it intended?"},
        {{dir.File("a"), dir.File("a/sound.wav"), dir.File("a/other.wav")}, false,
         "Error: input contains a mix of directories and files, is it intended?"},
        // A folder with nothing to pack is named under the message.
        {{dir.File("empty")}, false, "Error: input file names structure is not recognized.\n       " + dir.File("empty")},
        {{dir.File("hidden/")}, false, "Error: input file names structure is not recognized.\n       " + dir.File("hidden/")},
        {{dir.File("a/sound.wav"), dir.File("a/other.wav")}, true, "Error: \" --check\" feature is implemented only for 1 input."},
        // A file beside the folder input, outside its tree, would cut the
        // folder's stored names in the middle.
        {{dir.File("a"), dir.File("outside.wav")}, false,
         "Error: input file " + dir.File("outside.wav") + " is not inside the input directory " + dir.File("a") + ", is it intended?"},
        {{dir.File("a/"), "x/y/z.wav"}, false,
         "Error: input file x/y/z.wav is not inside the input directory " + dir.File("a/") + ", is it intended?"},
    };
    for (const row& r : rows)
    {
        discovery run(r.inputs);
        run.actions[Action_Check] = r.check;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.Build(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message + "\n" + contact);
    }
}

TEST(BuildFileList, AcceptedCombinations)
{
    temp_dir dir;
    dir.Write("a/1.dpx", "x");
    dir.Write("a/sub/sound.wav", "x");
    dir.Write("one.wav", "x");
    dir.Write("two.wav", "x");

    // No input at all: nothing listed, nothing printed.
    discovery none({});
    EXPECT_EQ(none.Build(), 0);
    EXPECT_TRUE(none.files.empty());

    // A folder and one file of its tree: the file is listed once.
    discovery folder_and_file({dir.File("a"), dir.File("a/sub/sound.wav")});
    ASSERT_EQ(folder_and_file.Build(), 0);
    EXPECT_TRUE(folder_and_file.input_has_directory);
    EXPECT_TRUE(folder_and_file.input_has_file);
    EXPECT_EQ(folder_and_file.Names(), (std::vector<std::string>{"a/1.dpx", "a/sub/sound.wav"}));

    // The folder given after the file: names still begin with its name.
    discovery file_first({dir.File("a/sub/sound.wav"), dir.File("a")});
    ASSERT_EQ(file_first.Build(), 0);
    EXPECT_EQ(file_first.Names(), (std::vector<std::string>{"a/1.dpx", "a/sub/sound.wav"}));

    // Two files without --check; the same file twice is listed once. Names
    // begin with the files' parent folder.
    discovery two_files({dir.File("two.wav"), dir.File("one.wav"), dir.File("one.wav")});
    ASSERT_EQ(two_files.Build(), 0);
    std::string parent = dir.Path().substr(dir.Path().rfind('/') + 1);
    EXPECT_EQ(two_files.Names(), (std::vector<std::string>{parent + "/one.wav", parent + "/two.wav"}));
}

// Root reads every folder whatever its mode: the walk runs as another user.
TEST(BuildFileList, UnreadableFolderRefusesTheRun)
{
    temp_dir dir;
    dir.Write("film/a.dpx", "x");
    dir.Write("film/locked/b.dpx", "x");
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.File("film/locked").c_str(), 0), 0);
    std::string text;
    ASSERT_TRUE(test_support::AsUnprivileged(
        [&dir] {
            discovery run({dir.File("film")});
            testing::internal::CaptureStderr();
            const int result = run.Build();
            return std::to_string(result) + " " + testing::internal::GetCapturedStderr();
        },
        text))
        << text;
    EXPECT_EQ(text, "1 Error: directory " + dir.File("film/locked") + " can not be read, its files would be missing.\n");
    chmod(dir.File("film/locked").c_str(), 0755);
}

TEST(BuildFileList, FilesLeftOutForALeadingDotAreNamed)
{
    temp_dir dir;
    dir.Write("film/a0001.dpx", "x");
    for (int i = 1; i <= 12; ++i)
        dir.Write("film/.dot" + std::to_string(i), "x");
    dir.Write("film/sub/.DS_Store", "x");
    // The tool's own files stay silent, also under a name with a dot.
    dir.Write("film/x.inkwashed_reversibility_data", "x");
    dir.Write("film/.x.inkwashed_reversibility_data", "x");
    const std::string info = "Info: files whose names begin with a dot are left out:\n";

    // Ten names in natural order, then the cut.
    discovery run({dir.File("film")});
    testing::internal::CaptureStderr();
    ASSERT_EQ(run.Build(), 0);
    std::string expected = info;
    for (int i = 1; i <= 10; ++i)
        expected += "      film/.dot" + std::to_string(i) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "      ...\n\n");
    EXPECT_EQ(run.Names(), std::vector<std::string>{"film/a0001.dpx"});

    // Hidden folders are walked: their dot files are named, their other
    // files listed. A dot file also given by name is an input, not named.
    temp_dir small;
    small.Write("reel/a.txt", "x");
    small.Write("reel/.notes", "x");
    small.Write("reel/.cache/b.txt", "x");
    small.Write("reel/.cache/.lock", "x");
    small.Write("reel/sub/.DS_Store", "x");
    discovery with_input({small.File("reel"), small.File("reel/.notes")});
    testing::internal::CaptureStderr();
    ASSERT_EQ(with_input.Build(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), info + "      reel/.cache/.lock\n      reel/sub/.DS_Store\n\n");
    EXPECT_EQ(with_input.Names(), (std::vector<std::string>{"reel/.cache/b.txt", "reel/.notes", "reel/a.txt"}));

    // --quiet: only warnings and errors.
    discovery quiet({dir.File("film")});
    quiet.quiet = true;
    testing::internal::CaptureStderr();
    ASSERT_EQ(quiet.Build(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Nothing left out, nothing said; ten names are not cut.
    temp_dir plain;
    plain.Write("reel/a.txt", "x");
    plain.Write("reel/x.inkwashed_reversibility_data", "x");
    discovery silent({plain.File("reel")});
    testing::internal::CaptureStderr();
    ASSERT_EQ(silent.Build(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(DotFiles_Text({}), "");
    std::vector<std::string> ten(10, "n");
    EXPECT_EQ(DotFiles_Text(ten).find("..."), std::string::npos);
}

TEST(WalkDirectory, EntriesOfUnknownTypeAreAskedNotSkipped)
{
    temp_dir dir;
    dir.Write("film/sub/a.dpx", "x");
    dir.Write("film/b.dpx", "x");
    ASSERT_EQ(symlink(dir.File("film").c_str(), dir.File("film/loop").c_str()), 0);
    std::vector<FileEntry> files;
    std::vector<std::string> unreadable;
    // As a listing that reports no type would hand them on.
    WalkDirectory_Entry(dir.File("film"), "sub", false, files, -1, 0, unreadable);
    WalkDirectory_Entry(dir.File("film"), "b.dpx", false, files, -1, 7, unreadable);
    WalkDirectory_Entry(dir.File("film"), "loop", false, files, -1, 0, unreadable); // a link: listed, not followed
    WalkDirectory_Entry(dir.File("film"), "gone", false, files, -1, 0, unreadable); // vanished: listed, opening reports it
    WalkDirectory_Entry(dir.File("film"), "..", false, files, 1, 0, unreadable);
    EXPECT_EQ(files, (std::vector<FileEntry>{{dir.File("film/sub/a.dpx"), 0},
                                             {dir.File("film/b.dpx"), 7},
                                             {dir.File("film/loop"), 0},
                                             {dir.File("film/gone"), 0}}));
    EXPECT_TRUE(unreadable.empty());

    WalkDirectory(dir.File("nowhere"), files, unreadable);
    EXPECT_EQ(unreadable, std::vector<std::string>{dir.File("nowhere")});
}

TEST(BuildFileList, ReversibilityFileNameInTheTemporaryFolder)
{
    temp_dir dir;
    dir.Write("film/a.dpx", "x");
    temp_dir tmp;
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.Path().c_str(), 1);

    core run;
    run.inputs = {dir.File("film/")};
    ASSERT_EQ(run.BuildFileList(run.files), 0);
    // Only the first input to pack reserves it: a restore leaves nothing in
    // the temporary folder.
    EXPECT_EQ(run.reversibility_file_name, "");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
    run.ReversibilityFile_Choose();
    EXPECT_EQ(run.reversibility_file_name,
              tmp.Path() + "/film." + std::to_string(getpid()) + ".inkwashed_reversibility_data");
    EXPECT_TRUE(run.reversibility_file_temporary);

    core named;
    named.inputs = {dir.File("film")};
    named.output_name = dir.File("out.mkv");
    ASSERT_EQ(named.BuildFileList(named.files), 0);
    named.ReversibilityFile_Choose();
    EXPECT_EQ(named.reversibility_file_name,
              tmp.Path() + "/out.mkv." + std::to_string(getpid()) + ".inkwashed_reversibility_data");

    // The same short name a second time: the next free name.
    core again;
    again.inputs = {dir.File("film")};
    ASSERT_EQ(again.BuildFileList(again.files), 0);
    again.ReversibilityFile_Choose();
    EXPECT_EQ(again.reversibility_file_name,
              tmp.Path() + "/film." + std::to_string(getpid()) + ".1.inkwashed_reversibility_data");

    // No free name in the temporary folder: the file goes beside the input.
    setenv("TMPDIR", dir.File("no/such/folder").c_str(), 1);
    core beside;
    beside.inputs = {dir.File("film/")};
    ASSERT_EQ(beside.BuildFileList(beside.files), 0);
    beside.ReversibilityFile_Choose();
    EXPECT_EQ(beside.reversibility_file_name, dir.File("film.inkwashed_reversibility_data"));
    EXPECT_FALSE(beside.reversibility_file_temporary);

    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(OpenOrReport, OpensReportsAndFallsBackToReadOnly)
{
    temp_dir dir;
    std::string path = dir.Write("a.dpx", "0123456789");
    errors registry;
    filemap map;
    EXPECT_FALSE(OpenOrReport(map, path, 0, &registry, false, 0, nullptr));
    EXPECT_EQ(map.Size(), 10u);
    EXPECT_FALSE(OpenOrReport(map, path, 0, &registry, false, 4, nullptr)); // first bytes into memory
    EXPECT_GE(map.AvailableSize(), 4u);
    EXPECT_FALSE(registry.HasErrors());

    // A writable open of a read-only file succeeds read-only (not for root,
    // who may write anything).
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(OpenOrReport(map, path, 0, &registry, true, 0, nullptr));
    EXPECT_EQ(map.Size(), 10u);

    std::string missing = dir.File("missing.dpx");
    EXPECT_TRUE(OpenOrReport(map, missing, 0, &registry, false, 0, nullptr));
    EXPECT_TRUE(registry.HasErrors());
    std::string report = registry.ReportText();
    EXPECT_NE(report.find("file (can not be open)"), std::string::npos) << report;
    EXPECT_NE(report.find(missing), std::string::npos) << report;

    // Without a registry nothing is reported.
    errors quiet;
    EXPECT_TRUE(OpenOrReport(map, missing, 0, nullptr, false, 0, nullptr));
    EXPECT_FALSE(quiet.HasErrors());
}

// A file that cannot be opened is named with the system's reason, whatever
// way it was to be read. The opens run as a user without privileges, whom
// the permission bits concern.
TEST(OpenOrReport, SaysWhyAFileCannotBeOpened)
{
    temp_dir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string regular = dir.Write("a.dpx", "0123456789");
    const std::string locked = dir.Write("locked.dpx", "0123456789");
    ASSERT_EQ(chmod(regular.c_str(), 0644), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::string dangling = dir.File("dangling.dpx");
    ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dangling.c_str()), 0);
    directory parent;
    ASSERT_EQ(parent.OpenParent(regular), 0);

    struct row
    {
        std::string path;
        const char* reason;
    };
    const row rows[] = {
        {dir.File("missing.dpx"), "No such file or directory"},
        {dangling, "No such file or directory"},
        {locked, "Permission denied"},
        {regular + "/0001.dpx", "Not a directory"},
    };
    struct way
    {
        bool writable;
        uint64_t read_in_memory_size;
        directory* relative_to;
    };
    const way ways[] = {{false, 0, nullptr}, {true, 0, nullptr}, {false, 4, nullptr}, {true, 4, &parent}, {false, UINT64_MAX, nullptr}};
    for (const row& r : rows)
        for (const way& w : ways)
        {
            SCOPED_TRACE(r.path + (w.writable ? " writable" : "") + " read " + std::to_string(w.read_in_memory_size));
            std::string report;
            ASSERT_TRUE(test_support::AsUnprivileged(
                [&] {
                    errors registry;
                    filemap map;
                    const bool failed = OpenOrReport(map, r.path, 0, &registry, w.writable, w.read_in_memory_size, w.relative_to);
                    return std::string(failed ? "failed" : "opened") + registry.ReportText();
                },
                report))
                << report;
            EXPECT_EQ(report, "failed\nError: undecodable file (can not be open).\n       " + r.path + " (" + r.reason + ")\n");
        }

    // A writable open refused for want of permission is tried read-only.
    ASSERT_EQ(chmod(regular.c_str(), 0444), 0);
    std::string report;
    ASSERT_TRUE(test_support::AsUnprivileged(
        [&] {
            errors registry;
            filemap map;
            return std::string(OpenOrReport(map, regular, 0, &registry, true, 0, nullptr) ? "failed" : "opened") +
                   registry.ReportText();
        },
        report))
        << report;
    EXPECT_EQ(report, "opened");
}

TEST(OpenOrReport, WhatIsNotARegularFileIsNeverOpened)
{
    temp_dir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // With its write end open, an open of the FIFO that slipped through
    // would not wait for a writer: the test fails instead of hanging.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(writer, -1);
    const std::string socket = dir.File("socket");
    ASSERT_TRUE(test_support::MakeUnixSocket(socket));
    const std::string link = dir.File("link");
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    const std::string folder = dir.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string regular = dir.Write("regular.dpx", "0123456789");
    const std::string regular_link = dir.File("regular_link.dpx");
    ASSERT_EQ(symlink(regular.c_str(), regular_link.c_str()), 0);

    // The edit of headers opens the files of a folder relative to it.
    directory parent;
    ASSERT_EQ(parent.OpenParent(fifo), 0);

    // Every open in the folder from here on is seen.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_NE(watch, -1);
    ASSERT_NE(inotify_add_watch(watch, dir.Path().c_str(), IN_OPEN), -1);
    auto opens = [watch] {
        alignas(inotify_event) char events[4096];
        ssize_t size = read(watch, events, sizeof(events));
        return size > 0 ? size : 0;
    };

    struct row
    {
        bool writable;
        uint64_t read_in_memory_size;
        directory* relative_to;
    };
    const row rows[] = {{false, 0, nullptr}, {true, 0, nullptr}, {false, 4, nullptr}, {true, 4, &parent}, {false, UINT64_MAX, nullptr}};
    for (const std::string& path : {fifo, socket, link, folder, std::string("/dev/null")})
        for (const row& r : rows)
        {
            SCOPED_TRACE(path + (r.writable ? " writable" : "") + " read " + std::to_string(r.read_in_memory_size));
            errors registry;
            filemap map;
            EXPECT_TRUE(OpenOrReport(map, path, 0, &registry, r.writable, r.read_in_memory_size, r.relative_to));
            EXPECT_FALSE(map.IsOpen());
            EXPECT_TRUE(registry.HasErrors());
            EXPECT_EQ(registry.ReportText(),
                      "\nError: undecodable file (can not be open).\n       " + path + " (not a regular file)\n");
        }
    EXPECT_EQ(opens(), 0);

    // A link to a regular file is opened as the file.
    errors registry;
    filemap map;
    EXPECT_FALSE(OpenOrReport(map, regular_link, 0, &registry, false, 0, nullptr));
    EXPECT_EQ(map.Size(), 10u);
    EXPECT_FALSE(OpenOrReport(map, regular_link, 0, &registry, true, 4, &parent));
    EXPECT_FALSE(registry.HasErrors());
    EXPECT_GT(opens(), 0);
    close(watch);
    close(writer);
}

} // namespace
