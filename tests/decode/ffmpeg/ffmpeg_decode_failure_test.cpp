/*
 * Checks the process-wide memory of decoding failures: a failed device index, the first failure
 * record, a Vulkan issue and a list of failures. The first record and the issue compete for the
 * index, and whichever comes while it is -1 claims it. The list is independent of that and is
 * emptied by reading it. As this state outlives a test, each test that uses it starts with a
 * reset.
 */
#include "decode/ffmpeg/ffmpeg_decode_failure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The fields not set here keep their defaults, so two calls with the same arguments give records
// that SameRecord finds equal.
ffmpeg_decode_failure Failure(uint64_t device, uint64_t frame, bool is_vulkan = true, std::string name = "")
{
    ffmpeg_decode_failure f;
    f.is_vulkan = is_vulkan;
    f.device_index = device;
    f.device_name = std::move(name);
    f.frame_number = frame;
    return f;
}

// Compares field by field, so a field added to the record has to be added here too, or a lost
// value would go unnoticed.
bool SameRecord(const ffmpeg_decode_failure& a, const ffmpeg_decode_failure& b)
{
    return a.is_vulkan == b.is_vulkan && a.device_index == b.device_index && a.device_name == b.device_name && a.is_gpu == b.is_gpu &&
           a.decoders_on_device == b.decoders_on_device && a.frame_number == b.frame_number && a.internal_fallback == b.internal_fallback;
}

TEST(DecodeFailure, Describe)
{
    // A device name goes before the index, an empty name falls back to the index, and without
    // Vulkan both are ignored. Index 0 is a real device and is named like the others.
    struct
    {
        ffmpeg_decode_failure Failure;
        const char* Text;
    } cases[] = {
        {Failure(3, 0, false, "ignored"), "the FFmpeg ffv1 decoder"},
        {Failure(0, 0, true, "NVIDIA GeForce RTX 4090"), "the FFmpeg ffv1_vulkan decoder on NVIDIA GeForce RTX 4090"},
        {Failure(1, 0), "the FFmpeg ffv1_vulkan decoder on the Vulkan device with index 1"},
        {Failure(0, 0), "the FFmpeg ffv1_vulkan decoder on the Vulkan device with index 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeFailure_Describe(c.Failure), c.Text);
}

TEST(DecodeFailure, DefaultRecord)
{
    ffmpeg_decode_failure f;
    EXPECT_TRUE(f.is_vulkan);
    EXPECT_EQ(f.device_index, 0u);
    EXPECT_EQ(f.device_name, "");
    EXPECT_TRUE(f.is_gpu);
    EXPECT_EQ(f.decoders_on_device, 1u);
    EXPECT_EQ(f.frame_number, 0u);
    EXPECT_TRUE(f.internal_fallback);
}

// Each step of a scenario, and the state it leaves.
TEST(DecodeFailure, FirstRecordWins)
{
    DecodeFailure_Reset();
    ffmpeg_decode_failure got;
    std::string name;
    bool is_gpu = false, unsupported = true;
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
    EXPECT_FALSE(DecodeFailure_First_Get(got));
    EXPECT_FALSE(DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported));

    // A first failure on device 2; an issue reported for device 3 is ignored.
    ffmpeg_decode_failure first = Failure(2, 41, true, "GPU two");
    // A value other than the default of 1 shows that the stored record is a full copy and not one
    // rebuilt from defaults.
    first.decoders_on_device = 2;
    DecodeFailure_First_Set(first);
    DecodeFailure_VulkanIssue_Set(3, "GPU three", true, true);
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), 2);
    EXPECT_FALSE(DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported));
    // This record comes while device 2 holds the index, so the read below must still give device 2
    // and frame 41.
    DecodeFailure_First_Set(Failure(5, 1));
    ASSERT_TRUE(DecodeFailure_First_Get(got));
    EXPECT_TRUE(SameRecord(got, first));

    // Clearing the index keeps the first failure.
    DecodeFailure_DeviceIndex_Set(-1);
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
    EXPECT_TRUE(DecodeFailure_First_Get(got));

    // Now an issue is recorded, and cleared again with the index.
    DecodeFailure_VulkanIssue_Set(1, "lavapipe", false, true);
    // The first failure is still stored at this point, so it is the cleared index that lets the
    // issue in, not a missing record.
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), 1);
    ASSERT_TRUE(DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported));
    EXPECT_EQ(name, "lavapipe");
    EXPECT_FALSE(is_gpu);
    EXPECT_TRUE(unsupported);
    DecodeFailure_VulkanIssue_Set(4, "other", true, false); // ignored
    ASSERT_TRUE(DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported));
    EXPECT_EQ(name, "lavapipe");
    DecodeFailure_DeviceIndex_Set(-1);
    EXPECT_FALSE(DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported));

    // A direct index overwrites.
    DecodeFailure_DeviceIndex_Set(6);
    // Unlike the two recording functions, the plain setter does not keep an earlier index: 7
    // replaces 6.
    DecodeFailure_DeviceIndex_Set(7);
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), 7);

    DecodeFailure_Reset();
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
    EXPECT_FALSE(DecodeFailure_First_Get(got));
    EXPECT_FALSE(DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported));
}

