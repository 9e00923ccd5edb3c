#include "decode/ffmpeg/decoder_stats.h"

decoder_stats& DecoderStats()
{
    static decoder_stats stats;
    return stats;
}

std::string DecoderShare_Text(const decoder_stats& stats, uint64_t internal_frames, uint64_t ffmpeg_cpu_frames, uint64_t vulkan_frames)
{
    const uint64_t counts[3] = {internal_frames, ffmpeg_cpu_frames, vulkan_frames};
    // 128-bit sums and products: counts near the 64-bit limit neither wrap
    // the total nor the rounding.
    unsigned __int128 total = 0;
    int non_zero = 0;
    int last = 0; // the walk goes down from the Vulkan kind: the lowest kind with frames is the last
    for (int kind = 2; kind >= 0; kind--)
    {
        total += counts[kind];
        if (counts[kind])
        {
            non_zero++;
            last = kind;
        }
    }
    if (non_zero <= 1)
        return std::string();

    const char* names[3] = {"CPU", "FFmpeg CPU", stats.vulkan_is_gpu.load() ? "GPU" : "Vulkan CPU"};
    std::string text;
    uint64_t left = 100;
    for (int kind = 2; kind >= 0; kind--)
    {
        if (!counts[kind])
            continue;
        uint64_t share = left;
        if (kind != last)
        {
            unsigned __int128 rounded = (counts[kind] * (unsigned __int128)100 + total / 2) / total;
            if (rounded < share)
                share = uint64_t(rounded);
        }
        left -= share;
        if (!text.empty())
            text += " / ";
        text += std::string(names[kind]) + " " + std::to_string(share) + "%";
    }
    return text;
}
