// The statistics of --show-stats: how fast the run encoded and decoded, on
// which processor and on which Vulkan devices, and how the frames were shared
// between decoders that ran side by side.
//
// The Vulkan devices used for decoding are kept in one process-wide list,
// built with its mutex by StaticInit_Stats when the program starts and
// destroyed by AtExit_Stats, which it registers for exit. The run driver
// empties it when a run starts and sets the device-report hook of the decoder
// statistics to Stats_VulkanDevice_Report only when statistics are shown;
// hybrid-decoder transfer threads then call it, possibly several at once, the
// first time a Vulkan slot delivers a frame. The list's mutex serialises those
// calls with the emptying and with the decoding statistics, which read the
// list on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class core;

// One Vulkan device used for decoding.
struct stats_vulkan_device
{
    uint64_t device = 0; // identity of the device (its index), compared by value
    std::string name;
    bool is_gpu = false; // false for a CPU implementation
};

// "2.00x realtime" from media and elapsed seconds, else "24.0 fps" from the
// frame count, else "5.00 s".
std::string SpeedText(uint64_t frames, double media_seconds, double elapsed_seconds);

// "\n      CPU: " + the processor description + ".".
std::string CpuLine();

// Records a device at the first frame it delivers and says on stderr that it
// was selected; a device already listed is ignored. The hook of the decoder
// statistics.
void Stats_VulkanDevice_Report(uint64_t device, const std::string& name, bool is_gpu);

// The run driver's start of a run: empties the device list, then points the
// decoder statistics' device-report hook at Stats_VulkanDevice_Report when
// statistics are shown, else clears it.
void Stats_Reset(bool show_stats);

// A copy of the devices recorded so far, in order of their first frame.
std::vector<stats_vulkan_device> Stats_VulkanDevices();

// The value of a frame-rate text: a decimal number, or "a/b" read as a / b
// (0 when b is 0); 0 when the text is not a number.
double FrameRate_Value(const std::string& text);

// The encoding statistics line: "\nInfo: Encoding: <speed>, FFmpeg <encoder>."
// then the device or processor line and "\n". The frames are those of every
// stream, the media length the longest stream.
std::string EncodingStatistics_Text(const core& run, double elapsed_seconds);
// Prints the line on stdout (with an end of line) and appends it to the log.
void EncodingStatistics_Report(core& run, double elapsed_seconds);

// The decoding statistics of one Matroska input from the frames each decoder
// kind decoded for it (internal, FFmpeg on the processor, Vulkan); empty when
// no frame was decoded.
std::string DecodingStatistics_Text(uint64_t internal_frames, uint64_t ffmpeg_cpu_frames, uint64_t vulkan_frames,
                                    double media_seconds, double elapsed_seconds);
