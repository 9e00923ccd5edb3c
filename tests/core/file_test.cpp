#include "core/file.h"
#include "core/output_file.h"
#include "core/platform_file.h"
#include "core/temp_file_name.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using test_support::temp_dir;

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

TEST(File, OpenCreatesTheMissingFolders)
{
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    std::string base = dir.File("out/");
    file f;
    EXPECT_FALSE(f.IsOpen());
    ASSERT_EQ(f.Open(base, "a/b/c.txt", true, false), file::ok);
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Path(), "a/b/c.txt");
    const std::string text = "restored";
    EXPECT_EQ(f.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), file::ok);
    EXPECT_EQ(f.Close(), file::ok);
    EXPECT_EQ(f.Path(), "");
    EXPECT_EQ(test_support::ReadFile(base + "a/b/c.txt"), text);
    struct stat info;
    ASSERT_EQ(stat(dir.File("out/a/b").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(File, OpenResultCodes)
{
    temp_dir dir;
    std::string existing = dir.Write("existing.dpx", "0123456789");
    file f;
    EXPECT_EQ(f.Open(existing, "", true, false), file::already_exists);
    EXPECT_FALSE(f.IsOpen());

    // A folder that cannot be made: a file stands where it should be.
    EXPECT_EQ(f.Open(dir.Path(), "/existing.dpx/sub/x", false, false), file::cannot_create_directory);

    // The path exists but is a folder: no file that can be written, and not
    // opened.
    EXPECT_EQ(f.Open(dir.Path(), "/", false, false), file::cannot_write);
    EXPECT_EQ(f.LastErrorText(), "Is a directory");

    // A dangling link at the name: an exclusive open refuses it as existing.
    ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("link").c_str()), 0);
    EXPECT_EQ(f.Open(dir.File("link"), "", true, false), file::already_exists);
    EXPECT_FALSE(Exists(dir.File("nowhere")));

    // A name the system refuses, which then does not exist.
    std::string too_long(300, 'n');
    EXPECT_EQ(f.Open(dir.Path() + "/", too_long, true, false), file::cannot_create_file);
    EXPECT_EQ(f.Open(dir.Path() + "/", too_long, false, false), file::cannot_write);

    if (geteuid() != 0)
    {
        std::string locked = dir.Write("locked", "x");
        ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
        EXPECT_EQ(f.Open(locked, "", false, false), file::already_exists);
    }

    // Non-exclusive, without truncation: the old bytes stay until cut.
    ASSERT_EQ(f.Open(existing, "", false, false), file::ok);
    EXPECT_EQ(f.Write(reinterpret_cast<const uint8_t*>("ab"), 2), file::ok);
    EXPECT_EQ(f.Close(), file::ok);
    EXPECT_EQ(test_support::ReadFile(existing), "ab23456789");
    ASSERT_EQ(f.Open(existing, "", false, true), file::ok);
    f.Close();
    EXPECT_EQ(test_support::ReadFile(existing), "");
}

TEST(File, ClosedFileCodes)
{
    file f;
    EXPECT_EQ(f.Write(nullptr, 0), file::ok);
    EXPECT_EQ(f.Write(reinterpret_cast<const uint8_t*>("x"), 1), file::cannot_write);
    EXPECT_EQ(f.Seek(0), file::cannot_create_file);
    EXPECT_EQ(f.SetEndOfFile(), file::cannot_create_file);
    EXPECT_EQ(f.Close(), file::ok);
}

TEST(File, SeekAndCut)
{
    temp_dir dir;
    file f;
    ASSERT_EQ(f.Open(dir.Path(), "/f", true, false), file::ok);
    std::string bytes(100000, 'z');
    ASSERT_EQ(f.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), file::ok);
    EXPECT_EQ(f.Seek(40), file::ok);
    EXPECT_EQ(f.Write(reinterpret_cast<const uint8_t*>("A"), 1), file::ok);
    EXPECT_EQ(f.Seek(uint64_t(-11), 1), file::ok); // back to 30
    EXPECT_EQ(f.SetEndOfFile(), file::ok);
    EXPECT_EQ(f.Seek(uint64_t(-1), 0), file::cannot_seek);
    EXPECT_EQ(f.Seek(0, 2), file::ok);
    EXPECT_EQ(f.Write(reinterpret_cast<const uint8_t*>("B"), 1), file::ok);
    f.Close();
    EXPECT_EQ(test_support::ReadFile(dir.File("f")), std::string(30, 'z') + "B");
}

