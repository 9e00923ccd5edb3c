/*
 * Measures speed as text and collects the names of the processor and the Vulkan devices for the
 * statistics lines. Stats_Reset starts a run with an empty device list; decoding threads then add
 * to it through Stats_VulkanDevice_Report, and DecodingStatistics_Text reads a copy. The encoding
 * side does not use that list: it asks for the device name itself. Every access to the list goes
 * through Devices() and holds its mutex.
 */
#include "cli/statistics.h"

#include "cli/core.h"
#include "cli/ffmpeg_probes.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/vulkan_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>

namespace
{

struct stats_devices
{
    std::mutex mutex;
    std::vector<stats_vulkan_device> list;
};

// The list and its mutex live in static storage of their own: StaticInit_Stats
// builds them before main, so before any decoding thread can report, and
// AtExit_Stats destroys them at exit, when the run has joined every decoding
// thread.
alignas(stats_devices) unsigned char Devices_Storage[sizeof(stats_devices)];
stats_devices* Devices_Object = nullptr;

// Valid only between StaticInit_Stats and AtExit_Stats; outside that span the pointer is null.
stats_devices& Devices()
{
    return *Devices_Object;
}

const char* const DecoderNames[3] = {"internal ffv1", "FFmpeg ffv1", "FFmpeg ffv1_vulkan"};

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

std::string DeviceLine(const std::string& name, bool is_gpu)
{
    return (is_gpu ? "\n      GPU: " : "\n      Vulkan CPU implementation: ") + name + ".";
}

} // namespace

// The object was built by placement new in a static buffer, so its destructor is called directly
// and no memory is freed.
void AtExit_Stats()
{
    Devices_Object->~stats_devices();
    Devices_Object = nullptr;
}

__attribute__((constructor)) void StaticInit_Stats()
{
    Devices_Object = new (Devices_Storage) stats_devices;
    std::atexit(AtExit_Stats);
}

std::string SpeedText(uint64_t frames, double media_seconds, double elapsed_seconds)
{
    // 48 s of media in 24 s gives "2.00x realtime"; 1 s in 20 s is a ratio of 0.05 and gets a
    // third decimal, "0.050x realtime". Without a media length, 240 frames in 10 s give "24.0
    // fps".
    if (media_seconds > 0 && elapsed_seconds > 0)
    {
        double ratio = media_seconds / elapsed_seconds;
        return Fixed(ratio, ratio < 0.1 ? 3 : 2) + "x realtime";
    }
    if (frames && elapsed_seconds > 0)
        return Fixed(double(frames) / elapsed_seconds, 1) + " fps";
    return Fixed(elapsed_seconds, 2) + " s";
}

std::string CpuLine()
{
    return "\n      CPU: " + CpuDescription() + ".";
}

void Stats_VulkanDevice_Report(uint64_t device, const std::string& name, bool is_gpu)
{
    stats_devices& devices = Devices();
    // Held to the end of the function: the search and the insertion must be one step, or two
    // threads could both add the same device, and the message reads the last entry.
    std::lock_guard<std::mutex> lock(devices.mutex);
    for (const stats_vulkan_device& entry : devices.list)
        if (entry.device == device)
            return;
    devices.list.push_back({device, name.empty() ? std::string("unknown device") : name, is_gpu});
    // Computed over the whole list, so a CPU implementation reported after a GPU does not turn the
    // flag back to false.
    bool any_gpu = std::any_of(devices.list.begin(), devices.list.end(), [](const stats_vulkan_device& entry) { return entry.is_gpu; });
    DecoderStats().vulkan_is_gpu.store(any_gpu);
    // The spaces and the carriage return blank what a progress line may have left on this terminal
    // row.
    std::cerr << std::string(60, ' ') << '\r' << "Info: " << (is_gpu ? "GPU" : "Vulkan CPU implementation")
              << " detected and selected for decoding: " << devices.list.back().name << ".\n"
              << std::endl;
}

void Stats_Reset(bool show_stats)
{
    {
        stats_devices& devices = Devices();
        std::lock_guard<std::mutex> lock(devices.mutex);
        devices.list.clear();
    }
    DecoderStats().device_report.store(show_stats ? &Stats_VulkanDevice_Report : nullptr);
}

