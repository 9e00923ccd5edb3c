// The process-wide record of libavcodec decoder failures. The hybrid
// decoder records here that a libavcodec decoder (on the processor or on a
// Vulkan device) failed on a frame; the run reads it to explain the failure
// or to check again with one Vulkan decoder fewer on the failing device.
//
// While a failed device index is recorded (not -1), the hybrid decoder takes
// no new frames and the track output writes nothing. The first record wins:
// DecodeFailure_VulkanIssue_Set and DecodeFailure_First_Set record only while
// no failure is recorded, and set the index in the same step as their record.
//
// Threads: every function may be called from any thread. The failed device
// index is an atomic that decoder threads read without a lock; the rest is
// guarded by one mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One frame that a libavcodec decoder failed to decode.
struct ffmpeg_decode_failure
{
    bool is_vulkan = true;           // a Vulkan decoder, else FFmpeg on the processor
    uint64_t device_index = 0;       // Vulkan device index of that decoder
    std::string device_name;         // name of that device, may be empty
    bool is_gpu = true;              // that device is not a CPU implementation
    uint64_t decoders_on_device = 1; // Vulkan decoders running on that device
    uint64_t frame_number = 0;       // 0-based number of the frame that failed
    bool internal_fallback = true;   // the internal decoder decodes the frame again, else FFmpeg on the processor
};

// The failed device index, -1 for none. Setting -1 also forgets the Vulkan
// issue, but keeps the first failure and the list. Setting another value
// overwrites whatever was recorded.
void DecodeFailure_DeviceIndex_Set(int64_t index);
int64_t DecodeFailure_DeviceIndex_Get();

// A Vulkan decoder could not work on a device: `unsupported` when the
// hardware pixel format was never offered (the stream or the build lacks
// support), else it could not be initialised. Recorded, with `index` as the
// failed device index, only when no failure is recorded yet.
void DecodeFailure_VulkanIssue_Set(int64_t index, const std::string& device_name, bool is_gpu, bool unsupported);
// False when no issue is recorded; otherwise copies it out.
bool DecodeFailure_VulkanIssue_Get(std::string& device_name, bool& is_gpu, bool& unsupported);

// The failure after which no other decoder could take the frame; recorded,
// with its device_index as the failed device index, only when no failure is
// recorded yet.
void DecodeFailure_First_Set(const ffmpeg_decode_failure& failure);
bool DecodeFailure_First_Get(ffmpeg_decode_failure& failure);

// Failures after which another decoder took the frame over.
void DecodeFailure_List_Add(const ffmpeg_decode_failure& failure);
// Takes the whole list out, leaving it empty.
std::vector<ffmpeg_decode_failure> DecodeFailure_List_Get();

// No failure: index -1, no issue, no first failure, empty list.
void DecodeFailure_Reset();

// "the FFmpeg ffv1 decoder", or "the FFmpeg ffv1_vulkan decoder on " + the
// device name, or + "the Vulkan device with index " + the index when the name
// is empty.
std::string DecodeFailure_Describe(const ffmpeg_decode_failure& failure);
