// FFV1 decoding through libavcodec, on the processor or, with a Vulkan device
// context, on a graphics device, and the conversion of each decoded picture
// into the raw frame of the file being restored (DPX, TIFF, OpenEXR, AVI
// v210).
//
// One instance serves one libavcodec slot of the hybrid decoder. Decoding and
// conversion are separate steps on separate threads:
//   - the slot's decoder thread sets frame_number and calls Decode for each
//     compressed frame; the picture (or the failed attempt) is queued. It may
//     then ask VulkanIssue and IsInvalidData, and DropLast the picture just
//     queued;
//   - the slot's transfer thread sets `output` and calls Transfer, which takes
//     the oldest queued picture and writes it into `output` band by band on
//     the slot's pool, with a plane packer where the layout has one, else
//     through the pixel transforms.
// The queue is the only state the two threads share (under its mutex).
//
// All FFmpeg calls go through the run-time function table: the owner has
// loaded it (FFmpeg_Load returned true) before making an instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "decode/ffmpeg/ffmpeg_holders.h"

class raw_frame;
class ThreadPool;

class ffv1_frame_ffmpeg
{
public:
    // pool: the slot's workers for libavcodec's slice threads and the
    // conversion bands; null decodes and converts on the calling threads.
    // use_vulkan with a device context: libavcodec's Vulkan decoder on that
    // device (a new reference is taken); use_vulkan without one: every
    // Decode fails.
    ffv1_frame_ffmpeg(ThreadPool* pool, bool use_vulkan, AVBufferRef* device_context);
    ffv1_frame_ffmpeg(const ffv1_frame_ffmpeg&) = delete;
    ffv1_frame_ffmpeg& operator=(const ffv1_frame_ffmpeg&) = delete;

    void SetWidth(uint32_t width);
    void SetHeight(uint32_t height);
    // The track's configuration record becomes the codec context's extradata
    // (with zeroed input padding). Returns false: a copy that cannot be
    // allocated is reported by every later Decode, whose open then fails.
    bool OutOfBand(const uint8_t* data, size_t size);

    // Sends one compressed frame: packet_buffer holds its `size` bytes
    // followed by Padding() bytes; a reference is taken for libavcodec. The
    // picture is queued for Transfer whether or not decoding succeeded.
    // True on failure.
    bool Decode(AVBufferRef* packet_buffer, size_t size);
    // After a failed Vulkan decode: 0 none, 1 the hardware format was offered
    // once and then missing (the device cannot run the decoder), 2 it was
    // never offered (the stream or the libraries have no Vulkan FFV1 decoder).
    int VulkanIssue() const;
    // The last failure was libavcodec's "invalid data".
    bool IsInvalidData() const;
    // Discards the picture just queued.
    void DropLast();

    // Writes the oldest queued picture into `output`. True on failure: no
    // picture queued, the picture holds no data, the download from the
    // device failed, or the layout cannot hold the picture.
    bool Transfer();

    // A new reference on the codec context's device context, or null.
    AVBufferRef* DeviceContext_Get() const;
    // Input padding reserved after each frame's bytes.
    static constexpr size_t Padding() { return 64; }

    int64_t frame_number = -1; // id of the send and receive trace spans
    int last_result = 0;       // last value libavcodec returned
    raw_frame* output = nullptr;

    // The split of `rows` rows into at most `parts` bands whose height is a
    // multiple of `alignment`; each band runs job(start, end), on the pool
    // when there is one. Waits for every band; true when a band failed or
    // threw.
    static bool Bands_Run(ThreadPool* pool, uint64_t parts, uint64_t rows, uint64_t alignment,
                          const std::function<bool(uint64_t, uint64_t)>& job);
    // Conversion threads with a pool: the hardware concurrency (4 when the
    // system does not tell).
    static uint64_t Threads_Count();

    // What the codec context's format callback saw (its opaque pointer
    // addresses them); the flags accumulate over calls.
    struct format_flags
    {
        bool hw_format_found = false;
        bool hw_format_missing = false;
    };

private:
    struct frame_pool
    {
        std::mutex mutex;
        std::deque<av_frame_ptr> decoded; // first in, first out; empty holders for frames that could not be made
        std::vector<av_frame_ptr> free;   // last in, first out
    };

    bool SendReceive(AVFrame* frame, AVBufferRef* packet_buffer, size_t size);
    bool Output(AVFrame* picture);
    bool Band_Direct(const AVFrame* picture, void (*packer)(uint8_t*, const void* const*, uint64_t), uint64_t start, uint64_t end);
    bool Band_Transform(const AVFrame* picture, uint64_t start, uint64_t end);

    format_flags formats_;
    bool use_vulkan_;
    bool extradata_failed_ = false;
    ThreadPool* pool_;
    avcodec_context_ptr context_;
    av_packet_ptr packet_;
    frame_pool frames_;
    av_frame_ptr download_frame_;
};
