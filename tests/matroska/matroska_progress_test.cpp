// The progress line of the Matroska reader on standard error.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "matroska_fixture.h"

namespace
{

using namespace test_matroska;
using namespace test_support;

// Blocks of a Cluster at 1 h 2 min 3 s; the decoder check, polled before
// every block, holds the walk at the second block long enough for one line.
// After the Cluster 3000 bytes: one Void element, or bytes the walk ends at
// as damage.
std::string File(bool whole_void = false)
{
    std::string document = RevHeader() + RevSegment() + EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "a.wav"));
    std::string cluster = EbmlElement(id::Cluster, EbmlUInt(id::Timestamp, 3723000) + EbmlElement(id::SimpleBlock, std::string("\x81\x00\x00\x80", 4) + "1")
                                                       + EbmlElement(id::SimpleBlock, std::string("\x81\x00\x00\x80", 4) + "2"));
    std::string header = EbmlElement(id::EBML, EbmlElement(id::DocType, "matroska"));
    return header + EbmlElement(id::Segment, EbmlElement(id::Tracks, EbmlElement(id::TrackEntry, EbmlElement(id::CodecID, "A_NONE")))
                                                 + EbmlElement(id::Attachments, EbmlElement(id::AttachedFile, EbmlElement(id::FileData, document)))
                                                 + cluster + (whole_void ? EbmlElement(id::Void, std::string(3000, '\0')) : std::string(3000, '\xEC')));
}

std::string Progress(bool final_speed_line, bool slow)
{
    reader_run r(action_flags().set(Action_Check));
    r.m->Quiet = false;
    r.m->HashOnlyCheck = true;
    r.m->FinalSpeedLine = final_speed_line;
    int blocks = 0;
    r.m->DecoderCheck = [&blocks, slow] {
        if (slow && ++blocks == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        return true;
    };
    testing::internal::CaptureStderr();
    r.Bytes(File());
    return testing::internal::GetCapturedStderr();
}

TEST(MatroskaProgress, Line)
{
    std::string out = Progress(true, true);
    // The thread may start before or after the first block.
    EXPECT_EQ(out.rfind("\rTime=", 0), 0u) << out;
    EXPECT_NE(out.find("\rTime=01:02:03 ("), std::string::npos) << out;
    EXPECT_NE(out.find("%)"), std::string::npos) << out;
    EXPECT_NE(out.find("B/s"), std::string::npos) << "the speed of the whole walk: " << out;
    ASSERT_GE(out.size(), 31u);
    EXPECT_EQ(out.substr(out.size() - 31), std::string(30, ' ') + "\n") << out;
    EXPECT_NE(out.rfind('\r'), std::string::npos);

    out = Progress(false, false);
    EXPECT_EQ(out.substr(out.size() - 102), "\r" + std::string(100, ' ') + "\r") << out;
}

// A walk stopped at the second block (Ctrl+C, a failed decoder) read the file
// up to that block: the count and the final speed line stop there too, and
// only a complete walk counts the whole file.
TEST(MatroskaProgress, AStoppedWalkCountsTheBytesRead)
{
    const std::string file = File(true);
    const size_t second_block = file.find(EbmlElement(id::SimpleBlock, std::string("\x81\x00\x00\x80", 4) + "2"));
    ASSERT_NE(second_block, std::string::npos);
    for (bool stopped : {false, true})
    {
        SCOPED_TRACE(stopped);
        reader_run r(action_flags().set(Action_Check));
        r.m->Quiet = false;
        r.m->HashOnlyCheck = true;
        int polls = 0;
        // Polled at the Segment, then before each block.
        r.m->DecoderCheck = [&polls, stopped] {
            if (stopped && ++polls == 3)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1300));
                return false;
            }
            return true;
        };
        testing::internal::CaptureStderr();
        r.Bytes(file);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.m->IsStopped(), stopped);
        EXPECT_FALSE(r.m->IsFatal()) << r.Report();
        EXPECT_EQ(r.m->BytesRead(), stopped ? second_block : file.size());
        if (!stopped)
            continue;
        // The sleep makes the walk last at least 1.3 s, so the speed of the
        // bytes read is at most their count / 1.3 whatever the machine's
        // pace; the whole file over the same time would be far more.
        const size_t line = out.rfind('\r');
        ASSERT_NE(line, std::string::npos) << out;
        const std::string last = out.substr(line + 1);
        ASSERT_NE(last.find(" B/s"), std::string::npos) << out;
        EXPECT_LE(std::strtod(last.c_str(), nullptr), double(second_block) / 1.3 + 0.5) << out;
        ASSERT_GT(double(file.size()) / 1.3, double(second_block) * 4) << "the fixture tells the two counts apart";
    }
}

TEST(MatroskaProgress, QuietPrintsNothing)
{
    reader_run r(action_flags().set(Action_Check));
    r.m->HashOnlyCheck = true;
    testing::internal::CaptureStderr();
    r.Bytes(File());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
