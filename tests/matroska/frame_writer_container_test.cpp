// An AVI file (v210 video and PCM audio) made by the real ffmpeg, rebuilt by
// frame writers from nothing but its payloads and its stored in-data (the
// file without its payloads), whatever order the two tracks' pieces come in.
#include "matroska/frame_writer.h"

#include "core/errors.h"
#include "formats/avi.h"
#include "formats/hashes.h"
#include "frame_writer_fixture.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>

namespace
{

using namespace writer_fixture;
using test_support::temp_dir;

// One AVI file held both whole and taken apart. The parts are what a rebuild is fed with, and
// bytes is what it has to give back. The audio is joined into one string because the tests cut it
// into pieces of their own, while video stays one payload per frame.
struct avi_source
{
    std::string bytes;
    std::vector<uint8_t> in_data;  // what the reversibility data keeps
    std::string audio;             // every audio payload, in file order
    std::vector<std::string> video; // one payload per frame
};

// The in-data walked header-only: the container reader the writers share.
std::unique_ptr<avi> ContainerReader(const avi_source& source, errors* registry)
{
    auto reader = std::make_unique<avi>(registry);
    // Header-only goes together with the in-data, which has no payloads to read; the reader learns
    // from it where each payload belongs.
    reader->ActionFlags.set(Action_Encode);
    reader->ActionFlags.set(Action_HeaderOnly);
    reader->Parse(buffer_view(source.in_data.data(), source.in_data.size()));
    EXPECT_TRUE(reader->IsSupported());
    return reader;
}

// Makes the AVI once for the whole suite and shares it between the tests, which only read it: a
// test that needs damaged content changes a copy. Each test brings its own output folder, registry
// and container reader, so that no state passes from one rebuild to the next.
class AviRebuild : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(test_support::HaveProgram("ffmpeg")) << "ffmpeg is missing: install the packages of tools/deps.txt (make deps)";
        // Static, so the folder stays until the process ends rather than going when this function
        // returns.
        static temp_dir dir;
        std::string path = dir.File("clip.avi");
        // 0.2 s at 25 frames a second gives 5 video frames. The audio is 0.2 x 44100 samples x 2
        // channels x 2 bytes, 35280 bytes.
        ASSERT_EQ(test_support::Run("ffmpeg -v error -y -f lavfi -i testsrc=s=96x8:r=25:d=0.2 -f lavfi -i sine=f=440:d=0.2 "
                                    "-c:v v210 -c:a pcm_s16le -ac 2 -ar 44100 '" +
                                    path + "'"),
                  0);
        source_ = std::make_unique<avi_source>();
        source_->bytes = ReadAll(path);

        avi encoder(nullptr);
        encoder.ActionFlags.set(Action_Encode);
        // Has to be set before Parse, as the in-data is taken from the last hand-off afterwards.
        encoder.KeepHandOff = true;
        encoder.Parse(buffer_view(reinterpret_cast<const uint8_t*>(source_->bytes.data()), source_->bytes.size()));
        ASSERT_TRUE(encoder.IsSupported());
        const buffer_base& in = encoder.LastHandOff().In;
        // Copied, because the encoder ends with this function while the in-data serves all the
        // tests.
        source_->in_data.assign(in.Data(), in.Data() + in.Size());

        auto reader = ContainerReader(*source_, nullptr);
        for (const auto& position : reader->Positions)
        {
            // SourceOffset counts in the whole AVI although the reader was given only the in-data,
            // so the payload is cut from bytes.
            std::string payload = source_->bytes.substr(position.SourceOffset, position.Size);
            if (position.Type == input_base_uncompressed_compound::position::Audio)
                source_->audio += payload;
            else
                source_->video.push_back(payload);
        }
        // Checked here because an empty or short source would let the rebuilds below prove little.
        ASSERT_EQ(source_->video.size(), 5u);
        ASSERT_GT(source_->audio.size(), 10000u);
    }
    static void TearDownTestSuite()
    {
        source_.reset();
    }

    // Feeds the audio in pieces of audio_piece bytes and the video frames
    // through two copies of the reader's writer, in the order of `plan`
    // ('a': the next audio piece, 'v': the next video frame; the rest of both
    // follows), then ends the container.
    static void Rebuild(frame_writer& base, avi& container, const std::string& plan, size_t audio_piece)
    {
        // Container is set in base before the two writers are copied from it, since they are given
        // nothing but a name of their own afterwards.
        base.Container = &container;
        base.Name = "clip.avi";
        frame_writer audio(base), video(base);
        audio.Name = video.Name = base.Name;
        size_t audio_at = 0, frame = 0;
        // Audio travels in the second string of MakeFrame and video in the third. The last piece
        // is cut short by substr, and audio_at may then pass the end of the audio; a further call
        // does nothing, so a plan may hold more steps than there are pieces.
        auto next_audio = [&] {
            if (audio_at >= source_->audio.size())
                return;
            auto f = MakeFrame({"", source_->audio.substr(audio_at, audio_piece), "", ""});
            audio_at += audio_piece;
            f->FrameProcess = &audio;
            f->Process();
        };
        auto next_video = [&] {
            if (frame >= source_->video.size())
                return;
            auto f = MakeFrame({"", "", source_->video[frame++], ""});
            f->FrameProcess = &video;
            f->Process();
        };
        // Any letter other than 'a' counts as a video step.
        for (char step : plan)
            step == 'a' ? next_audio() : next_video();
        while (audio_at < source_->audio.size())
            next_audio();
        while (frame < source_->video.size())
            next_video();
        // Called on base, not on the copies, and only once both tracks have handed in everything;
        // what is still absent then counts as missing.
        base.Container_Finish();
    }

    static std::unique_ptr<avi_source> source_;
};