// A restored file is written under a temporary name beside its real one and
// takes the real name only on Commit; Discard, or the end of the object,
// removes it.
TEST(File, TemporaryFileTakesItsNameOnCommit)
{
    temp_dir dir;
    const std::string base = dir.Path() + "/out/";
    const std::string temporary = base + "a/b/" + PartialFileName("c.dpx", 0);
    const uint8_t bytes[] = {'r', 'e', 's', 't'};
    {
        file f;
        ASSERT_EQ(f.Open_Temporary(base, "a/b/c.dpx"), file::ok);
        EXPECT_TRUE(f.IsOpen());
        EXPECT_TRUE(f.IsTemporary());
        EXPECT_EQ(f.TemporaryPath(), temporary);
        EXPECT_TRUE(Exists(temporary));
        EXPECT_FALSE(Exists(base + "a/b/c.dpx"));
        ASSERT_EQ(f.Write(bytes, sizeof(bytes)), file::ok);
        ASSERT_EQ(f.Commit(false), file::ok);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_FALSE(f.IsTemporary());
        EXPECT_FALSE(Exists(temporary));
        EXPECT_EQ(test_support::ReadFile(base + "a/b/c.dpx"), "rest");
    }
    EXPECT_EQ(test_support::ReadFile(base + "a/b/c.dpx"), "rest");

    // A name that is taken: no commit without replace, the temporary file
    // stays until discarded; with replace the old file goes.
    {
        file f;
        ASSERT_EQ(f.Open_Temporary(base, "a/b/c.dpx"), file::ok);
        ASSERT_EQ(f.Write(bytes, 2), file::ok);
        EXPECT_EQ(f.Commit(false), file::already_exists);
        EXPECT_EQ(f.LastError(), EEXIST);
        EXPECT_TRUE(f.IsTemporary());
        EXPECT_EQ(test_support::ReadFile(base + "a/b/c.dpx"), "rest");
        EXPECT_EQ(f.Commit(true), file::ok);
        EXPECT_EQ(test_support::ReadFile(base + "a/b/c.dpx"), "re");
    }
    {
        file f;
        ASSERT_EQ(f.Open_Temporary(base, "a/b/c.dpx"), file::ok);
        f.Discard();
        EXPECT_FALSE(Exists(temporary));
        EXPECT_FALSE(f.IsOpen());
    }
    {
        file f;
        ASSERT_EQ(f.Open_Temporary(base, "d.dpx"), file::ok);
        file moved(std::move(f));
        EXPECT_FALSE(f.IsTemporary());
        EXPECT_TRUE(moved.IsTemporary());
    }
    // Never committed: gone with its object.
    EXPECT_FALSE(Exists(base + PartialFileName("d.dpx", 0)));
    EXPECT_FALSE(Exists(base + "d.dpx"));
}

// Names in `dir` under which stands something that is not a regular file: a
// folder, a FIFO, a link to a FIFO and a link to a device, each with what it
// leads to and how a report names it.
struct not_regular_name
{
    const char* name;
    uint32_t type; // the S_IFMT bits of what the name leads to
    const char* text;
};

void MakeNotRegularNames(const temp_dir& dir, std::vector<not_regular_name>& rows)
{
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.File("fifo").c_str(), dir.File("link_to_fifo").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.File("link_to_device").c_str()), 0);
    rows = {
        {"folder", S_IFDIR, "Is a directory"},
        {"fifo", S_IFIFO, "not a regular file"},
        {"link_to_fifo", S_IFIFO, "not a regular file"},
        {"link_to_device", S_IFCHR, "not a regular file"},
    };
}

