/*
 * Turns a CodecID into a coded format, a format into a media type, and a format plus the decoder
 * choices into the wrapper that decodes it. FLAC and PCM ignore the choices. For FFV1 the choices
 * first become a list of Vulkan requests; that list and the ffmpeg flag then select the hybrid
 * decoder or the split one. The two global Vulkan settings are read without a lock, so they must
 * not change while a wrapper is being made.
 */
#include "matroska/wrapper_create.h"

#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/vulkan_devices.h"
#include "matroska/ffv1_wrapper.h"
#include "matroska/flac_wrapper.h"
#include "matroska/pcm_wrapper.h"

namespace
{

struct codec_id_row
{
    const char* codec_id;
    track_format format;
};

const codec_id_row codec_ids[] = {
    {"A_FLAC", TrackFormat_FLAC},
    {"A_PCM/FLOAT/IEEE", TrackFormat_PCM},
    {"A_PCM/INT/BIG", TrackFormat_PCM},
    {"A_PCM/INT/LIT", TrackFormat_PCM},
    {"V_FFV1", TrackFormat_FFV1},
    // Debian's ffmpeg writes FFV1 tracks this way, with a BITMAPINFOHEADER.
    {"V_MS/VFW/FOURCC", TrackFormat_VFW},
};

} // namespace

std::vector<uint64_t> Vulkan_ExplicitDevices;
std::map<uint64_t, uint64_t> Vulkan_DecoderCounts;

track_format CodecId_TrackFormat(const std::string& codec_id)
{
    for (const codec_id_row& row : codec_ids)
        if (codec_id == row.codec_id)
            return row.format;
    return TrackFormat_None;
}

// TrackFormat_VFW gives 0 like an unknown format, so ask again once it has been resolved to FFV1.
uint8_t TrackFormat_MediaType(track_format format)
{
    switch (format)
    {
    case TrackFormat_FFV1:
        return 1;
    case TrackFormat_FLAC:
    case TrackFormat_PCM:
        return 2;
    default:
        return 0;
    }
}

uint64_t Vulkan_DecoderCount_Get(uint64_t device)
{
    auto it = Vulkan_DecoderCounts.find(device);
    // Uses find, not operator[], so a lookup never adds a device with a count of 0.
    return it == Vulkan_DecoderCounts.end() ? 2 : it->second;
}

std::vector<ffv1_frame_hybrid_vulkan> Wrapper_VulkanRequests(bool vulkan, bool auto_choice, const std::vector<uint64_t>& auto_devices)
{
    std::vector<ffv1_frame_hybrid_vulkan> requests;
    if (auto_choice)
    {
        // Every first decoder before any second one.
        for (uint64_t device : auto_devices)
            if (Vulkan_DecoderCount_Get(device) >= 1)
                requests.push_back({device, false, false});
        // With devices 0 and 1 allowing 2 and 1 decoders, the list is 0, 1, then 0 again as a
        // second decoder.
        for (uint64_t device : auto_devices)
            if (Vulkan_DecoderCount_Get(device) > 1)
                requests.push_back({device, true, false});
    }
    else if (vulkan)
    {
        for (uint64_t device : Vulkan_ExplicitDevices)
            requests.push_back({device, false, true});
        // Keeps the list non-empty for an explicit Vulkan choice; an empty one would select a
        // decoder without Vulkan below.
        if (requests.empty())
            requests.push_back({0, false, true});
    }
    return requests;
}

std::unique_ptr<base_wrapper> Wrapper_Create(track_format format, ThreadPool* pool, bool internal, bool ffmpeg, bool vulkan, bool auto_choice,
                                             bool allow_cpu_vulkan)
{
    switch (format)
    {
    case TrackFormat_FLAC:
        return std::make_unique<flac_wrapper>();
    case TrackFormat_PCM:
        return std::make_unique<pcm_wrapper>();
    case TrackFormat_FFV1:
        break;
    default:
        return nullptr;
    }

    // Auto overrides both flags, so when no device is usable the list stays empty and the split
    // wrapper is made.
    if (auto_choice)
    {
        internal = true;
        ffmpeg = false;
    }
    const std::vector<ffv1_frame_hybrid_vulkan> requests =
        Wrapper_VulkanRequests(vulkan, auto_choice, auto_choice ? Vulkan_Devices_Auto(allow_cpu_vulkan) : std::vector<uint64_t>());
    if (ffmpeg || !requests.empty())
    {
        if (!FFmpeg_Load())
            return nullptr;
        return std::make_unique<ffv1_hybrid_wrapper>(std::make_unique<ffv1_frame_hybrid>(pool, internal, ffmpeg, requests));
    }
    return std::make_unique<ffv1_split_wrapper>(std::make_unique<ffv1_frame>(pool));
}
