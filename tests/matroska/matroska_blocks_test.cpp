// Blocks on their way to the track decoders: which Block and SimpleBlock
// elements reach the decoder of their track and with which payload, the
// block timestamp, a run that only reports information, and a decoder
// failure met at a block. The track is a PCM track of one WAV file, whose
// restored bytes are the stored header followed by every payload handed on.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "matroska_fixture.h"
#include "support/temp_dir.h"

namespace
{

using namespace test_matroska;

const char* const Payloads = "ABCDE";

// A 16-bit mono WAV header whose data chunk holds the payloads.
std::string WavHeader(uint32_t data_size)
{
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + le32(36 + data_size) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(48000) + le32(96000) + le16(2) + le16(16)
         + "data" + le32(data_size);
}

std::string Layout(std::string& header, const std::vector<mkv_block>& more = {})
{
    header = WavHeader(uint32_t(std::strlen(Payloads)));
    reversibility_file_info info;
    info.NoMask = true;
    info.FileName = "clip/a.wav";
    info.BeforeData = reinterpret_cast<const uint8_t*>(header.data());
    info.BeforeData_Size = header.size();
    info.FileSize = header.size() + std::strlen(Payloads);

    mkv_layout l;
    l.tracks = {mkv_track("A_PCM/INT/LIT", 1)};
    l.attachments = {{"doc", WriterDocument({{info}})}};
    l.clusters = {
        {
            mkv_block{1, 0, "AB"},       // a SimpleBlock
            mkv_block{1, 4, "C", false}, // in a BlockGroup, 5 bytes: one payload byte
        },
        {mkv_block{1, 5, "DE"}},
    };
    l.clusters[0].insert(l.clusters[0].begin() + 1, more.begin(), more.end());
    return BuildMatroska(l);
}

TEST(MatroskaBlocks, BlocksOfTheTrackReachIt)
{
    std::string header;
    std::string file = Layout(header);
    reader_run r(action_flags().set(Action_Decode));
    ASSERT_FALSE(r.Bytes(file));
    EXPECT_EQ(r.m->Timestamp_Get(), 1005u) << "cluster 1 (1000 ms) and the block's 5";
    EXPECT_EQ(r.Report(), "");
    EXPECT_EQ(test_support::ReadFile(r.out.File("clip/a.wav")), header + Payloads);
    r.m->Shutdown(); // a second time: nothing more happens
    EXPECT_EQ(r.reg.ReportText(), "");
}

// A block that no track takes would be dropped, and the frames after it
// would take the places of the frames before them: the file is damaged, and
// nothing more is restored.
TEST(MatroskaBlocks, BlockNoTrackTakesEndsTheRestore)
{
    struct row
    {
        const char* what;
        mkv_block block;
        const char* expected;
    };
    const row rows[] = {
        {"track number 0", mkv_block{0, 1, "zero"}, "track 0, which no TrackEntry declares"},
        {"a number no TrackEntry declares", mkv_block{9, 2, "nine"}, "track 9, which no TrackEntry declares"},
        {"no payload byte", mkv_block{1, 3, ""}, "4 bytes, no frame"},
    };
    for (const row& w : rows)
    {
        SCOPED_TRACE(w.what);
        std::string header;
        std::string file = Layout(header, {w.block});
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(file));
        EXPECT_TRUE(r.m->IsFatal());
        EXPECT_EQ(r.m->Timestamp_Get(), 0u) << "the walk ended at the block";
        const std::string report = r.Report();
        const std::string head = "\nError: undecodable Matroska block that no track can take (damaged file).\n       SimpleBlock at byte ";
        EXPECT_EQ(report.substr(0, head.size()), head) << report;
        EXPECT_NE(report.find(" in Cluster of time 00:00:00.000, " + std::string(w.expected) + "\n"), std::string::npos) << report;
        EXPECT_NE(test_support::ReadFile(r.out.File("clip/a.wav")), header + Payloads);
    }
}

TEST(MatroskaBlocks, InformationOnlyDecodesNothing)
{
    std::string header;
    std::string file = Layout(header);
    reader_run r(action_flags().set(Action_Info));
    ASSERT_FALSE(r.Bytes(file));
    EXPECT_EQ(r.m->Timestamp_Get(), 0u) << "no block was read";
    EXPECT_EQ(r.m->LibraryName(), "INKwashed");
    EXPECT_EQ(r.Report(), "");
    EXPECT_FALSE(std::filesystem::exists(r.out.File("clip")));
}

TEST(MatroskaBlocks, DecoderFailureAtABlockEndsTheWalk)
{
    std::string header;
    std::string file = Layout(header);
    reader_run r(action_flags().set(Action_Decode));
    int polls = 0;
    // The Segment's poll and the first block's pass; the second block's fails.
    r.m->DecoderCheck = [&polls] { return ++polls < 3; };
    ASSERT_FALSE(r.Bytes(file));
    EXPECT_TRUE(r.m->IsStopped());
    EXPECT_GT(r.m->ProgressFraction(), 0.0f);
    EXPECT_LT(r.m->ProgressFraction(), 1.0f);
    EXPECT_EQ(r.m->Timestamp_Get(), 0u) << "the walk ended before the block after the failure";
    r.Report();
    EXPECT_EQ(polls, 4) << "the Segment, two blocks and the end of the walk";
}

} // namespace
