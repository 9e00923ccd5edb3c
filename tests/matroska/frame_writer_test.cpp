#include "matroska/frame_writer.h"

#include "core/errors.h"
#include "formats/hashes.h"
#include "frame_writer_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

namespace
{

using namespace writer_fixture;
using test_support::temp_dir;

// A restored file of three pieces: a header, the payload (main buffer and a
// plane) and a trailer.
const std::vector<piece> Pieces = {
    {"HEADER--", "", "", ""},
    {"", "main-payload:", "plane-bytes-0123456789", ""},
    {"", "", "", "--TRAILER"},
};
const std::string Restored = Concatenate(Pieces);

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct file_times
{
    ino_t inode = 0;
    timespec modified = {};
};

file_times Times(const std::string& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return {info.st_ino, info.st_mtim};
}

TEST(FrameWriter, OutcomeTable)
{
    enum disk
    {
        Absent,
        Identical,
        Longer,  // the same bytes, then more
        Shorter,
        Differs, // a byte inside the second piece
    };
    enum mode
    {
        Write,
        CheckOnly,
        HashOnly,
    };
    struct row
    {
        const char* what;
        disk on_disk;
        mode how;
        int answer_mode;   // the run's shared answer
        int prompt_answer; // what the stubbed question answers
        int prompts;       // questions expected
        bool becomes_restored; // else the file is left as it was
        const char* report;    // expected report line, or null for none
    };
    const char* NotSame = "Error: undecodable files are not same.";
    const char* Missing = "Error: undecodable missing frame in source (extra frames in compressed file).";
    const row rows[] = {
        {"absent: created", Absent, Write, Overwrite_Ask, Overwrite_Never, 0, true, nullptr},
        {"absent, check only", Absent, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, false, Missing},
        {"identical", Identical, Write, Overwrite_Ask, Overwrite_Always, 0, true, nullptr},
        {"identical, check only", Identical, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, true, nullptr},
        {"longer, -y: cut", Longer, Write, Overwrite_Always, Overwrite_Never, 0, true, nullptr},
        {"longer, asked yes: cut", Longer, Write, Overwrite_Ask, Overwrite_Always, 1, true, nullptr},
        {"longer, asked no", Longer, Write, Overwrite_Ask, Overwrite_Never, 1, false, NotSame},
        {"longer, -n", Longer, Write, Overwrite_Never, Overwrite_Always, 0, false, NotSame},
        {"longer, check only", Longer, CheckOnly, Overwrite_Always, Overwrite_Always, 0, false, NotSame},
        {"shorter, -y: extended", Shorter, Write, Overwrite_Always, Overwrite_Never, 0, true, nullptr},
        {"shorter, asked no", Shorter, Write, Overwrite_Ask, Overwrite_Never, 1, false, NotSame},
        {"shorter, check only", Shorter, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, false, NotSame},
        {"differs, -y: rewritten", Differs, Write, Overwrite_Always, Overwrite_Never, 0, true, nullptr},
        {"differs, asked yes", Differs, Write, Overwrite_Ask, Overwrite_Always, 1, true, nullptr},
        {"differs, asked no", Differs, Write, Overwrite_Ask, Overwrite_Never, 1, false, NotSame},
        {"differs, -n", Differs, Write, Overwrite_Never, Overwrite_Always, 0, false, NotSame},
        {"differs, check only", Differs, CheckOnly, Overwrite_Always, Overwrite_Always, 0, false, NotSame},
        {"absent, hash only", Absent, HashOnly, Overwrite_Always, Overwrite_Always, 0, false, nullptr},
        {"differs, hash only", Differs, HashOnly, Overwrite_Always, Overwrite_Always, 0, false, nullptr},
    };

    for (const row& r : rows)
    {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        const std::string folder = dir.Path() + "/out/";
        const std::string path = folder + "seq/f.dpx";
        std::string before;
        switch (r.on_disk)
        {
        case Absent:
            break;
        case Identical:
            before = Restored;
            break;
        case Longer:
            before = Restored + "EXTRA";
            break;
        case Shorter:
            before = Restored.substr(0, Restored.size() - 3);
            break;
        case Differs:
            before = Restored;
            before[12] ^= 1;
            break;
        }
        if (r.on_disk != Absent)
            dir.Write("out/seq/f.dpx", before);
        file_times times_before = Times(path);

        errors registry;
        int answer = r.answer_mode;
        stub_prompt::Reset(r.prompt_answer);
        hashes stored(&registry);
        stored.FromHashFile(std::string("seq/f.dpx"), reinterpret_cast<const uint8_t*>(MD5Of(Restored).data()));
        ASSERT_TRUE(stored.NoMoreHashFiles());
        std::atomic<bool> paused{false};
        std::condition_variable progress;
        frame_writer_owner owner;
        owner.ReversibilityHashes = &stored;
        owner.ProgressPaused = &paused;
        owner.ProgressCondition = &progress;
        frame_writer writer(folder, &answer, &stub_prompt::Ask, &owner, &registry);
        writer.Mode.set(frame_writer::Mode_CheckOnly, r.how == CheckOnly);
        writer.Mode.set(frame_writer::Mode_HashOnly, r.how == HashOnly);
        Restore(writer, "seq/f.dpx", Pieces);
        stored.Finish();

        EXPECT_EQ(stub_prompt::Calls, r.prompts);
        if (r.becomes_restored)
            EXPECT_EQ(ReadAll(path), Restored);
        else if (r.on_disk == Absent)
            EXPECT_FALSE(Exists(path));
        else
            EXPECT_EQ(ReadAll(path), before);
        if (r.on_disk == Identical)
        {
            // Left untouched: not replaced, not written.
            file_times times_after = Times(path);
            EXPECT_EQ(times_after.inode, times_before.inode);
            EXPECT_EQ(times_after.modified.tv_sec, times_before.modified.tv_sec);
            EXPECT_EQ(times_after.modified.tv_nsec, times_before.modified.tv_nsec);
        }
        std::string report = registry.ReportText();
        if (r.report)
        {
            EXPECT_EQ(Count(report, r.report), 1u) << report;
            EXPECT_NE(report.find("       seq/f.dpx"), std::string::npos) << report;
        }
        else if (r.how != CheckOnly || r.on_disk != Absent)
        {
            // Nothing reported; the MD5 reached the store and matched
            // (except where the file failed before its MD5 was complete).
            EXPECT_EQ(report, "") << report;
        }
    }
}

// The answer given for all files is seen by the next writer: asked once.
TEST(FrameWriter, RememberedAnswer)
{
    temp_dir dir;
    const std::string folder = dir.Path() + "/";
    dir.Write("a", "different");
    dir.Write("b", "different too");
    errors registry;
    int answer = Overwrite_Ask;
    stub_prompt::Reset(Overwrite_Always);
    stub_prompt::Remember = true;
    frame_writer writer(folder, &answer, &stub_prompt::Ask, nullptr, &registry);
    frame_writer copy(writer);
    Restore(writer, "a", Pieces);
    Restore(copy, "b", Pieces);
    EXPECT_EQ(stub_prompt::Calls, 1);
    EXPECT_EQ(ReadAll(folder + "a"), Restored);
    EXPECT_EQ(ReadAll(folder + "b"), Restored);
    EXPECT_EQ(registry.ReportText(), "");
}

// Stored names become paths below the output folder only; whatever they
// hold, nothing lands outside it, and a name with nothing left is refused.
TEST(FrameWriter, HostileNames)
{
    temp_dir dir;
    const std::string folder = dir.Path() + "/out/";
    struct name_case
    {
        const char* stored;
        const char* lands_at; // below the output folder, null: refused
    };
    const name_case cases[] = {
        {"../x", "x"},
        {"..\\..\\y", "y"},
        {"/etc/z", "etc/z"},
        {"a/../../w", "a/w"},
        {"//../..//v", "v"},
        {"caf\xE9.dpx", "caf\xC3\xA9.dpx"}, // Windows-1252 read as such, like the stored names
        {"..", nullptr},
        {"../..", nullptr},
        {"", nullptr},
        {"/", nullptr},
    };
    errors registry;
    hashes stored(&registry);
    for (const name_case& c : cases)
        if (c.lands_at)
            stored.FromHashFile(std::string(c.lands_at), reinterpret_cast<const uint8_t*>(MD5Of(Restored).data()));
    ASSERT_TRUE(stored.NoMoreHashFiles());
    frame_writer_owner owner;
    owner.ReversibilityHashes = &stored;
    int answer = Overwrite_Always;
    frame_writer writer(folder, &answer, nullptr, &owner, &registry);
    for (const name_case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Restore(writer, c.stored, Pieces);
        if (c.lands_at)
        {
            EXPECT_EQ(ReadAll(folder + c.lands_at), Restored);
        }
    }
    stored.Finish();
    // Nothing beside the output folder; the cleaned names keyed the MD5s.
    EXPECT_FALSE(Exists(dir.Path() + "/x"));
    EXPECT_FALSE(Exists(dir.Path() + "/y"));
    EXPECT_FALSE(Exists(dir.Path() + "/w"));
    EXPECT_FALSE(Exists(dir.Path() + "/v"));
    std::string report = registry.ReportText();
    EXPECT_EQ(Count(report, "Error: undecodable cannot create file."), 1u) << report;
    EXPECT_NE(report.find("cannot create file.\n       ..\n       ../..\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("hash"), std::string::npos) << report;
    EXPECT_EQ(report.find("listed"), std::string::npos) << report;
}

// A failing middle piece: the file is marked failed, its last piece is
// ignored, no MD5 reaches the stores, and the file stays as it was at the
// failure (neither cut nor completed) until the writer's next file.
TEST(FrameWriter, MultiPieceAudioWithFailingMiddleWrite)
{
    temp_dir dir;
    const std::string folder = dir.Path() + "/";
    std::vector<piece> audio = {
        {std::string(44, 'H'), "", "", ""},     // the WAV header
        {"", std::string(600, 's'), "", ""},    // samples, beyond the size limit
        {"", std::string(100, 't'), "", ""},
        {"", "", "", std::string(8, 'T')},      // trailer
    };
    errors registry;
    hashes stored(&registry);
    stored.FromHashFile(std::string("a.wav"), reinterpret_cast<const uint8_t*>(MD5Of(Concatenate(audio)).data()));
    stored.FromHashFile(std::string("b.wav"), reinterpret_cast<const uint8_t*>(MD5Of(Restored).data()));
    ASSERT_TRUE(stored.NoMoreHashFiles());
    frame_writer_owner owner;
    owner.ReversibilityHashes = &stored;
    int answer = Overwrite_Ask;
    frame_writer writer(folder, &answer, nullptr, &owner, &registry);

    // Writes past 300 bytes fail (EFBIG) instead of raising SIGXFSZ.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    writer.Name = "a.wav";
    for (size_t i = 0; i < audio.size(); ++i)
    {
        writer.Mode.set(frame_writer::Mode_OutputOpen, i > 0);
        writer.Mode.set(frame_writer::Mode_MorePieces, i + 1 < audio.size());
        auto frame = MakeFrame(audio[i]);
        frame->FrameProcess = &writer;
        frame->Process();
        if (i == 1)
        {
            ASSERT_NE(writer.Output(), nullptr);
            EXPECT_TRUE(writer.Output()->File.IsOpen()); // left open, not cut
        }
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(writer.Output()->File.IsOpen());
    EXPECT_EQ(ReadAll(folder + "a.wav").size(), 300u);

    // The next file closes the failed one and is written whole.
    writer.Mode.reset();
    Restore(writer, "b.wav", Pieces);
    EXPECT_EQ(ReadAll(folder + "b.wav"), Restored);
    EXPECT_EQ(ReadAll(folder + "a.wav").size(), 300u);
    stored.Finish();

    std::string report = registry.ReportText();
    EXPECT_EQ(Count(report, "Error: undecodable cannot write in the file.\n       a.wav\n"), 1u) << report;
    // a.wav never gave its MD5; b.wav's matched.
    EXPECT_NE(report.find("but not present.\n       a.wav\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("b.wav"), std::string::npos) << report;
}

// Which stores want the MD5: the run's only with a hash-list file in it.
TEST(FrameWriter, HashStores)
{
    temp_dir dir;
    const std::string folder = dir.Path() + "/";
    errors registry;
    hashes run(&registry), reversibility(&registry), lists(&registry);
    for (hashes* h : {&run, &reversibility, &lists})
    {
        h->FromHashFile(std::string("f"), reinterpret_cast<const uint8_t*>(MD5Of(Restored).data()));
        ASSERT_TRUE(h->NoMoreHashFiles());
    }
    frame_writer_owner owner;
    owner.RunHashes = &run;
    int answer = Overwrite_Ask;
    frame_writer writer(folder, &answer, nullptr, &owner, &registry);
    writer.Mode.set(frame_writer::Mode_HashOnly);
    Restore(writer, "f", Pieces); // the run's store holds no hash-list file: no MD5
    EXPECT_EQ(writer.Output()->MD5, nullptr);
    run.HashFiles_Add("list.md5");
    owner.HashListHashes = &lists;
    owner.ReversibilityHashes = &reversibility;
    Restore(writer, "f", Pieces);
    for (hashes* h : {&run, &reversibility, &lists})
        h->Finish();
    EXPECT_EQ(registry.ReportText(), "");
    EXPECT_FALSE(Exists(folder + "f"));
}

} // namespace

namespace
{

// The check after encoding restores into the folder of the sources
// themselves, in check-only mode: the writer compares and never opens a
// source for writing, whatever the answer mode says. The sources are made
// read-only, and the kernel's file events prove that nothing was opened for
// writing, created or changed (also when the test runs as root, for whom
// the permission bits do not stop a write).
TEST(FrameWriter, CheckOnlyNeverOpensSourcesForWriting)
{
    temp_dir dir;
    const std::string sources = dir.Path() + "/film/";
    const std::string longer = Restored + "more";
    std::string differs = Restored;
    differs[3] = 'x';
    dir.Write("film/same.dpx", Restored);
    dir.Write("film/longer.dpx", longer);
    dir.Write("film/differs.dpx", differs);
    for (const char* name : {"same.dpx", "longer.dpx", "differs.dpx"})
        ASSERT_EQ(chmod((sources + name).c_str(), 0444), 0);
    ASSERT_EQ(chmod(sources.c_str(), 0555), 0);

    int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, sources.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO), 0);

    errors registry;
    int answer = Overwrite_Always; // a check must not take it as leave to overwrite
    stub_prompt::Reset(Overwrite_Always);
    frame_writer writer(dir.Path() + "/", &answer, &stub_prompt::Ask, nullptr, &registry);
    writer.Mode.set(frame_writer::Mode_CheckOnly);
    for (const char* name : {"film/same.dpx", "film/longer.dpx", "film/differs.dpx", "film/missing.dpx", "film/new/missing.dpx"})
    {
        frame_writer copy(writer);
        Restore(copy, name, Pieces);
    }

    char buffer[4096];
    ssize_t got = read(events, buffer, sizeof(buffer));
    EXPECT_EQ(got, -1) << "the check changed the source folder";
    close(events);
    EXPECT_EQ(stub_prompt::Calls, 0);
    chmod(sources.c_str(), 0755);
    EXPECT_EQ(ReadAll(sources + "same.dpx"), Restored);
    EXPECT_EQ(ReadAll(sources + "longer.dpx"), longer);
    EXPECT_EQ(ReadAll(sources + "differs.dpx"), differs);
    EXPECT_FALSE(Exists(sources + "missing.dpx"));
    EXPECT_FALSE(Exists(sources + "new"));
    std::string report = registry.ReportText();
    EXPECT_NE(report.find("files are not same.\n       film/longer.dpx\n       film/differs.dpx\n"), std::string::npos) << report;
    EXPECT_NE(report.find("(extra frames in compressed file).\n       film/missing.dpx\n       film/new/missing.dpx\n"), std::string::npos)
        << report;
    EXPECT_EQ(report.find("same.dpx"), std::string::npos) << report;
}

} // namespace
