// TEMPORARY stand-in until the FFmpeg run time's device and failure state is
// on main; not to be landed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVBufferRef;

struct ffmpeg_decode_failure
{
    bool is_vulkan = true;
    uint64_t device_index = 0;
    std::string device_name;
    bool is_gpu = true;
    uint64_t decoders_on_device = 1;
    uint64_t frame_number = 0;
    bool internal_fallback = true;
};

void DecodeFailure_DeviceIndex_Set(int64_t index);
int64_t DecodeFailure_DeviceIndex_Get();
void DecodeFailure_VulkanIssue_Set(uint64_t index, const std::string& name, bool is_gpu, bool unsupported);
bool DecodeFailure_VulkanIssue_Get(std::string& name, bool& is_gpu, bool& unsupported);
void DecodeFailure_First_Set(const ffmpeg_decode_failure& failure);
bool DecodeFailure_First_Get(ffmpeg_decode_failure& failure);
void DecodeFailure_List_Add(const ffmpeg_decode_failure& failure);
std::vector<ffmpeg_decode_failure> DecodeFailure_List_Get();
void DecodeFailure_Reset();

void DecoderStats_FrameAdd(uint64_t kind);
void DecoderStats_DeviceReport(uint64_t device, const std::string& name, bool is_gpu);

std::vector<uint64_t> Vulkan_Devices_Auto(bool allow_cpu);
AVBufferRef* Vulkan_DeviceContext_Get(uint64_t device);
void Vulkan_DeviceContext_Release(uint64_t device, AVBufferRef* context);
bool Vulkan_Device_Info(AVBufferRef* context, uint64_t* sm_count, std::string* name);
