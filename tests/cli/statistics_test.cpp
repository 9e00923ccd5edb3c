// The statistics of --show-stats: speed texts, the encoding line, the
// decoding text and the Vulkan devices used for decoding.
#include "cli/analysis_fixture.h"
#include "cli/ffmpeg_probes.h"
#include "cli/statistics.h"
#include "decode/ffmpeg/decoder_stats.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

TEST(Statistics, SpeedText)
{
    struct
    {
        uint64_t frames;
        double media, elapsed;
        const char* text;
    } cases[] = {
        {240, 10, 5, "2.00x realtime"},
        {240, 0.25, 5, "0.050x realtime"},
        {240, 0.5, 5, "0.10x realtime"},
        {240, 0, 5, "48.0 fps"},
        {0, 0, 5, "5.00 s"},
        {240, 10, 0, "0.00 s"},
        {0, 10, 0.125, "80.00x realtime"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeedText(c.frames, c.media, c.elapsed), c.text) << c.frames << " " << c.media << " " << c.elapsed;
}

TEST(Statistics, FrameRateValue)
{
    EXPECT_DOUBLE_EQ(FrameRate_Value("24"), 24);
    EXPECT_DOUBLE_EQ(FrameRate_Value("23.976"), 23.976);
    EXPECT_DOUBLE_EQ(FrameRate_Value("24000/1001"), 24000.0 / 1001);
    // A zero denominator, trailing text that is no number and an empty string all give 0 rather
    // than infinity or an error.
    EXPECT_DOUBLE_EQ(FrameRate_Value("25/0"), 0);
    EXPECT_DOUBLE_EQ(FrameRate_Value("25/x"), 0);
    EXPECT_DOUBLE_EQ(FrameRate_Value("x"), 0);
    EXPECT_DOUBLE_EQ(FrameRate_Value(""), 0);
}

TEST(Statistics, EncodingLine)
{
    auto run = test_cli::NewRun({}, std::string());
    // The processor name depends on the machine, so the expected text is built from the same
    // function.
    const std::string cpu = "\n      CPU: " + CpuDescription() + ".";
    EXPECT_EQ(CpuLine(), cpu);

    stream video;
    video.frame_count = 240;
    run->streams.push_back(video);
    // 240 frames at 24 per second are 10 s of media, done in 5 s.
    run->ffmpeg_input_options["framerate"] = "24";
    EXPECT_EQ(EncodingStatistics_Text(*run, 5), "\nInfo: Encoding: 2.00x realtime, FFmpeg ffv1." + cpu + "\n");

    // A known duration wins over frames at the frame rate; the longest stream
    // gives the media length, all streams the frames.
    stream audio;
    // 20 s is longer than the 10 s of the video, so the speed becomes 20 / 5. The encoder name now
    // comes from the "c:v" option; without it, it is ffv1.
    audio.duration = 20;
    run->streams.push_back(audio);
    run->ffmpeg_output_options["c:v"] = "ffv1_custom";
    EXPECT_EQ(EncodingStatistics_Text(*run, 5), "\nInfo: Encoding: 4.00x realtime, FFmpeg ffv1_custom." + cpu + "\n");

    // No duration and no frame rate: frames per second, then seconds.
    run->streams.pop_back();
    run->ffmpeg_input_options.clear();
    run->ffmpeg_output_options.clear();
    EXPECT_EQ(EncodingStatistics_Text(*run, 5), "\nInfo: Encoding: 48.0 fps, FFmpeg ffv1." + cpu + "\n");
    run->streams[0].frame_count = 0;
    EXPECT_EQ(EncodingStatistics_Text(*run, 5), "\nInfo: Encoding: 5.00 s, FFmpeg ffv1." + cpu + "\n");

    // A fraction for the frame rate; AVI streams keep their own duration.
    run->streams[0].frame_count = 48;
    // 48 frames at 24000/1001 last 2.002 s, twice the elapsed 1.001 s.
    run->ffmpeg_input_options["framerate"] = "24000/1001";
    EXPECT_EQ(EncodingStatistics_Text(*run, 1.001), "\nInfo: Encoding: 2.00x realtime, FFmpeg ffv1." + cpu + "\n");
    // The frame rate option no longer applies to this stream, and it has no duration of its own,
    // so only 48 frames in 2 s remain.
    run->streams[0].is_avi = true;
    EXPECT_EQ(EncodingStatistics_Text(*run, 2), "\nInfo: Encoding: 24.0 fps, FFmpeg ffv1." + cpu + "\n");

    // The Vulkan encoder names no processor; without its device option
    // nothing more is said.
    run->actions[Action_EncoderVulkan] = true;
    EXPECT_EQ(EncodingStatistics_Text(*run, 2), "\nInfo: Encoding: 24.0 fps, FFmpeg ffv1.\n");

    // The earlier content shows that the report is appended to the log and does not replace it.
    // Standard output gets one more line break than the log.
    run->log_text = std::make_unique<std::string>("before");
    testing::internal::CaptureStdout();
    EncodingStatistics_Report(*run, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInfo: Encoding: 24.0 fps, FFmpeg ffv1.\n\n");
    EXPECT_EQ(*run->log_text, "before\nInfo: Encoding: 24.0 fps, FFmpeg ffv1.\n");
}

TEST(Statistics, DecodingText)
{
    // The decoder statistics are shared by the whole process, so the test starts by clearing what
    // others may have left.
    Stats_Reset(false);
    const std::string cpu = CpuLine();
    // With no decoded frame from any decoder there is no text, even though media and elapsed time
    // are given.
    EXPECT_EQ(DecodingStatistics_Text(0, 0, 0, 10, 5), "");
    // Only the internal decoder: its name, no share.
    EXPECT_EQ(DecodingStatistics_Text(240, 0, 0, 10, 5), "\nInfo: Decoding: 2.00x realtime, internal ffv1." + cpu + "\n");
    EXPECT_EQ(DecodingStatistics_Text(0, 100, 0, 0, 4), "\nInfo: Decoding: 25.0 fps, FFmpeg ffv1." + cpu + "\n");

    // Two decoders side by side: the share, then the devices and the
    // processor.
    Stats_Reset(true);
    // Stats_Reset(true) installs the device callback; Stats_Reset(false) takes it away again, as
    // checked at the end.
    EXPECT_EQ(DecoderStats().device_report.load(), &Stats_VulkanDevice_Report);
    testing::internal::CaptureStderr();
    // The same device reported twice is announced and kept once. An empty name becomes "unknown
    // device".
    Stats_VulkanDevice_Report(3, "Big GPU", true);
    Stats_VulkanDevice_Report(3, "Big GPU", true);
    Stats_VulkanDevice_Report(5, "", false);
    std::string err = testing::internal::GetCapturedStderr();
    // The spaces and the carriage return blank a progress text standing on the terminal line
    // before the message is written over it.
    EXPECT_EQ(err, std::string(60, ' ') + "\rInfo: GPU detected and selected for decoding: Big GPU.\n\n" + std::string(60, ' ') +
                       "\rInfo: Vulkan CPU implementation detected and selected for decoding: unknown device.\n\n");
    // The processor-based device came last and did not clear the flag: one GPU among the devices
    // is enough.
    EXPECT_TRUE(DecoderStats().vulkan_is_gpu.load());
    // The share is taken from its own function, so this test fixes its place in the line and not
    // its wording.
    std::string share = DecoderShare_Text(DecoderStats(), 30, 0, 70);
    ASSERT_FALSE(share.empty());
    EXPECT_EQ(DecodingStatistics_Text(30, 0, 70, 4, 2), "\nInfo: Decoding: 2.00x realtime (" + share +
                                                            ").\n      GPU: Big GPU.\n      Vulkan CPU implementation: unknown device." +
                                                            cpu + "\n");
    // Vulkan only: no processor line.
    EXPECT_EQ(DecodingStatistics_Text(0, 0, 70, 4, 2),
              "\nInfo: Decoding: 2.00x realtime, FFmpeg ffv1_vulkan.\n      GPU: Big GPU.\n      Vulkan CPU implementation: unknown device.\n");

    Stats_Reset(false);
    EXPECT_TRUE(Stats_VulkanDevices().empty());
    EXPECT_EQ(DecoderStats().device_report.load(), nullptr);
    // The flag outlives this test, so it is set explicitly for those that follow.
    DecoderStats().vulkan_is_gpu = true;
}

TEST(Statistics, DevicesReportedFromManyThreads)
{
    Stats_Reset(true);
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    // Eight threads report only two distinct devices, four threads each, so that registrations of
    // the same device compete.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] { Stats_VulkanDevice_Report(uint64_t(t % 2), "device " + std::to_string(t % 2), false); });
    // All threads must have ended before the output and the device list are read.
    for (std::thread& t : threads)
        t.join();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Stats_VulkanDevices().size(), 2u);
    EXPECT_FALSE(DecoderStats().vulkan_is_gpu.load());
    Stats_Reset(false);
    // Only devices that are no GPU were reported, which left the flag false; it is put back for
    // later tests.
    DecoderStats().vulkan_is_gpu = true;
}

} // namespace
