// The hybrid scheduler's real services: libavcodec's FFV1 decoder in every
// libavcodec slot, and the process-wide Vulkan device state behind them.
#include <memory>

#include "decode/ffmpeg/ffmpeg_build.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffv1_frame_ffmpeg.h"
#include "decode/ffmpeg/hybrid_decoder.h"
#include "decode/ffmpeg/vulkan_devices.h"

namespace
{

// Every call goes to one ffv1_frame_ffmpeg held by value, so the libavcodec decoder is created and
// destroyed together with the slot's object. The class adds no locking of its own: the threads and
// the order of calls set out for hybrid_decoder must be kept by the caller.
class ffmpeg_slot_decoder : public hybrid_decoder
{
public:
    ffmpeg_slot_decoder(ThreadPool* pool, bool vulkan, AVBufferRef* context) : decoder(pool, vulkan, context) {}

    void SetWidth(uint32_t width) override { decoder.SetWidth(width); }
    void SetHeight(uint32_t height) override { decoder.SetHeight(height); }
    void OutOfBand(const uint8_t* data, size_t size) override { decoder.OutOfBand(data, size); }
    void SetFrameNumber(int64_t number) override { decoder.frame_number = number; }
    bool Decode(AVBufferRef* packet, size_t size) override { return decoder.Decode(packet, size); }
    int VulkanIssue() const override { return decoder.VulkanIssue(); }
    bool IsInvalidData() const override { return decoder.IsInvalidData(); }
    void DropLast() override { decoder.DropLast(); }
    bool Transfer(raw_frame* output) override
    {
        // The wrapped decoder takes its target frame from a field, so the field has to be set
        // before Transfer runs.
        decoder.output = output;
        return decoder.Transfer();
    }
    AVBufferRef* DeviceContext_Get() override { return decoder.DeviceContext_Get(); }

private:
    ffv1_frame_ffmpeg decoder;
};

// The slot number makes no difference here. A null context is passed on as it is, and the result
// is never null.
std::unique_ptr<hybrid_decoder> Decoder_Create(uint64_t /*slot*/, ThreadPool* pool, bool vulkan, AVBufferRef* context)
{
    return std::make_unique<ffmpeg_slot_decoder>(pool, vulkan, context);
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
bool FFmpeg_HasSafeVulkanFree()
{
    // avcodec_version packs major, minor and micro into one integer, so a plain comparison orders
    // versions: 63.7.255 is 4130815 and 63.8.0 is 4130816.
    return unsigned(FFmpeg_Functions().avcodec_version()) > ffmpeg_build::AvcodecUnsafeVulkanFreeLast;
}

} // namespace

const hybrid_services& HybridServices_FFmpeg()
{
    // Filled by position, so the order must follow the fields of hybrid_services.
    static const hybrid_services services = {Decoder_Create, DeviceContext_Get, Vulkan_DeviceContext_Release, Device_Info, FFmpeg_HasSafeVulkanFree};
    return services;
}