std::unique_ptr<avi_source> AviRebuild::source_;

struct order_case
{
    const char* what;
    const char* plan; // null: every audio piece before the first frame
    size_t audio_piece;
};
// The piece sizes are chosen apart from the file's own audio chunks, and odd ones such as 997 even
// split a 16-bit sample. 1 << 30 is more than the whole audio, so it makes a single piece.
const order_case Orders[] = {
    {"all audio first", nullptr, 997},
    {"all audio first, large pieces", nullptr, 4093},
    {"all audio first, one piece", nullptr, 1 << 30},
    {"video first", "vvvvv", 1000},
    {"alternating, odd pieces", "avavavavav", 1733},
    {"audio ahead by some pieces", "aaaavaaavaav", 577},
};

TEST_F(AviRebuild, WrittenEqualToTheSource)
{
    for (const order_case& order : Orders)
    {
        SCOPED_TRACE(order.what);
        temp_dir out;
        errors registry;
        auto container = ContainerReader(*source_, &registry);
        int answer = Overwrite_Ask;
        frame_writer base(out.Path() + "/", &answer, nullptr, nullptr, &registry);
        // The added 1 covers the short last piece: 35280 bytes in pieces of 997 are 35 whole ones
        // and one of 385, so 36 steps. When the division is exact, the extra step does nothing.
        std::string plan = order.plan ? order.plan : std::string(source_->audio.size() / order.audio_piece + 1, 'a');
        Rebuild(base, *container, plan, order.audio_piece);
        EXPECT_EQ(registry.ReportText(), "");
        WriteAll(out.File("source.avi"), source_->bytes);
        // cmp gives 0 only when both content and length agree, and with -s a difference does not
        // flood the log with binary data.
        EXPECT_EQ(test_support::Run("cmp -s '" + out.File("clip.avi") + "' '" + out.File("source.avi") + "'"), 0);
    }
}

TEST_F(AviRebuild, ComparedWithTheFileOnDisk)
{
    std::string changed = source_->bytes;
    // One flipped bit in the middle keeps the length, so only a comparison of the content can find
    // it.
    changed[changed.size() / 2] ^= 0x40;
    struct disk_case
    {
        const char* what;
        std::string on_disk;
        bool same;
    };
    // The two last rows differ from the source in length only, one past its end and one just
    // before it, so comparing the bytes both files have would not be enough.
    const disk_case cases[] = {
        {"same", source_->bytes, true},
        {"one byte differs", changed, false},
        {"longer", source_->bytes + "tail", false},
        {"shorter", source_->bytes.substr(0, source_->bytes.size() - 1), false},
    };
    for (const disk_case& c : cases)
        for (bool check_only : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (check_only ? ", check only" : ", asked with -y"));
            temp_dir out;
            WriteAll(out.File("clip.avi"), c.on_disk);
            errors registry;
            auto container = ContainerReader(*source_, &registry);
            int answer = Overwrite_Always; // a container that differs is reported, never overwritten
            frame_writer base(out.Path() + "/", &answer, nullptr, nullptr, &registry);
            // Set before Rebuild, which copies the audio and video writers from base.
            base.Mode.set(frame_writer::Mode_CheckOnly, check_only);
            Rebuild(base, *container, "aavaav", 2001);
            std::string report = registry.ReportText();
            if (c.same)
                EXPECT_EQ(report, "");
            else
                EXPECT_NE(report.find("Error: undecodable files are not same.\n       clip.avi\n"), std::string::npos) << report;
            // The file on disk stays as it was in every case, the differing ones with -y included.
            EXPECT_EQ(ReadAll(out.File("clip.avi")), c.on_disk);
        }
}

