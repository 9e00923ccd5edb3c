/*
 * Checks how three amounts of decoding work become a text of percentages, and that the process
 * shares one statistics object.
 */
#include "decode/ffmpeg/decoder_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

TEST(DecoderShare, Text)
{
    // With fewer than two amounts above zero the text is empty. The last share is 100 minus the
    // others: for 1, 1, 1 it is 100 - 33 - 33 = 34. The sum of the two UINT64_MAX amounts does not
    // fit in 64 bits.
    struct
    {
        uint64_t Internal, FFmpegCpu, Vulkan;
        bool VulkanIsGpu;
        const char* Text;
    } cases[] = {
        {30, 0, 70, true, "GPU 70% / CPU 30%"},
        {1, 1, 1, true, "GPU 33% / FFmpeg CPU 33% / CPU 34%"},
        {0, 0, 5, true, ""},
        {7, 0, 0, true, ""},
        {0, 0, 0, true, ""},
        {0, 2, 1, false, "Vulkan CPU 33% / FFmpeg CPU 67%"},
        {2, 1, 0, false, "FFmpeg CPU 33% / CPU 67%"},
        {1, 0, 199, true, "GPU 100% / CPU 0%"}, // rounded, the last takes what is left
        {1, 1, 998, true, "GPU 100% / FFmpeg CPU 0% / CPU 0%"},
        {UINT64_MAX, 0, UINT64_MAX, true, "GPU 50% / CPU 50%"},
    };
    for (const auto& c : cases)
    {
        decoder_stats stats;
        stats.vulkan_is_gpu = c.VulkanIsGpu;
        EXPECT_EQ(DecoderShare_Text(stats, c.Internal, c.FFmpegCpu, c.Vulkan), c.Text) << c.Internal << " " << c.FFmpegCpu << " " << c.Vulkan;
    }
}

TEST(DecoderStats, ProcessCountersStartClear)
{
    decoder_stats& stats = DecoderStats();
    EXPECT_EQ(&stats, &DecoderStats());
    EXPECT_EQ(stats.device_report.load(), nullptr);
    EXPECT_TRUE(stats.vulkan_is_gpu.load());
    // The counter belongs to the whole process, so the test compares with the old value instead of
    // zero.
    uint64_t before = stats.frames[decoder_vulkan]++;
    EXPECT_EQ(stats.frames[decoder_vulkan].load(), before + 1);
}

} // namespace