std::vector<stats_vulkan_device> Stats_VulkanDevices()
{
    stats_devices& devices = Devices();
    std::lock_guard<std::mutex> lock(devices.mutex);
    return devices.list;
}

double FrameRate_Value(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    // strtod leaves end at the start when it finds no number. Text after a number is ignored
    // unless it begins with '/': "25 fps" gives 25, and "24000/1001" goes on to the division,
    // about 23.976.
    if (end == begin)
        return 0;
    if (*end != '/')
        return value;
    const char* divisor_begin = end + 1;
    double divisor = std::strtod(divisor_begin, &end);
    if (end == divisor_begin || divisor == 0)
        return 0;
    return value / divisor;
}

std::string EncodingStatistics_Text(const core& run, double elapsed_seconds)
{
    double frame_rate = 0;
    auto rate = run.ffmpeg_input_options.find("framerate");
    if (rate != run.ffmpeg_input_options.end())
        frame_rate = FrameRate_Value(rate->second);

    uint64_t frames = 0;
    double media_seconds = 0;
    for (const stream& s : run.streams)
    {
        frames += s.frame_count;
        double duration = s.duration;
        // A stream without a duration gets one from its frame count, 48 frames at 24 per second
        // giving 2 s; with no usable frame rate it stays at 0 and does not affect the maximum.
        if (!duration && s.frame_count && !s.is_avi && frame_rate > 0)
            duration = double(s.frame_count) / frame_rate;
        media_seconds = std::max(media_seconds, duration);
    }

    auto encoder = run.ffmpeg_output_options.find("c:v");
    std::string text = "\nInfo: Encoding: " + SpeedText(frames, media_seconds, elapsed_seconds) + ", FFmpeg " +
                       (encoder == run.ffmpeg_output_options.end() ? std::string("ffv1") : encoder->second) + ".";
    if (run.actions[Action_EncoderVulkan])
    {
        auto device = run.ffmpeg_output_options.find("init_hw_device");
        // Vulkan_Device_FirstName describes the first device, so its name is added only when the
        // option selects device 0.
        if (device != run.ffmpeg_output_options.end() && device->second.find("vulkan=vk:0") != std::string::npos)
        {
            bool is_gpu = false;
            std::string name = Vulkan_Device_FirstName(&is_gpu);
            if (!name.empty())
                text += DeviceLine(name, is_gpu);
        }
    }
    else
        text += CpuLine();
    text += "\n";
    return text;
}

void EncodingStatistics_Report(core& run, double elapsed_seconds)
{
    std::string text = EncodingStatistics_Text(run, elapsed_seconds);
    std::cout << text << std::endl;
    if (run.log_text)
        *run.log_text += text;
}

std::string DecodingStatistics_Text(uint64_t internal_frames, uint64_t ffmpeg_cpu_frames, uint64_t vulkan_frames,
                                    double media_seconds, double elapsed_seconds)
{
    const uint64_t counts[3] = {internal_frames, ffmpeg_cpu_frames, vulkan_frames};
    uint64_t total = internal_frames + ffmpeg_cpu_frames + vulkan_frames;
    // An early return keeps an input without decoded frames from producing a line with a speed of
    // nothing.
    if (!total)
        return std::string();

    std::string text = "\nInfo: Decoding: " + SpeedText(total, media_seconds, elapsed_seconds);
    std::string share = DecoderShare_Text(DecoderStats(), internal_frames, ffmpeg_cpu_frames, vulkan_frames);
    // With no share text, the decoders that have a nonzero count are simply named: 0, 100 and 0
    // frames add ", FFmpeg ffv1".
    if (share.empty())
    {
        for (int k = 0; k < 3; ++k)
            if (counts[k])
                text += std::string(", ") + DecoderNames[k];
    }
    else
        text += " (" + share + ")";
    text += ".";
    if (vulkan_frames)
        for (const stats_vulkan_device& device : Stats_VulkanDevices())
            text += DeviceLine(device.name, device.is_gpu);
    // Both the internal decoder and FFmpeg's own run on the processor, so a run shared with Vulkan
    // shows the device lines and then the CPU line.
    if (internal_frames || ffmpeg_cpu_frames)
        text += CpuLine();
    text += "\n";
    return text;
}