TEST_F(AviRebuild, HashOnly)
{
    for (bool finish_by_frame : {false, true})
    {
        SCOPED_TRACE(finish_by_frame ? "ended by an empty last piece" : "ended by Container_Finish");
        temp_dir out;
        errors registry;
        // The MD5 expected for clip.avi is that of the source's bytes, so the rebuilt stream has
        // to match it without a file being written.
        stored_md5s stored(&registry, {{"clip.avi", source_->bytes}});
        auto container = ContainerReader(*source_, &registry);
        int answer = Overwrite_Ask;
        frame_writer base(out.Path() + "/", &answer, nullptr, &stored.owner, &registry);
        base.Mode.set(frame_writer::Mode_HashOnly);
        base.Mode.set(frame_writer::Mode_CheckOnly);
        if (finish_by_frame)
        {
            // The reader's own way: its writer continues the container with
            // an empty last piece; the finish that follows changes nothing.
            base.Container = container.get();
            base.Name = "clip.avi";
            frame_writer audio(base), video(base);
            audio.Name = video.Name = "clip.avi";
            auto a = MakeFrame({"", source_->audio, "", ""});
            a->FrameProcess = &audio;
            a->Process();
            for (const std::string& v : source_->video)
            {
                auto f = MakeFrame({"", "", v, ""});
                f->FrameProcess = &video;
                f->Process();
            }
            // The pieces went through the copies, so base is put by hand into the state of a
            // writer in the middle of its output. With Mode_MorePieces cleared, the empty frame
            // below counts as the last piece.
            base.Mode.set(frame_writer::Mode_OutputOpen);
            base.Mode.reset(frame_writer::Mode_MorePieces);
            raw_frame last;
            last.FrameProcess = &base;
            last.Process();
            base.Container_Finish();
        }
        else
            Rebuild(base, *container, "vava", 3000);
        // The store is finished after the container and before the report is read, so that the
        // report holds its findings too.
        stored.store.Finish();
        EXPECT_EQ(registry.ReportText(), "");
        EXPECT_FALSE(Exists(out.File("clip.avi")));
    }
}

// Video and audio of the container from two threads at once, as an output
// thread and the reading thread do: the container's lock keeps the walk whole.
TEST_F(AviRebuild, TwoThreads)
{
    // The interleaving of the threads differs from run to run, so several rounds give a wrong
    // order more chances to show.
    for (int round = 0; round < 4; ++round)
    {
        temp_dir out;
        errors registry;
        auto container = ContainerReader(*source_, &registry);
        int answer = Overwrite_Ask;
        frame_writer base(out.Path() + "/", &answer, nullptr, nullptr, &registry);
        base.Container = container.get();
        base.Name = "clip.avi";
        frame_writer audio(base), video(base);
        audio.Name = video.Name = "clip.avi";
        std::thread audio_thread([&] {
            for (size_t at = 0; at < source_->audio.size(); at += 811)
            {
                auto f = MakeFrame({"", source_->audio.substr(at, 811), "", ""});
                f->FrameProcess = &audio;
                f->Process();
            }
        });
        for (const std::string& v : source_->video)
        {
            auto f = MakeFrame({"", "", v, ""});
            f->FrameProcess = &video;
            f->Process();
        }
        // Joined before the finish: ending the container with audio still on its way would count
        // it as missing, and the thread uses locals of this round by reference.
        audio_thread.join();
        base.Container_Finish();
        EXPECT_EQ(registry.ReportText(), "");
        EXPECT_TRUE(ReadAll(out.File("clip.avi")) == source_->bytes);
    }
}

// Decoded bytes beyond the container's payloads, and a container that is
// not complete when it ends.
TEST_F(AviRebuild, ExtraAndMissingPayloads)
{
    temp_dir out;
    errors registry;
    auto container = ContainerReader(*source_, &registry);
    int answer = Overwrite_Ask;
    frame_writer base(out.Path() + "/", &answer, nullptr, nullptr, &registry);
    base.Container = container.get();
    base.Name = "clip.avi";
    frame_writer audio(base);
    audio.Name = "clip.avi";
    // Five bytes more than the container has room for, while its video never comes, so a single
    // rebuild has to report both the extra and the missing data.
    auto a = MakeFrame({"", source_->audio + "extra", "", ""});
    a->FrameProcess = &audio;
    a->Process();
    base.Container_Finish(); // no video at all
    std::string report = registry.ReportText();
    EXPECT_NE(report.find("extra frame in compressed file.\n       clip.avi\n"), std::string::npos) << report;
    EXPECT_NE(report.find("missing frame in compressed file.\n       clip.avi\n"), std::string::npos) << report;
    // Nothing of it under its name, nor under a temporary one.
    EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       clip.avi\n"), std::string::npos)
        << report;
    EXPECT_FALSE(Exists(out.File("clip.avi")));
    EXPECT_EQ(PartialFiles(out.Path()), std::vector<std::string>());
}

