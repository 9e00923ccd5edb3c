// The files ffmpeg writes for a packing run: reserved beside the real names
// after the overwrite rules, renamed when complete, removed otherwise.
#include "cli/packed_output.h"

#include "cli/core.h"
#include "core/temp_file_name.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::temp_dir;

// One run in its own temporary folder, with the real names in `run` and the reservation in
// `packed`. A test adjusts `run` and the folder first, then calls Reserve() and, where it needs
// it, Commit(); `err` holds what the latest of these two calls printed.
struct packing
{
    temp_dir dir;
    core run;
    packed_output packed;
    std::string err;

    packing()
    {
        run.output_name = dir.File("reel.mkv");
        run.framemd5_name = dir.File("reel.framemd5");
        run.actions[Action_FrameMd5] = true;
        // Files already under the real names may be replaced by default, so a test about a refusal
        // has to change this before Reserve().
        run.answer_mode = Overwrite_Always;
    }

    int Reserve()
    {
        // GoogleTest allows one stderr capture at a time, so each helper ends its own before it
        // returns.
        testing::internal::CaptureStderr();
        int result = packed.Reserve(run, "reel");
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    int Commit()
    {
        testing::internal::CaptureStderr();
        int result = packed.Commit();
        err = testing::internal::GetCapturedStderr();
        return result;
    }
};

TEST(PackedOutput, ReservedBesideTheRealNamesThenRenamed)
{
    packing p;
    p.dir.Write("reel.mkv", "the old archive");
    ASSERT_EQ(p.Reserve(), 0) << p.err;
    EXPECT_TRUE(p.packed.IsReserved());
    EXPECT_EQ(p.packed.Output(), p.dir.File(PartialFileName("reel.mkv", 0)));
    EXPECT_EQ(p.packed.FrameMd5(), p.dir.File(PartialFileName("reel.framemd5", 0)));
    EXPECT_EQ(ReadFile(p.packed.Output()), "");
    EXPECT_EQ(ReadFile(p.run.output_name), "the old archive");

    // Plays the part of ffmpeg, which fills the reserved files while the real names stay untouched
    // until Commit().
    p.dir.Write(PartialFileName("reel.mkv", 0), "the new archive");
    p.dir.Write(PartialFileName("reel.framemd5", 0), "its frames");
    ASSERT_EQ(p.Commit(), 0) << p.err;
    EXPECT_FALSE(p.packed.IsReserved());
    EXPECT_EQ(ReadFile(p.run.output_name), "the new archive");
    EXPECT_EQ(ReadFile(p.run.framemd5_name), "its frames");
    EXPECT_FALSE(fs::exists(p.dir.File(PartialFileName("reel.mkv", 0))));
}

TEST(PackedOutput, AFileThatAppearedMeanwhileIsKept)
{
    // Nothing was under the name when the run asked: what stands there at
    // the end is somebody else's, never replaced.
    packing p;
    p.run.actions[Action_FrameMd5] = false;
    ASSERT_EQ(p.Reserve(), 0) << p.err;
    // Written after Reserve() on purpose: the same file written earlier would count as an old
    // archive and be replaced, as in the test above. Even Overwrite_Always does not cover it.
    p.dir.Write("reel.mkv", "somebody's file");
    EXPECT_EQ(p.Commit(), 1);
    EXPECT_EQ(p.err, "\nError: " + p.run.output_name + " appeared meanwhile and is kept as it was, reel is not encoded.\n");
    EXPECT_EQ(ReadFile(p.run.output_name), "somebody's file");
    EXPECT_FALSE(fs::exists(p.dir.File(PartialFileName("reel.mkv", 0))));
}

TEST(PackedOutput, DiscardSaysWhatTheCommandLeft)
{
    for (bool existed : {false, true})
        for (bool written : {false, true})
        {
            // Names the failing combination: "01" means no old archive, but a partly written
            // output.
            SCOPED_TRACE(std::to_string(existed) + std::to_string(written));
            packing p;
            if (existed)
                p.dir.Write("reel.mkv", "the old archive");
            ASSERT_EQ(p.Reserve(), 0) << p.err;
            // When not written, the reserved file is still empty, as if the command ended before
            // its first byte; the warning is the same.
            if (written)
                p.dir.Write(PartialFileName("reel.mkv", 0), "half an archive");
            const std::string warning = p.packed.Discard();
            EXPECT_EQ(warning, "Warning: the output is incomplete and is removed: nothing was written to " + p.run.output_name +
                                   (existed ? ", the file there is kept as it was." : "."));
            EXPECT_FALSE(p.packed.IsReserved());
            EXPECT_EQ(ReadFile(p.run.output_name), existed ? "the old archive" : "");
            // ReadFile gives "" for a missing file too, so only this check shows that no empty
            // file was left under the real name.
            EXPECT_EQ(fs::exists(p.run.output_name), existed);
            EXPECT_FALSE(fs::exists(p.dir.File(PartialFileName("reel.mkv", 0))));
            EXPECT_FALSE(fs::exists(p.dir.File(PartialFileName("reel.framemd5", 0))));
        }
}

TEST(PackedOutput, ARefusalReservesNothing)
{
    // The output may be written; the framemd5 name may not.
    packing p;
    p.dir.Write("reel.framemd5", "the user's own sidecar");
    // reel.mkv is free, so the refusal can come only from the sidecar's name.
    p.run.answer_mode = Overwrite_Never;
    EXPECT_EQ(p.Reserve(), 1);
    EXPECT_EQ(p.err, "\nError: " + p.run.framemd5_name + " already exists and is kept as it was, reel is not encoded.\n");
    EXPECT_FALSE(p.packed.IsReserved());
    EXPECT_EQ(fs::directory_iterator(p.dir.Path())->path().filename(), "reel.framemd5");
    // Together with the name checked above, a count of 1 proves that no reserved file for reel.mkv
    // stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(p.dir.Path()), fs::directory_iterator()), 1);
}

} // namespace
