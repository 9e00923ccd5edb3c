// The codec of a Matroska track and the wrapper that decodes it: the CodecID
// table, the media type of each coded format, the decoder choice, and the
// process-wide Vulkan settings the choice reads (the devices the user named,
// the number of decoders each device may run, which the run driver lowers
// after a Vulkan decoder failed early in a file).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode/ffmpeg/ffv1_frame_hybrid.h"
#include "matroska/base_wrapper.h"

class ThreadPool;

// The coded format of a track (one byte).
enum track_format : uint8_t
{
    TrackFormat_None = 0, // unknown CodecID
    TrackFormat_FFV1 = 1,
    TrackFormat_FLAC = 2,
    TrackFormat_PCM = 3,
    TrackFormat_VFW = 4, // becomes FFV1 or none when its BITMAPINFOHEADER is read
};

// The first row of the CodecID table whose CodecID equals the text; none
// when no row does. The three PCM CodecIDs are not told apart: the sample
// layout comes from the stored file header.
track_format CodecId_TrackFormat(const std::string& codec_id);
// 0 none, 1 video, 2 audio.
uint8_t TrackFormat_MediaType(track_format format);

// Device indexes named with --decoder vulkanN, filled by the run driver
// before the inputs are processed.
extern std::vector<uint64_t> Vulkan_ExplicitDevices;
// Vulkan decoders allowed per device; a device not in the map allows 2.
// Written only between checks, while no track decoder exists.
extern std::map<uint64_t, uint64_t> Vulkan_DecoderCounts;
uint64_t Vulkan_DecoderCount_Get(uint64_t device);

// The Vulkan decoder slots a choice asks for. auto: a first decoder on every
// device of auto_devices that allows one, then a second on every device that
// allows two; vulkan: every named device, or device 0 when none is named.
std::vector<ffv1_frame_hybrid_vulkan> Wrapper_VulkanRequests(bool vulkan, bool auto_choice, const std::vector<uint64_t>& auto_devices);

// The wrapper of a track, or null (unknown format, or FFmpeg decoders asked
// for and the FFmpeg libraries cannot be loaded). The five choices are the
// track's action bits 19 (internal decoder), 20 (ffmpeg), 21 (vulkanN), 22
// (auto) and 23 (ffv1_vulkan encoder: Vulkan on a processor implementation
// is allowed).
std::unique_ptr<base_wrapper> Wrapper_Create(track_format format, ThreadPool* pool, bool internal, bool ffmpeg, bool vulkan, bool auto_choice,
                                             bool allow_cpu_vulkan);