// The container's stored MD5 is compared in every restore, as every other
// file's: an AVI one bit off, or with a piece its decoder could not decode,
// never takes its name.
TEST_F(AviRebuild, WrittenOnlyWhenExact)
{
    struct row
    {
        const char* what;
        bool flip_audio_bit;
        bool damaged_video;
        bool damaged_audio; // told after the last audio piece, as the reading thread does
        bool restored;
    };
    // Each failing row has a single cause, so each one has to be enough by itself to keep the file
    // from its name.
    const row rows[] = {
        {"exact", false, false, false, true},
        {"one audio bit off", true, false, false, false},
        {"a video frame not decoded", false, true, false, false},
        {"the last audio block not decoded", false, false, true, false},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.what);
        temp_dir out;
        errors registry;
        stored_md5s stored(&registry, {{"clip.avi", source_->bytes}});
        auto container = ContainerReader(*source_, &registry);
        int answer = Overwrite_Ask;
        frame_writer base(out.Path() + "/", &answer, nullptr, &stored.owner, &registry);
        base.Container = container.get();
        base.Name = "clip.avi";
        frame_writer audio(base), video(base);
        audio.Name = video.Name = "clip.avi";
        std::string samples = source_->audio;
        // The length stays right and all payloads are present, so nothing but the stored MD5 can
        // tell this file from the exact one.
        if (r.flip_audio_bit)
            samples[samples.size() / 3] ^= 0x01;
        auto a = MakeFrame({"", samples, "", ""});
        a->FrameProcess = &audio;
        a->Process();
        // Told after the audio has been handed over and before any video, so the mark has to last
        // until the container ends.
        if (r.damaged_audio)
            audio.File_Damaged();
        for (size_t i = 0; i < source_->video.size(); ++i)
        {
            // Set anew for every frame, so only the third one is marked. Its bytes are still the
            // right ones: the mark alone must refuse the file.
            video.Damaged = r.damaged_video && i == 2;
            auto f = MakeFrame({"", "", source_->video[i], ""});
            f->FrameProcess = &video;
            f->Process();
        }
        base.Container_Finish();
        stored.store.Finish();
        const std::string report = registry.ReportText();
        EXPECT_EQ(Exists(out.File("clip.avi")), r.restored) << report;
        if (r.restored)
        {
            EXPECT_EQ(report, "");
            EXPECT_TRUE(ReadAll(out.File("clip.avi")) == source_->bytes);
        }
        else
            EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       clip.avi\n"),
                      std::string::npos)
                << report;
        // The mismatch message is expected for the flipped bit and for no other row; damage is
        // told by the refusal above, not as a wrong MD5.
        EXPECT_EQ(report.find("files from output are not same") != std::string::npos, r.flip_audio_bit) << report;
        EXPECT_EQ(PartialFiles(out.Path()), std::vector<std::string>());
    }
}

// A FIFO or a folder under the container's name is never opened nor
// replaced: the container is reported once, with what stands there, and
// the pieces of both tracks that follow are ignored.
TEST_F(AviRebuild, WhatIsNotARegularFileIsNeitherOpenedNorReplaced)
{
    // Opening a FIFO blocks until its other end is opened, which nobody does here; the guard turns
    // such a wait into a failure.
    test_support::watchdog guard(120, "a container restore waits for ever on a FIFO");
    for (bool fifo : {true, false})
        for (bool check_only : {false, true})
        {
            SCOPED_TRACE(std::string(fifo ? "FIFO" : "folder") + (check_only ? ", check only" : ", -y"));
            temp_dir out;
            const std::string path = out.File("clip.avi");
            ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0755), 0);
            errors registry;
            auto container = ContainerReader(*source_, &registry);
            int answer = Overwrite_Always;
            frame_writer base(out.Path() + "/", &answer, nullptr, nullptr, &registry);
            base.Mode.set(frame_writer::Mode_CheckOnly, check_only);
            Rebuild(base, *container, "aavaav", 2001);
            const std::string report = registry.ReportText();
            const std::string sample = std::string("       clip.avi (") + (fifo ? "not a regular file" : "Is a directory") + ")\n";
            // Exactly one such message, although several audio and video pieces follow the first
            // that meets the obstacle.
            EXPECT_EQ(Count(report, (check_only ? "files are not same.\n" : "cannot write in the file.\n") + sample), 1u) << report;
            // With -y the name stands in one more message of the report; in check-only mode the
            // one above is all there is.
            EXPECT_EQ(Count(report, "clip.avi"), check_only ? 1u : 2u) << report;
            struct stat info = {};
            // lstat looks at the entry itself, so a link put in its place would not pass for the
            // FIFO or folder.
            ASSERT_EQ(lstat(path.c_str(), &info), 0);
            EXPECT_EQ(fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode), true);
            EXPECT_EQ(PartialFiles(out.Path()), std::vector<std::string>());
        }
}

} // namespace