// What stands under the real name and is not a regular file is never
// replaced, also when replacing is allowed: a folder, a FIFO, a link to a
// FIFO, a device. The temporary file stays pending, the reason is in words.
// A link to a regular file is replaced, as the file would be. Nothing here
// opens the FIFO: a test that did would wait for ever for a writer.
TEST(File, CommitNeverReplacesWhatIsNotARegularFile)
{
    temp_dir dir;
    const std::string base = dir.Path() + "/";
    std::vector<not_regular_name> rows;
    ASSERT_NO_FATAL_FAILURE(MakeNotRegularNames(dir, rows));
    const uint8_t bytes[] = {'n', 'e', 'w'};
    for (const not_regular_name& r : rows)
    {
        SCOPED_TRACE(r.name);
        struct stat before = {};
        ASSERT_EQ(lstat(dir.File(r.name).c_str(), &before), 0);
        file f;
        ASSERT_EQ(f.Open_Temporary(base, r.name), file::ok);
        ASSERT_EQ(f.Write(bytes, sizeof(bytes)), file::ok);
        const std::string temporary = f.TemporaryPath();
        EXPECT_EQ(f.Commit(true), file::cannot_write);
        EXPECT_EQ(f.NotRegularType(), r.type);
        EXPECT_EQ(f.LastErrorText(), r.text);
        EXPECT_TRUE(f.IsTemporary());
        EXPECT_EQ(test_support::ReadFile(temporary), "new");
        struct stat after = {};
        ASSERT_EQ(lstat(dir.File(r.name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Without leave to replace, it already exists.
        EXPECT_EQ(f.Commit(false), file::already_exists);
        EXPECT_EQ(f.NotRegularType(), 0u);
        f.Discard();
        EXPECT_FALSE(Exists(temporary));
    }

    dir.Write("regular", "old");
    ASSERT_EQ(symlink(dir.File("regular").c_str(), dir.File("link_to_regular").c_str()), 0);
    file f;
    ASSERT_EQ(f.Open_Temporary(base, "link_to_regular"), file::ok);
    ASSERT_EQ(f.Write(bytes, sizeof(bytes)), file::ok);
    EXPECT_EQ(f.Commit(true), file::ok);
    EXPECT_EQ(f.LastErrorText(), "");
    struct stat info = {};
    ASSERT_EQ(lstat(dir.File("link_to_regular").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(test_support::ReadFile(dir.File("link_to_regular")), "new");
    EXPECT_EQ(test_support::ReadFile(dir.File("regular")), "old");

    // A FIFO where a folder of the name should be is no folder: refused by
    // the system, never waited for.
    EXPECT_EQ(f.Open_Temporary(base, "fifo/f"), file::cannot_create_file);
    EXPECT_EQ(f.LastErrorText(), "Not a directory");
    EXPECT_EQ(f.Open_Temporary(base, "fifo/sub/f"), file::cannot_create_directory);
    EXPECT_EQ(f.FailedFolder(), dir.File("fifo/sub"));
}

// The temporary file is this object's alone: a name somebody holds (a file,
// a link, a FIFO, which is never opened) is passed over, and a file put in
// its place later is neither renamed nor removed.
// What stands under a name and is not a regular file is never opened for
// writing, with or without leave to replace it: a FIFO without a reader would
// hold the open for ever, a device would take the bytes.
TEST(File, OpenNeverOpensWhatIsNotARegularFile)
{
    const test_support::watchdog guard(60, "file::Open waited on what is not a regular file");
    temp_dir dir;
    const std::string base = dir.Path() + "/";
    std::vector<not_regular_name> rows;
    ASSERT_NO_FATAL_FAILURE(MakeNotRegularNames(dir, rows));
    for (const not_regular_name& r : rows)
        for (const bool exclusive : {false, true})
        {
            SCOPED_TRACE(std::string(r.name) + (exclusive ? ", exclusive" : ""));
            file f;
            EXPECT_EQ(f.Open(base, r.name, exclusive, true), file::cannot_write);
            EXPECT_FALSE(f.IsOpen());
            EXPECT_EQ(f.NotRegularType(), r.type);
            EXPECT_EQ(f.LastErrorText(), r.text);
        }
    // A regular file, and one through a link, are opened as before.
    file f;
    ASSERT_EQ(f.Open(base, "plain", true, false), file::ok);
    EXPECT_EQ(f.NotRegularType(), 0u);
    ASSERT_EQ(f.Close(), file::ok);
    ASSERT_EQ(symlink(dir.File("plain").c_str(), dir.File("link_to_plain").c_str()), 0);
    ASSERT_EQ(f.Open(base, "link_to_plain", false, true), file::ok);
    const uint8_t bytes[] = {'o', 'k'};
    ASSERT_EQ(f.Write(bytes, sizeof(bytes)), file::ok);
    ASSERT_EQ(f.Close(), file::ok);
    EXPECT_EQ(test_support::ReadFile(dir.File("plain")), "ok");
}

TEST(File, TemporaryNamesOfOthersAreLeftAlone)
{
    temp_dir dir;
    const std::string base = dir.Path() + "/";
    dir.Write(PartialFileName("f", 0), "somebody's");
    ASSERT_EQ(symlink(dir.File("target").c_str(), (base + PartialFileName("f", 1)).c_str()), 0);
    ASSERT_EQ(mkfifo((base + PartialFileName("f", 2)).c_str(), 0600), 0);
    file f;
    ASSERT_EQ(f.Open_Temporary(base, "f"), file::ok);
    EXPECT_EQ(f.TemporaryPath(), base + PartialFileName("f", 3));
    EXPECT_FALSE(Exists(dir.File("target")));

    dir.Write("elsewhere", "swapped in");
    ASSERT_EQ(rename(dir.File("elsewhere").c_str(), f.TemporaryPath().c_str()), 0);
    EXPECT_EQ(f.Commit(false), file::cannot_write);
    EXPECT_FALSE(Exists(base + "f"));
    f.Discard();
    EXPECT_EQ(test_support::ReadFile(base + PartialFileName("f", 3)), "swapped in");
    EXPECT_EQ(test_support::ReadFile(base + PartialFileName("f", 0)), "somebody's");
}

TEST(File, PartialFileNames)
{
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(PartialFileName("f_0001.dpx", 0), "f_0001.dpx." + pid + ".inkwashed_partial");
    EXPECT_EQ(PartialFileName("f_0001.dpx", 7), "f_0001.dpx." + pid + ".7.inkwashed_partial");
    // Within a folder entry's 255 bytes, cut before a character of several
    // bytes rather than inside it.
    std::string name(250, 'n');
    name += "\xC3\xA9\xC3\xA9.wav";
    for (size_t extra = 0; extra < 4; ++extra)
    {
        std::string candidate = PartialFileName(std::string(extra, 'x') + name, 99);
        EXPECT_LE(candidate.size(), 255u);
        EXPECT_NE(candidate.find(".99.inkwashed_partial"), std::string::npos);
        size_t cut = candidate.find('.' + pid);
        ASSERT_NE(cut, std::string::npos);
        EXPECT_NE(uint8_t(candidate[cut - 1]) & 0xC0, 0xC0) << "cut inside a character";
    }
    // The system takes it.
    temp_dir dir;
    file f;
    EXPECT_EQ(f.Open_Temporary(dir.Path() + "/", name), file::ok);
}

// Failures keep the system's reason, and the folder that could not be made.
TEST(File, FailuresKeepTheSystemsReason)
{
    temp_dir dir;
    {
        // A file that may not grow past 8 bytes: the write past them fails.
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        small.rlim_cur = 8;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        file limited;
        const int opened = limited.Open(dir.Path() + "/", "limited", true, false);
        const uint8_t bytes[16] = {};
        const int written = opened == file::ok ? limited.Write(bytes, sizeof(bytes)) : opened;
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, previous);
        ASSERT_EQ(opened, file::ok);
        EXPECT_EQ(written, file::cannot_write);
        EXPECT_EQ(limited.LastError(), EFBIG);
        EXPECT_EQ(SystemErrorText(limited.LastError()), "File too large");
    }

    dir.Write("plain", "x");
    file f;
    EXPECT_EQ(f.Open_Temporary(dir.Path() + "/", "plain/sub/f"), file::cannot_create_directory);
    EXPECT_EQ(f.FailedFolder(), dir.Path() + "/plain/sub");
    EXPECT_EQ(f.LastError(), ENOTDIR);
    EXPECT_EQ(f.Open(dir.Path() + "/", "plain/sub/f", true, false), file::cannot_create_directory);
    EXPECT_EQ(f.FailedFolder(), dir.Path() + "/plain/sub");
}

// A folder that cannot be made keeps the reason its creation failed for,
// not that of a later look at it: a dangling link where the folder should
// be (it exists, yet nothing is there to look at), a parent folder without
// write permission.
TEST(File, AFolderThatCannotBeMadeKeepsTheReasonOfItsCreation)
{
    temp_dir dir;
    ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("link").c_str()), 0);
    file f;
    EXPECT_EQ(f.Open_Temporary(dir.Path() + "/", "link/f"), file::cannot_create_directory);
    EXPECT_EQ(f.FailedFolder(), dir.File("link"));
    EXPECT_EQ(f.LastError(), EEXIST);
    EXPECT_EQ(f.Open(dir.Path() + "/", "link/f", true, false), file::cannot_create_directory);
    EXPECT_EQ(f.LastError(), EEXIST);
    EXPECT_FALSE(Exists(dir.File("nowhere")));

    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("ro").c_str(), 0555), 0);
    std::string text;
    ASSERT_TRUE(test_support::AsUnprivileged(
        [&dir] {
            file g;
            const int result = g.Open_Temporary(dir.Path() + "/", "ro/x/f");
            return std::to_string(result) + " " + g.FailedFolder() + " (" + SystemErrorText(g.LastError()) + ")";
        },
        text))
        << text;
    EXPECT_EQ(text, std::to_string(file::cannot_create_directory) + " " + dir.File("ro/x") + " (Permission denied)");
    EXPECT_FALSE(Exists(dir.File("ro/x")));
}

