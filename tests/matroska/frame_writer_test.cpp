#include "matroska/frame_writer.h"

#include "core/errors.h"
#include "core/temp_file_name.h"
#include "formats/hashes.h"
#include "frame_writer_fixture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <filesystem>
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
        // Not regular files: never opened (a FIFO has no writer here, an
        // open would wait for ever), never replaced.
        Fifo,
        LinkToFifo,
        Socket,
        Folder,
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
        const char* reason = nullptr; // said after the name in the report
    };
    const char* NotSame = "Error: undecodable files are not same.";
    const char* Missing = "Error: undecodable missing frame in source (extra frames in compressed file).";
    const char* CannotWrite = "Error: undecodable cannot write in the file.";
    const char* NotRegular = "not a regular file";
    const char* IsFolder = "Is a directory";
    const row rows[] = {
        {"absent: created", Absent, Write, Overwrite_Ask, Overwrite_Never, 0, true, nullptr},
        {"absent, check only", Absent, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, false, Missing},
        {"identical", Identical, Write, Overwrite_Ask, Overwrite_Always, 0, true, nullptr},
        {"identical, check only", Identical, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, true, nullptr},
        {"longer, -y: replaced", Longer, Write, Overwrite_Always, Overwrite_Never, 0, true, nullptr},
        {"longer, asked yes: replaced", Longer, Write, Overwrite_Ask, Overwrite_Always, 1, true, nullptr},
        {"longer, asked no", Longer, Write, Overwrite_Ask, Overwrite_Never, 1, false, NotSame},
        {"longer, -n", Longer, Write, Overwrite_Never, Overwrite_Always, 0, false, NotSame},
        {"longer, check only", Longer, CheckOnly, Overwrite_Always, Overwrite_Always, 0, false, NotSame},
        {"shorter, -y: replaced", Shorter, Write, Overwrite_Always, Overwrite_Never, 0, true, nullptr},
        {"shorter, asked no", Shorter, Write, Overwrite_Ask, Overwrite_Never, 1, false, NotSame},
        {"shorter, check only", Shorter, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, false, NotSame},
        {"differs, -y: replaced", Differs, Write, Overwrite_Always, Overwrite_Never, 0, true, nullptr},
        {"differs, asked yes", Differs, Write, Overwrite_Ask, Overwrite_Always, 1, true, nullptr},
        {"differs, asked no", Differs, Write, Overwrite_Ask, Overwrite_Never, 1, false, NotSame},
        {"differs, -n", Differs, Write, Overwrite_Never, Overwrite_Always, 0, false, NotSame},
        {"differs, check only", Differs, CheckOnly, Overwrite_Always, Overwrite_Always, 0, false, NotSame},
        {"absent, hash only", Absent, HashOnly, Overwrite_Always, Overwrite_Always, 0, false, nullptr},
        {"differs, hash only", Differs, HashOnly, Overwrite_Always, Overwrite_Always, 0, false, nullptr},
        {"FIFO, asked", Fifo, Write, Overwrite_Ask, Overwrite_Always, 0, false, CannotWrite, NotRegular},
        {"FIFO, -y", Fifo, Write, Overwrite_Always, Overwrite_Always, 0, false, CannotWrite, NotRegular},
        {"FIFO, -n", Fifo, Write, Overwrite_Never, Overwrite_Always, 0, false, CannotWrite, NotRegular},
        {"FIFO, check only", Fifo, CheckOnly, Overwrite_Always, Overwrite_Always, 0, false, NotSame, NotRegular},
        {"FIFO, hash only", Fifo, HashOnly, Overwrite_Always, Overwrite_Always, 0, false, nullptr},
        {"link to a FIFO, -y", LinkToFifo, Write, Overwrite_Always, Overwrite_Always, 0, false, CannotWrite, NotRegular},
        {"link to a FIFO, check only", LinkToFifo, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, false, NotSame, NotRegular},
        {"socket, asked", Socket, Write, Overwrite_Ask, Overwrite_Always, 0, false, CannotWrite, NotRegular},
        {"folder, asked", Folder, Write, Overwrite_Ask, Overwrite_Always, 0, false, CannotWrite, IsFolder},
        {"folder, -y", Folder, Write, Overwrite_Always, Overwrite_Always, 0, false, CannotWrite, IsFolder},
        {"folder, check only", Folder, CheckOnly, Overwrite_Ask, Overwrite_Always, 0, false, NotSame, IsFolder},
    };
    test_support::watchdog guard(120, "a restore waits for ever on what stands under a file's name");

    // Each case for a frame of a sequence, and for a side file: an attached
    // file, one piece, whose stored MD5 comes after it (it was met before
    // the reversibility data, or stored inside it), so that it waits under
    // its temporary name until the reader settles it.
    for (bool side_file : {false, true})
    {
        for (const row& r : rows)
        {
            SCOPED_TRACE(r.what);
            SCOPED_TRACE(side_file ? "side file" : "frame");
            temp_dir dir;
            const std::string folder = dir.Path() + "/out/";
            const std::string name = side_file ? "reel/notes.txt" : "seq/f.dpx";
            const std::string path = folder + name;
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
            default:
                break;
            }
            const bool regular = r.on_disk < Fifo;
            if (r.on_disk != Absent && regular)
            {
                dir.Write("out/" + name, before);
                ASSERT_EQ(chmod(path.c_str(), 0640), 0);
            }
            const std::string parent = folder + name.substr(0, name.find('/'));
            if (!regular)
                std::filesystem::create_directories(parent);
            switch (r.on_disk)
            {
            case Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case LinkToFifo:
                ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
                ASSERT_EQ(symlink(dir.File("fifo").c_str(), path.c_str()), 0);
                break;
            case Socket:
                ASSERT_TRUE(test_support::MakeUnixSocket(path));
                break;
            case Folder:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                break;
            default:
                break;
            }
            struct stat standing = {};
            lstat(path.c_str(), &standing);
            file_times times_before = Times(path);
            // What is not a regular file is not even opened: the kernel's
            // file events of its folder show no open.
            int events = -1;
            if (!regular)
            {
                events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                ASSERT_GE(events, 0);
                ASSERT_GE(inotify_add_watch(events, parent.c_str(), IN_OPEN), 0);
                if (r.on_disk == LinkToFifo)
                    ASSERT_GE(inotify_add_watch(events, dir.Path().c_str(), IN_OPEN), 0);
            }

            errors registry;
            int answer = r.answer_mode;
            stub_prompt::Reset(r.prompt_answer);
            hashes stored(&registry);
            auto store_md5 = [&stored, &name] {
                stored.FromHashFile(name, reinterpret_cast<const uint8_t*>(MD5Of(Restored).data()));
                ASSERT_TRUE(stored.NoMoreHashFiles());
            };
            if (!side_file)
                store_md5();
            std::atomic<bool> paused{false};
            std::condition_variable progress;
            frame_writer_owner owner;
            owner.ReversibilityHashes = &stored;
            owner.ProgressPaused = &paused;
            owner.ProgressCondition = &progress;
            frame_writer writer(folder, &answer, &stub_prompt::Ask, &owner, &registry);
            writer.Mode.set(frame_writer::Mode_CheckOnly, r.how == CheckOnly);
            writer.Mode.set(frame_writer::Mode_HashOnly, r.how == HashOnly);
            if (side_file)
            {
                {
                    // The reader hands an attached file to a copy of its writer.
                    frame_writer copy(writer);
                    Restore(copy, name, {piece{Restored, "", "", ""}});
                }
                if (r.how == Write && r.becomes_restored && r.on_disk != Identical)
                {
                    EXPECT_EQ(PartialFiles(dir.Path()).size(), 1u) << "waits for its stored MD5";
                }
                store_md5();
                writer.Pending_Settle(false);
            }
            else
                Restore(writer, name, Pieces);
            stored.Finish();

            EXPECT_EQ(stub_prompt::Calls, r.prompts);
            if (!regular)
            {
                char event_buffer[4096];
                EXPECT_EQ(read(events, event_buffer, sizeof(event_buffer)), -1) << "what is not a regular file was opened";
                close(events);
                // Left where it stands, as it was.
                struct stat after = {};
                ASSERT_EQ(lstat(path.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, standing.st_ino);
                EXPECT_EQ(after.st_mode, standing.st_mode);
            }
            else if (r.becomes_restored)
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
            else if (r.becomes_restored && r.on_disk != Absent)
            {
                // Replaced whole, once complete: never rewritten in place. The
                // new file has the permissions of the one it replaced.
                EXPECT_NE(Times(path).inode, times_before.inode);
                struct stat info = {};
                ASSERT_EQ(stat(path.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0640u);
            }
            EXPECT_EQ(PartialFiles(dir.Path()), std::vector<std::string>());
            std::string report = registry.ReportText();
            if (r.report)
            {
                // The one report of the file: one that failed before its MD5
                // was complete gave the store its name, and is not also missing.
                // A file a restore could not write is also said not restored.
                const std::string sample = "       " + name + (r.reason ? std::string(" (") + r.reason + ")" : std::string()) + "\n";
                EXPECT_EQ(Count(report, r.report + std::string("\n") + sample), 1u) << report;
                const bool not_restored = r.report == CannotWrite;
                EXPECT_EQ(Count(report, "file not restored (incomplete or not exact: not written under its name).\n       " + name + "\n"),
                          not_restored ? 1u : 0u)
                    << report;
                EXPECT_EQ(Count(report, "       " + name), not_restored ? 2u : 1u) << report;
            }
            else
            {
                // Nothing reported; the MD5 reached the store and matched.
                EXPECT_EQ(report, "") << report;
            }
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

// A failing middle piece (a full disk, here a file size limit): the file is
// removed at once, its last piece is ignored, no MD5 reaches the stores (its
// name does), and the report gives the system's reason. The writer's next
// file is written whole.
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
        if (i == 0)
        {
            // Begun under its temporary name only.
            EXPECT_FALSE(Exists(folder + "a.wav"));
            EXPECT_EQ(PartialFiles(folder).size(), 1u);
        }
        if (i == 1)
        {
            ASSERT_NE(writer.Output(), nullptr);
            EXPECT_FALSE(writer.Output()->File.IsOpen());
            EXPECT_EQ(PartialFiles(folder), std::vector<std::string>()); // removed at once
        }
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(Exists(folder + "a.wav"));

    writer.Mode.reset();
    Restore(writer, "b.wav", Pieces);
    EXPECT_EQ(ReadAll(folder + "b.wav"), Restored);
    EXPECT_FALSE(Exists(folder + "a.wav"));
    EXPECT_EQ(PartialFiles(folder), std::vector<std::string>());
    stored.Finish();

    std::string report = registry.ReportText();
    EXPECT_EQ(Count(report, "Error: undecodable cannot write in the file.\n       a.wav (File too large)\n"), 1u) << report;
    EXPECT_EQ(Count(report, "Error: undecodable file not restored (incomplete or not exact: not written under its name).\n       a.wav\n"), 1u)
        << report;
    // a.wav never gave its MD5, but its name: it is said once, as not
    // restored, and not again as missing. b.wav's MD5 matched.
    EXPECT_EQ(report.find("not present"), std::string::npos) << report;
    EXPECT_EQ(report.find("b.wav"), std::string::npos) << report;
}

// Why a complete file is kept from its real name: a piece its decoder could
// not decode (told before the piece, or after it as the reading thread does
// for audio), or an MD5 that is not the stored one. Nothing is left under the
// name nor under a temporary one; the file is reported as not restored
// beside the report of the reason. An existing file under the name stays as
// it was.
TEST(FrameWriter, AFileNotCompleteAndExactNeverTakesItsName)
{
    const std::string NotRestored = "Error: undecodable file not restored (incomplete or not exact: not written under its name).\n       f.dpx\n";
    struct row
    {
        const char* what;
        int damaged_before; // piece index handed with Damaged set, -1 none
        int damaged_after;  // File_Damaged after this piece, -1 none
        bool stored_md5_differs;
        bool existing; // a different file stands under the name, and -y
        const char* also_reported; // the report of the reason, or null
    };
    const row rows[] = {
        {"damaged first piece", 0, -1, false, false, nullptr},
        {"damaged last piece", 2, -1, false, false, nullptr},
        {"damage told after a middle piece", -1, 1, false, false, nullptr},
        {"stored MD5 differs", -1, -1, true, false, "files from output are not same as files from source.\n       f.dpx\n"},
        {"damaged before it differs, replacing a file", 0, -1, false, true, "files are not same.\n       f.dpx\n"},
        {"damaged after it differs, replacing a file", 1, -1, false, true, nullptr},
        {"damage told late, replacing a file", -1, 1, false, true, nullptr},
        {"stored MD5 differs, replacing a file", -1, -1, true, true, "files from output are not same as files from source"},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        const std::string folder = dir.Path() + "/";
        if (r.existing)
            dir.Write("f.dpx", "the user's own bytes");
        errors registry;
        stored_md5s stored(&registry, {{"f.dpx", r.stored_md5_differs ? Restored + "x" : Restored}});
        const frame_writer_owner& owner = stored.owner;
        int answer = r.existing ? Overwrite_Always : Overwrite_Ask;
        frame_writer writer(folder, &answer, nullptr, &stored.owner, &registry);
        writer.Name = "f.dpx";
        for (size_t i = 0; i < Pieces.size(); ++i)
        {
            writer.Mode.set(frame_writer::Mode_OutputOpen, i > 0);
            writer.Mode.set(frame_writer::Mode_MorePieces, i + 1 < Pieces.size());
            if (int(i) == r.damaged_before)
                writer.Damaged = true;
            auto frame = MakeFrame(Pieces[i]);
            frame->FrameProcess = &writer;
            frame->Process();
            EXPECT_FALSE(writer.Damaged); // taken by the piece
            if (int(i) == r.damaged_after)
                writer.File_Damaged();
        }
        if (r.existing)
            EXPECT_EQ(ReadAll(folder + "f.dpx"), "the user's own bytes");
        else
            EXPECT_FALSE(Exists(folder + "f.dpx"));
        EXPECT_EQ(PartialFiles(folder), std::vector<std::string>());
        const std::string report = registry.ReportText();
        EXPECT_EQ(Count(report, NotRestored), 1u) << report;
        if (r.also_reported)
            EXPECT_NE(report.find(r.also_reported), std::string::npos) << report;
        EXPECT_EQ(owner.Tally.DoneCount(), 0u);
        EXPECT_EQ(owner.Tally.NotDoneNames(), std::vector<std::string>{"f.dpx"});

        // The writer's next file is not touched by it.
        Restore(writer, "g.dpx", Pieces);
        EXPECT_EQ(ReadAll(folder + "g.dpx"), Restored);
    }
}

// Replacing a different file (the user said yes): the old file stays whole
// until the new one is complete, then the new one takes its place with the
// old one's permissions. A new file that fails leaves the old one as it was.
TEST(FrameWriter, ReplacingAFileKeepsItUntilTheEnd)
{
    for (bool fails : {false, true})
    {
        SCOPED_TRACE(fails);
        temp_dir dir;
        const std::string folder = dir.Path() + "/";
        std::string before = Restored;
        before[20] ^= 1; // differs inside the second piece
        dir.Write("f.dpx", before);
        ASSERT_EQ(chmod((folder + "f.dpx").c_str(), 0640), 0);
        errors registry;
        int answer = Overwrite_Always;
        frame_writer writer(folder, &answer, nullptr, nullptr, &registry);
        writer.Name = "f.dpx";
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        for (size_t i = 0; i < Pieces.size(); ++i)
        {
            writer.Mode.set(frame_writer::Mode_OutputOpen, i > 0);
            writer.Mode.set(frame_writer::Mode_MorePieces, i + 1 < Pieces.size());
            if (fails && i == 2)
            {
                // The last piece cannot be written.
                struct rlimit small = saved;
                small.rlim_cur = Restored.size() - 2;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            auto frame = MakeFrame(Pieces[i]);
            frame->FrameProcess = &writer;
            frame->Process();
            if (i < 2)
            {
                EXPECT_EQ(ReadAll(folder + "f.dpx"), before);
                if (i == 1)
                    EXPECT_EQ(PartialFiles(folder).size(), 1u);
            }
        }
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(ReadAll(folder + "f.dpx"), fails ? before : Restored);
        struct stat info = {};
        ASSERT_EQ(stat((folder + "f.dpx").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        EXPECT_EQ(PartialFiles(folder), std::vector<std::string>());
        const std::string report = registry.ReportText();
        if (fails)
        {
            EXPECT_NE(report.find("cannot write in the file.\n       f.dpx (File too large)\n"), std::string::npos) << report;
            EXPECT_NE(report.find("file not restored"), std::string::npos) << report;
        }
        else
            EXPECT_EQ(report, "");
    }
}

// A link standing under a restored name, pointing out of the output folder:
// replacing the file replaces the link, and what it points to is never
// written.
TEST(FrameWriter, ALinkUnderTheNameIsReplacedNotWrittenThrough)
{
    temp_dir dir;
    const std::string folder = dir.Path() + "/out/";
    dir.Write("outside.dpx", "outside the output folder");
    dir.Write("out/keep", "");
    ASSERT_EQ(symlink(dir.File("outside.dpx").c_str(), (folder + "f.dpx").c_str()), 0);
    errors registry;
    int answer = Overwrite_Always;
    frame_writer writer(folder, &answer, nullptr, nullptr, &registry);
    Restore(writer, "f.dpx", Pieces);
    EXPECT_EQ(registry.ReportText(), "");
    EXPECT_EQ(ReadAll(dir.File("outside.dpx")), "outside the output folder");
    struct stat info = {};
    ASSERT_EQ(lstat((folder + "f.dpx").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadAll(folder + "f.dpx"), Restored);
}

// An attachment comes before the reversibility data that holds its MD5: it
// waits, complete under its temporary name, until the reader has the stored
// MD5s, then takes its name, or is removed when its MD5 differs, or when the
// data it depends on was refused. A different file the user agreed to
// replace stays whole while the new one waits, and stays as it was when the
// new one is removed.
TEST(FrameWriter, AFileWaitsForItsStoredMD5)
{
    struct row
    {
        const char* what;
        bool differs;
        bool discard;
        bool kept;
    };
    const row rows[] = {
        {"matches", false, false, true},
        {"differs", true, false, false},
        {"data refused", false, true, false},
    };
    const std::string before = "the user's own notes";
    for (bool existing : {false, true})
    {
        for (const row& r : rows)
        {
            SCOPED_TRACE(r.what);
            SCOPED_TRACE(existing ? "replaces a different file" : "new file");
            temp_dir dir;
            const std::string folder = dir.Path() + "/";
            if (existing)
            {
                dir.Write("docs/notes.xml", before);
                ASSERT_EQ(chmod((folder + "docs/notes.xml").c_str(), 0600), 0);
            }
            errors registry;
            hashes stored(&registry);
            stored.ReportAsErrors = true;
            frame_writer_owner owner;
            owner.ReversibilityHashes = &stored;
            int answer = existing ? Overwrite_Always : Overwrite_Ask;
            frame_writer reader_writer(folder, &answer, nullptr, &owner, &registry);
            {
                frame_writer copy(reader_writer);
                Restore(copy, "docs/notes.xml", Pieces);
            }
            EXPECT_EQ(Exists(folder + "docs/notes.xml"), existing);
            if (existing)
            {
                EXPECT_EQ(ReadAll(folder + "docs/notes.xml"), before);
            }
            EXPECT_EQ(PartialFiles(folder).size(), 1u);

            const std::string digest = MD5Of(r.differs ? "other" : Restored);
            stored.FromHashFile(std::string("docs/notes.xml"), reinterpret_cast<const uint8_t*>(digest.data()));
            stored.NoMoreHashFiles();
            reader_writer.Pending_Settle(r.discard);
            if (r.kept)
                EXPECT_EQ(ReadAll(folder + "docs/notes.xml"), Restored);
            else if (existing)
                EXPECT_EQ(ReadAll(folder + "docs/notes.xml"), before);
            else
                EXPECT_FALSE(Exists(folder + "docs/notes.xml"));
            if (existing)
            {
                struct stat info = {};
                ASSERT_EQ(stat((folder + "docs/notes.xml").c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0600u);
            }
            EXPECT_EQ(PartialFiles(folder), std::vector<std::string>());
            EXPECT_EQ(owner.Tally.DoneCount(), r.kept ? 1u : 0u);
            const std::string report = registry.ReportText();
            EXPECT_EQ(report.find("file not restored") != std::string::npos, !r.kept) << report;
            EXPECT_EQ(report.find("files from output are not same") != std::string::npos, r.differs) << report;
            EXPECT_EQ(report.find("already exists"), std::string::npos) << report;
        }
    }
}

// The temporary name lies beside the real one and never takes a name that
// is there: a file somebody left under the first candidate stays as it was.
// A file that appears under the real name while the restored one is written
// is not replaced.
TEST(FrameWriter, TemporaryNamesTakeNothingThatIsThere)
{
    temp_dir dir;
    const std::string folder = dir.Path() + "/";
    dir.Write("seq/" + PartialFileName("f.dpx", 0), "somebody's file");
    errors registry;
    int answer = Overwrite_Always;
    frame_writer writer(folder, &answer, nullptr, nullptr, &registry);
    writer.Name = "seq/f.dpx";
    writer.Mode.set(frame_writer::Mode_MorePieces);
    auto first = MakeFrame(Pieces[0]);
    first->FrameProcess = &writer;
    first->Process();
    ASSERT_TRUE(writer.Output()->File.IsTemporary());
    EXPECT_EQ(writer.Output()->File.TemporaryPath(), folder + "seq/" + PartialFileName("f.dpx", 1));

    dir.Write("seq/f.dpx", "appeared meanwhile");
    writer.Mode.reset(frame_writer::Mode_MorePieces);
    writer.Mode.set(frame_writer::Mode_OutputOpen);
    auto last = MakeFrame(Pieces[1]);
    last->FrameProcess = &writer;
    last->Process();
    EXPECT_EQ(ReadAll(folder + "seq/f.dpx"), "appeared meanwhile");
    EXPECT_EQ(ReadAll(folder + "seq/" + PartialFileName("f.dpx", 0)), "somebody's file");
    EXPECT_EQ(PartialFiles(folder), std::vector<std::string>{folder + "seq/" + PartialFileName("f.dpx", 0)});
    const std::string report = registry.ReportText();
    EXPECT_NE(report.find("file already exists.\n       seq/f.dpx\n"), std::string::npos) << report;
    EXPECT_NE(report.find("file not restored"), std::string::npos) << report;
}

// A folder that cannot be made is named, with the reason the system gave
// for its creation: a file where the folder should be, a dangling link there
// (it exists, yet nothing is there to look at), a parent folder the user
// may not write in (as root: in a child process without privileges).
TEST(FrameWriter, AFolderThatCannotBeMadeIsNamed)
{
    enum setup
    {
        FileThere,
        DanglingLink,
        NotWritable,
    };
    struct row
    {
        const char* what;
        setup how;
        const char* folder; // the one that cannot be made, below the temporary folder
        const char* reason;
    };
    const row rows[] = {
        {"a file stands there", FileThere, "/out/seq/sub", "Not a directory"},
        {"a dangling link stands there", DanglingLink, "/out/seq", "File exists"},
        {"no write permission in its parent", NotWritable, "/out/seq/sub", "Permission denied"},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        switch (r.how)
        {
        case FileThere:
            dir.Write("out/seq", "a file where the folder should be");
            break;
        case DanglingLink:
            dir.Write("out/keep", "");
            ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("out/seq").c_str()), 0);
            break;
        case NotWritable:
            ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
            ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
            ASSERT_EQ(mkdir(dir.File("out/seq").c_str(), 0555), 0);
            break;
        }
        const std::string folder = dir.Path() + r.folder;
        auto restore = [&dir] {
            errors registry;
            int answer = Overwrite_Ask;
            frame_writer writer(dir.Path() + "/out/", &answer, nullptr, nullptr, &registry);
            Restore(writer, "seq/sub/f.dpx", Pieces);
            return registry.ReportText();
        };
        std::string report;
        if (r.how == NotWritable)
            ASSERT_TRUE(test_support::AsUnprivileged(restore, report)) << report;
        else
            report = restore();
        EXPECT_NE(report.find("cannot create directory.\n       " + folder + " (" + r.reason + ")\n"), std::string::npos) << report;
        EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       seq/sub/f.dpx\n"),
                  std::string::npos)
            << report;
        EXPECT_EQ(PartialFiles(dir.Path()), std::vector<std::string>());
    }
}

// The path the question below puts a FIFO at.
std::string fifo_on_question;

// Agrees to replace the file, after putting a FIFO in its place.
int PutFifoAndAgree(int*, const std::string&, const std::string&, bool, std::atomic<bool>*, std::condition_variable*)
{
    unlink(fifo_on_question.c_str());
    if (mkfifo(fifo_on_question.c_str(), 0600) != 0)
        ADD_FAILURE() << "no FIFO at " << fifo_on_question;
    return Overwrite_Always;
}

// What takes the place of a file the user agreed to replace, while the
// restored file is written, is not replaced: a FIFO put under the name (here
// by the question itself) fails the file, a frame and a side file that waits
// for its stored MD5 alike. A FIFO under the first temporary name is passed
// over; a FIFO where a folder of the name should be fails the file. Nothing
// waits on a FIFO.
TEST(FrameWriter, WhatTakesAFilesPlaceIsNeitherReplacedNorOpened)
{
    test_support::watchdog guard(120, "a restore waits for ever on a FIFO");
    for (bool side_file : {false, true})
    {
        SCOPED_TRACE(side_file ? "side file" : "frame");
        temp_dir dir;
        const std::string folder = dir.Path() + "/";
        const std::string name = side_file ? "docs/notes.xml" : "seq/f.dpx";
        dir.Write(name, "the user's own, different");
        fifo_on_question = folder + name;
        errors registry;
        hashes stored(&registry);
        stored.ReportAsErrors = true;
        frame_writer_owner owner;
        owner.ReversibilityHashes = &stored;
        int answer = Overwrite_Ask;
        frame_writer writer(folder, &answer, &PutFifoAndAgree, &owner, &registry);
        auto store_md5 = [&stored, &name] {
            stored.FromHashFile(name, reinterpret_cast<const uint8_t*>(MD5Of(Restored).data()));
            stored.NoMoreHashFiles();
        };
        if (side_file)
        {
            {
                frame_writer copy(writer);
                Restore(copy, name, {piece{Restored, "", "", ""}});
            }
            EXPECT_EQ(PartialFiles(folder).size(), 1u) << "waits for its stored MD5";
            store_md5();
            writer.Pending_Settle(false);
        }
        else
        {
            store_md5();
            Restore(writer, name, Pieces);
        }
        struct stat info = {};
        ASSERT_EQ(lstat((folder + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(PartialFiles(folder), std::vector<std::string>());
        EXPECT_EQ(owner.Tally.DoneCount(), 0u);
        const std::string report = registry.ReportText();
        EXPECT_NE(report.find("cannot write in the file.\n       " + name + " (not a regular file)\n"), std::string::npos) << report;
        EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       " + name + "\n"),
                  std::string::npos)
            << report;
    }

    temp_dir dir;
    const std::string folder = dir.Path() + "/out/";
    dir.Write("out/keep", "");
    ASSERT_EQ(mkfifo((folder + "reel").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder + "seq").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((folder + "seq/" + PartialFileName("f.dpx", 0)).c_str(), 0600), 0);
    for (bool check_only : {false, true})
    {
        SCOPED_TRACE(check_only ? "check only" : "-y");
        errors registry;
        int answer = Overwrite_Always;
        frame_writer writer(folder, &answer, nullptr, nullptr, &registry);
        writer.Mode.set(frame_writer::Mode_CheckOnly, check_only);
        for (const char* name : {"reel/notes.txt", "reel/sub/f.dpx", "seq/f.dpx"})
            Restore(writer, name, Pieces);
        struct stat info = {};
        ASSERT_EQ(lstat((folder + "reel").c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        ASSERT_EQ(lstat((folder + "seq/" + PartialFileName("f.dpx", 0)).c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(ReadAll(folder + "seq/f.dpx"), Restored);
        const std::string report = registry.ReportText();
        if (check_only)
        {
            EXPECT_NE(report.find("(extra frames in compressed file).\n       reel/notes.txt\n       reel/sub/f.dpx\n"), std::string::npos)
                << report;
        }
        else
        {
            EXPECT_NE(report.find("cannot create directory.\n       " + folder + "reel/sub (Not a directory)\n"), std::string::npos)
                << report;
            EXPECT_NE(report.find("cannot create file.\n       reel/notes.txt (Not a directory)\n"), std::string::npos) << report;
            EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       reel/notes.txt\n"
                                  "       reel/sub/f.dpx\n"),
                      std::string::npos)
                << report;
        }
        EXPECT_EQ(report.find("seq/f.dpx\n"), std::string::npos) << report;
    }
}

// A file begun and never ended (the run stopped while its pieces came) is
// removed with its writer and counted as not restored.
TEST(FrameWriter, AFileNeverEndedIsRemovedWithItsWriter)
{
    temp_dir dir;
    const std::string folder = dir.Path() + "/";
    errors registry;
    frame_writer_owner owner;
    int answer = Overwrite_Ask;
    {
        frame_writer writer(folder, &answer, nullptr, &owner, &registry);
        writer.Name = "sound.wav";
        writer.Mode.set(frame_writer::Mode_MorePieces);
        auto frame = MakeFrame(Pieces[0]);
        frame->FrameProcess = &writer;
        frame->Process();
        EXPECT_EQ(PartialFiles(folder).size(), 1u);
    }
    EXPECT_EQ(PartialFiles(folder), std::vector<std::string>());
    EXPECT_FALSE(Exists(folder + "sound.wav"));
    EXPECT_EQ(owner.Tally.NotDoneNames(), std::vector<std::string>{"sound.wav"});
    EXPECT_NE(registry.ReportText().find("file not restored (incomplete or not exact: not written under its name).\n       sound.wav\n"),
              std::string::npos);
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