TEST(DecodeFailure, ListIsTakenOut)
{
    DecodeFailure_Reset();
    DecodeFailure_List_Add(Failure(0, 3));
    DecodeFailure_List_Add(Failure(1, 4, false));
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1) << "the list does not mark a failure";
    std::vector<ffmpeg_decode_failure> list = DecodeFailure_List_Get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(SameRecord(list[0], Failure(0, 3)));
    EXPECT_TRUE(SameRecord(list[1], Failure(1, 4, false)));
    // The read above moved the entries out, so a second read finds nothing.
    EXPECT_TRUE(DecodeFailure_List_Get().empty());

    DecodeFailure_List_Add(Failure(2, 5));
    DecodeFailure_Reset();
    EXPECT_TRUE(DecodeFailure_List_Get().empty());
}

// Decoder threads racing to record: one record wins, and the index is that
// record's device.
TEST(DecodeFailure, RacingRecordsKeepIndexAndRecordTogether)
{
    for (int round = 0; round < 20; round++)
    {
        DecodeFailure_Reset();
        // Holds the threads back until all eight exist; otherwise the early ones could finish
        // before the late ones start, and there would be no race.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (uint64_t t = 0; t < 8; t++)
        {
            threads.emplace_back([t, &go] {
                while (!go.load())
                    std::this_thread::yield();
                // Odd threads report a first failure and even ones a Vulkan issue, each with its
                // own number as the device, so the winner can be told from what is stored.
                if (t % 2)
                    DecodeFailure_First_Set(Failure(t, t * 10));
                else
                    DecodeFailure_VulkanIssue_Set(int64_t(t), "device " + std::to_string(t), true, false);
                DecodeFailure_List_Add(Failure(t, t));
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();

        int64_t index = DecodeFailure_DeviceIndex_Get();
        // Device 0 is a possible winner, as thread 0 reports it; only a negative index means that
        // nothing was recorded.
        ASSERT_GE(index, 0);
        ffmpeg_decode_failure first;
        std::string name;
        bool is_gpu, unsupported;
        bool has_first = DecodeFailure_First_Get(first);
        bool has_issue = DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported);
        // Exactly one kind may be stored. If thread 3 wins, the index is 3 with a first record of
        // device 3 and no issue; if thread 4 wins, the index is 4 and the issue is named "device
        // 4".
        ASSERT_NE(has_first, has_issue);
        if (has_first)
            EXPECT_EQ(int64_t(first.device_index), index);
        else
            EXPECT_EQ(name, "device " + std::to_string(index));
        // The list has no first-wins rule, so the entries of losing threads are there as well.
        EXPECT_EQ(DecodeFailure_List_Get().size(), 8u);
    }
    // Leaves no failure behind for later tests in the same process.
    DecodeFailure_Reset();
}

} // namespace