TEST(File, RenameThatNeverReplaces)
{
    temp_dir dir;
    dir.Write("a", "A");
    dir.Write("b", "B");
    EXPECT_EQ(File_RenameNoReplace(dir.File("a"), dir.File("b")), EEXIST);
    EXPECT_EQ(test_support::ReadFile(dir.File("a")), "A");
    EXPECT_EQ(test_support::ReadFile(dir.File("b")), "B");
    EXPECT_EQ(File_RenameNoReplace(dir.File("a"), dir.File("c")), 0);
    EXPECT_FALSE(Exists(dir.File("a")));
    EXPECT_EQ(test_support::ReadFile(dir.File("c")), "A");
}

TEST(OutputFile, StartsClosedAndEmpty)
{
    output_file out;
    EXPECT_FALSE(out.File.IsOpen());
    EXPECT_FALSE(out.Existing.IsOpen());
    EXPECT_EQ(out.BytesDone, 0u);
    EXPECT_EQ(out.MD5, nullptr);
    out.MD5 = std::make_unique<md5_context>();
}

// Sets TMPDIR for one test and puts the old value back.
class tmpdir_guard
{
public:
    explicit tmpdir_guard(const char* value)
    {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~tmpdir_guard()
    {
        if (had_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_;
    std::string old_;
};

TEST(TempFileName, CreatesTheFirstFreeNameExclusively)
{
    temp_dir dir;
    tmpdir_guard tmp(dir.Path().c_str());
    std::string stem = dir.Path() + "/scan." + std::to_string(getpid());
    const std::string suffix = ".inkwashed_reversibility_data";

    std::string first = MakeTempFileName("scan", suffix);
    EXPECT_EQ(first, stem + suffix);
    struct stat info;
    ASSERT_EQ(lstat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(MakeTempFileName("scan", suffix), stem + ".1" + suffix);

    // A link planted at a candidate is passed over and its target untouched.
    ASSERT_EQ(symlink(dir.File("target").c_str(), (stem + ".2" + suffix).c_str()), 0);
    EXPECT_EQ(MakeTempFileName("scan", suffix), stem + ".3" + suffix);
    EXPECT_FALSE(Exists(dir.File("target")));

    for (int n = 4; n < 100; ++n)
        ASSERT_EQ(MakeTempFileName("scan", suffix), stem + "." + std::to_string(n) + suffix);
    EXPECT_EQ(MakeTempFileName("scan", suffix), "");
}

TEST(TempFileName, Folder)
{
    temp_dir dir;
    {
        tmpdir_guard tmp((dir.Path() + "/").c_str());
        std::string name = MakeTempFileName("a", ".x");
        EXPECT_EQ(name, dir.Path() + "/a." + std::to_string(getpid()) + ".x");
    }
    {
        tmpdir_guard tmp("");
        std::string name = MakeTempFileName("inkwashed_test_name", ".x");
        EXPECT_EQ(name, "/tmp/inkwashed_test_name." + std::to_string(getpid()) + ".x");
        unlink(name.c_str());
    }
    {
        tmpdir_guard tmp(dir.File("missing").c_str());
        EXPECT_EQ(MakeTempFileName("a", ".x"), "");
    }
}

} // namespace
