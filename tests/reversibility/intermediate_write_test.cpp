/*
 * Exercises intermediate_write on real files in a temporary folder: when the file appears on disk,
 * what each overwrite answer does to an existing file, when buffered bytes are written out, and
 * how Remove and Rename behave with and without an opened file. Results are read back with stat or
 * ReadFile, and failures through the errors object set in Channel. Close, Remove and Rename return
 * true when they could not do their work, so EXPECT_FALSE marks success. The fake prompt keeps its
 * count and its reply in globals shared by the tests, so the count is reset before the writes it
 * measures.
 */
#include "reversibility/intermediate_write.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/errors.h"
#include "core/temp_file_name.h"
#include "support/temp_dir.h"

namespace
{

using test_support::ReadFile;

// A failing stat gives the largest uint64_t value, which keeps a missing file apart from an empty
// one, whose size is 0.
uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) ? uint64_t(-1) : uint64_t(st.st_size);
}

int prompt_calls = 0;
int prompt_reply = 1;
// Ignores its arguments and hands back prompt_reply. The count shows whether the writer asked at
// all, which the file contents alone would not tell.
int FakePrompt(int*, const std::string&, const std::string&, bool, std::atomic<bool>*, std::condition_variable*)
{
    prompt_calls++;
    return prompt_reply;
}

