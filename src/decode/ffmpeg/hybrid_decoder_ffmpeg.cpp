// The hybrid scheduler's services in this build: the process-wide Vulkan
// device state. libavcodec's FFV1 decoder is not part of this build yet: a
// libavcodec slot gets no decoder and fails every frame it is given, which
// the scheduler handles as any decoder failure.
#include <memory>

#include "decode/ffmpeg/ffmpeg_build.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/hybrid_decoder.h"
#include "decode/ffmpeg/vulkan_devices.h"

namespace
{

std::unique_ptr<hybrid_decoder> Decoder_Create(uint64_t /*slot*/, ThreadPool* /*pool*/, bool /*vulkan*/, AVBufferRef* /*context*/)
{
    return nullptr;
}

AVBufferRef* DeviceContext_Get(uint64_t device)
{
    return Vulkan_DeviceContext_Get(device);
}

bool Device_Info(AVBufferRef* context, uint64_t* sm_count, std::string* name)
{
    return Vulkan_Device_Info(context, sm_count, name);
}

// libavcodec up to 63.7.255 crashes when a Vulkan decoder that failed is
// freed.
bool SafeVulkanFree()
{
    return unsigned(FFmpeg_Functions().avcodec_version()) > ffmpeg_build::AvcodecUnsafeVulkanFreeLast;
}

} // namespace

const hybrid_services& HybridServices_FFmpeg()
{
    static const hybrid_services services = {Decoder_Create, DeviceContext_Get, Vulkan_DeviceContext_Release, Device_Info, SafeVulkanFree};
    return services;
}
