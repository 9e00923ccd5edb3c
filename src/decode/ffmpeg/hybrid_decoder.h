// What the hybrid scheduler needs of a libavcodec decoder slot and of the
// Vulkan devices behind it, as one small interface. The scheduler's slots 1
// to 9 hold a hybrid_decoder; the services record says how one is made and
// how device contexts are found, pooled and described. The real services
// wrap ffv1_frame_ffmpeg and the process-wide device state; tests put
// scripted decoders and devices in their place.
//
// Calling order per slot: construction, SetWidth/SetHeight/OutOfBand, then
// per frame SetFrameNumber and Decode (every Decode queues one picture, also
// a failed one), after which VulkanIssue, IsInvalidData and DropLast (which
// takes back the picture just queued) may be asked, all on the slot's
// decoder thread; Transfer (oldest queued picture into a raw frame) on the
// slot's transfer thread; DeviceContext_Get before destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AVBufferRef;
class ThreadPool;
class raw_frame;

class hybrid_decoder
{
public:
    virtual ~hybrid_decoder() = default;

    virtual void SetWidth(uint32_t width) = 0;
    virtual void SetHeight(uint32_t height) = 0;
    virtual void OutOfBand(const uint8_t* data, size_t size) = 0;
    virtual void SetFrameNumber(int64_t number) = 0;
    // packet: the frame's bytes and 64 bytes of padding; size without them.
    // True on failure.
    virtual bool Decode(AVBufferRef* packet, size_t size) = 0;
    // 0 none, 1 the Vulkan format was offered and later missing, 2 never
    // offered.
    virtual int VulkanIssue() const = 0;
    virtual bool IsInvalidData() const = 0;
    virtual void DropLast() = 0;
    // True on failure (also when no picture is queued).
    virtual bool Transfer(raw_frame* output) = 0;
    // A new reference on the decoder's device context, null without one.
    virtual AVBufferRef* DeviceContext_Get() = 0;
};

struct hybrid_services
{
    // The decoder of a slot (1 to 9): on the processor (vulkan false) or on
    // the device of the context (which may be null: every decode then
    // fails).
    std::unique_ptr<hybrid_decoder> (*Decoder_Create)(uint64_t slot, ThreadPool* pool, bool vulkan, AVBufferRef* device_context);
    // A new reference on a context of the device, null when none can be had.
    AVBufferRef* (*DeviceContext_Get)(uint64_t device);
    // Hands a reference to the process-wide pool of contexts.
    void (*DeviceContext_Release)(uint64_t device, AVBufferRef* context);
    // Whether the context's device is a graphics processor, with its
    // streaming-multiprocessor count and name.
    bool (*Device_Info)(AVBufferRef* context, uint64_t* sm_count, std::string* name);
    // Decoders of slots that failed on a device may be deleted.
    bool (*SafeVulkanFree)();
};

// libavcodec's FFV1 decoder and the process-wide Vulkan device state.
const hybrid_services& HybridServices_FFmpeg();