void Write(intermediate_write& w, const std::string& text)
{
    w.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(IntermediateWrite, CreatedOnFirstWriteInMissingFolders)
{
    test_support::temp_dir dir;
    errors reg;
    {
        intermediate_write w;
        w.Name = dir.File("a/b/list.txt");
        w.Channel.Errors = &reg;
        EXPECT_FALSE(w.Close()); // nothing opened yet
        EXPECT_EQ(FileSize(w.Name), uint64_t(-1));
        // The folders a and b do not exist in the new temp_dir, so this write has to create them
        // as well as the file.
        Write(w, "hello");
        EXPECT_TRUE(w.IsOpened());
        EXPECT_FALSE(w.Close());
    }
    EXPECT_EQ(ReadFile(dir.File("a/b/list.txt")), "hello");
    EXPECT_EQ(reg.ReportText(), "");
}

TEST(IntermediateWrite, OverwriteAnswers)
{
    test_support::temp_dir dir;
    // One hundred bytes against the three of "new": without truncation, 97 old bytes would remain
    // and the comparison would fail.
    std::string path = dir.Write("out.txt", std::string(100, 'x'));

    // Always: an existing longer file is replaced and cut to the new length.
    {
        errors reg;
        int answer = Overwrite_Always;
        intermediate_write w;
        w.Name = path;
        w.Channel.Answer = &answer;
        w.Channel.Errors = &reg;
        Write(w, "new");
        EXPECT_FALSE(w.Close());
        EXPECT_EQ(ReadFile(path), "new");
    }
    // Never: every write tries again and reports again; nothing written.
    {
        errors reg;
        int answer = Overwrite_Never;
        intermediate_write w;
        w.Name = path;
        w.Channel.Answer = &answer;
        w.Channel.Errors = &reg;
        w.Channel.Prompt = FakePrompt;
        prompt_calls = 0;
        Write(w, "a");
        Write(w, "b");
        EXPECT_FALSE(w.IsOpened());
        // The answer is already settled as Never, so the prompt must stay unused although one is
        // set.
        EXPECT_EQ(prompt_calls, 0);
        EXPECT_TRUE(w.Remove()); // never opened: nothing deleted, nothing reported
        std::string report = reg.ReportText();
        EXPECT_NE(report.find("file already exists"), std::string::npos) << report;
        EXPECT_EQ(ReadFile(path), "new");
    }
    // Ask without a prompt: refused as existing.
    {
        errors reg;
        int answer = Overwrite_Ask;
        intermediate_write w;
        w.Name = path;
        w.Channel.Answer = &answer;
        w.Channel.Errors = &reg;
        Write(w, "a");
        EXPECT_NE(reg.ReportText().find("file already exists"), std::string::npos);
    }
    // Ask with a prompt: "no" keeps the file, "yes" overwrites it.
    for (int reply : {Overwrite_Never, Overwrite_Always})
    {
        errors reg;
        int answer = Overwrite_Ask;
        intermediate_write w;
        w.Name = path;
        w.Channel.Answer = &answer;
        w.Channel.Prompt = FakePrompt;
        w.Channel.Errors = &reg;
        prompt_calls = 0;
        prompt_reply = reply;
        Write(w, "yes");
        w.Close();
        EXPECT_EQ(prompt_calls, 1);
        // The order of replies matters: the refusal runs first, while the file still holds "new"
        // from the Always block. After the accepted pass it holds "yes".
        EXPECT_EQ(ReadFile(path), reply == Overwrite_Always ? "yes" : "new");
        EXPECT_EQ(reg.ReportText().find("file already exists") != std::string::npos, reply == Overwrite_Never);
    }
}

TEST(IntermediateWrite, FlushesAtFourMebibytes)
{
    test_support::temp_dir dir;
    intermediate_write w;
    w.Name = dir.File("big");
    std::vector<uint8_t> data(intermediate_write::FlushSize - 1, 7);
    w.Write(data.data(), data.size());
    // The first write has created the file, but one byte less than FlushSize stays in memory, so
    // the size on disk is 0.
    EXPECT_EQ(FileSize(w.Name), 0u);
    uint8_t one = 8;
    w.Write(&one, 1);
    // The single byte fills the buffer to exactly FlushSize, which writes it out at once without
    // waiting for a further byte.
    EXPECT_EQ(FileSize(w.Name), intermediate_write::FlushSize);
    w.Write(&one, 1);
    // This byte starts a new buffer and reaches the disk only with Close, giving FlushSize + 1.
    EXPECT_EQ(FileSize(w.Name), intermediate_write::FlushSize);
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(FileSize(w.Name), intermediate_write::FlushSize + 1);
}

TEST(IntermediateWrite, RemoveAndRename)
{
    test_support::temp_dir dir;
    errors reg;
    intermediate_write w;
    w.Name = dir.File("x");
    w.Channel.Errors = &reg;
    // Nothing has been opened yet, so Rename fails and must leave Name as it was. After a
    // successful rename Name follows the file, which lets the later Remove find "y".
    EXPECT_TRUE(w.Rename(dir.File("y")));
    EXPECT_EQ(w.Name, dir.File("x"));
    Write(w, "1");
    w.Close();
    EXPECT_FALSE(w.Rename(dir.File("y")));
    EXPECT_EQ(w.Name, dir.File("y"));
    EXPECT_EQ(ReadFile(dir.File("y")), "1");
    EXPECT_FALSE(w.Remove());
    EXPECT_EQ(FileSize(dir.File("y")), uint64_t(-1));
    EXPECT_TRUE(w.Remove());
    EXPECT_NE(reg.ReportText().find("cannot remove file"), std::string::npos);
}

TEST(IntermediateWrite, SystemChosenNameNeedsNoQuestionAndIsRemovedUnused)
{
    test_support::temp_dir dir;
    // Directs MakeTempFileName into the test's own folder. The variable belongs to the whole
    // process, so it is unset right after the call.
    setenv("TMPDIR", dir.Path().c_str(), 1);
    std::string name = MakeTempFileName("scan", ".inkwashed_reversibility_data");
    unsetenv("TMPDIR");
    ASSERT_FALSE(name.empty());
    // The name comes with an empty file already on disk. The write below therefore meets an
    // existing file, the case that Overwrite_Never would otherwise refuse.
    ASSERT_EQ(FileSize(name), 0u);
    {
        errors reg;
        int answer = Overwrite_Never; // -n concerns the user's files, not ours
        intermediate_write w;
        w.Name = name;
        w.Channel.Answer = &answer;
        w.Channel.Prompt = FakePrompt;
        w.SystemChosenName = true;
        w.Channel.Errors = &reg;
        prompt_calls = 0;
        Write(w, "data");
        EXPECT_FALSE(w.Close());
        EXPECT_EQ(prompt_calls, 0);
        EXPECT_EQ(ReadFile(name), "data");
        EXPECT_FALSE(w.Remove());
        EXPECT_EQ(reg.ReportText(), "");
    }
    // Reserved but never written: Remove cleans the reservation up and says
    // that no data file was deleted.
    setenv("TMPDIR", dir.Path().c_str(), 1);
    name = MakeTempFileName("scan", ".inkwashed_reversibility_data");
    unsetenv("TMPDIR");
    intermediate_write w;
    w.Name = name;
    w.SystemChosenName = true;
    EXPECT_TRUE(w.Remove());
    EXPECT_EQ(FileSize(name), uint64_t(-1));
}

} // namespace
