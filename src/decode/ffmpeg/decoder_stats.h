// Frames decoded by each kind of FFV1 decoder, counted for the whole process,
// and the share text of the statistics. The decoders' delivery paths count;
// the statistics take differences of the counters around each input.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum decoder_kind : unsigned
{
    decoder_internal = 0,   // the tool's own FFV1 decoder
    decoder_ffmpeg_cpu = 1, // libavcodec on the processor
    decoder_vulkan = 2,     // libavcodec on a Vulkan device
};

struct decoder_stats
{
    // Called once per Vulkan device in use, at its first frame decoded
    // without error, from a decoder thread: the device index, its name and
    // whether it is a GPU. Set by the run before decoding starts (null: no
    // statistics shown).
    using device_report_hook = void (*)(uint64_t device_index, const std::string& name, bool is_gpu);

    std::atomic<uint64_t> frames[3] = {}; // indexed by decoder_kind
    std::atomic<device_report_hook> device_report{nullptr};
    std::atomic<bool> vulkan_is_gpu{true}; // false: the Vulkan devices reported are CPU implementations
};

// The process's counters.
decoder_stats& DecoderStats();

// How frames were shared between decoders, e.g. "GPU 70% / CPU 30%", from the
// Vulkan kind down to the internal one; the percentages add up to 100 (the
// last kind takes what is left). Empty when at most one count is not 0.
// Names: "CPU", "FFmpeg CPU", and "GPU", or "Vulkan CPU" when
// stats.vulkan_is_gpu is false.
std::string DecoderShare_Text(const decoder_stats& stats, uint64_t internal_frames, uint64_t ffmpeg_cpu_frames, uint64_t vulkan_frames);
