// The FFV1 frames of one track decoded by several decoders side by side, in
// ten fixed slots: 0 the own decoder (ffv1_frame), 1 libavcodec on the
// processor, 2 to 9 libavcodec with Vulkan, in the order of the requests. A
// key frame goes to any idle slot that is fast enough (the highest-numbered
// first); every other frame goes to the slot of the frame before it. A slot
// that fails on its first frame, or on a key frame it was given ahead of a
// processor main slot, has the frame decoded again on the main slot; other
// failures are delivered with the error flag, recorded in the process-wide
// decoder-failure state, and make the scheduler refuse every later frame.
//
// Threads: one decoder thread per present slot, one transfer thread per
// libavcodec slot (it converts decoded pictures into raw frames and reports
// them), and a worker pool per slot made on the slot's first frame. Every
// frame given to Process is reported exactly once, through FrameReady of
// `sink`, from whichever of these threads finishes it, never with the
// scheduler's lock held.
//
// The owner (the hybrid codec wrapper) calls every public operation from the
// track's reading thread and sets `sink` and `frames_remaining` before each
// Process. Process needs the FFmpeg libraries loaded (FFmpeg_Load).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffmpeg/hybrid_decoder.h"

class ThreadPool;
class data_holder;
class raw_frame;
class raw_frame_ready;
struct frame_token;
struct ffv1_frame_hybrid_private;

// One requested Vulkan decoder slot.
struct ffv1_frame_hybrid_vulkan
{
    uint64_t device = 0;
    bool second = false;   // an automatic second decoder on the device
    bool is_explicit = false; // the user named the device
};

class ffv1_frame_hybrid
{
public:
    // Without a pool, no slot gets workers and the own decoder decodes its
    // slices inline. At most eight Vulkan requests are used.
    ffv1_frame_hybrid(ThreadPool* pool, bool use_internal, bool use_ffmpeg_cpu, const std::vector<ffv1_frame_hybrid_vulkan>& vulkan,
                      const hybrid_services& services = HybridServices_FFmpeg());
    ~ffv1_frame_hybrid();
    ffv1_frame_hybrid(const ffv1_frame_hybrid&) = delete;
    ffv1_frame_hybrid& operator=(const ffv1_frame_hybrid&) = delete;

    // Reads the configuration record. With the own decoder, its answer; else
    // false. The record also goes to every libavcodec decoder.
    bool OutOfBand(const uint8_t* data, size_t size);
    void SetWidth(uint32_t width);
    void SetHeight(uint32_t height);
    static size_t Padding() { return 64; }
    static uint64_t FramesInFlight_Max() { return 8; }
    // Gives one frame to a slot, or refuses it; returns once that is
    // decided. The bytes come from holder (which the scheduler releases when
    // no decoder needs them any more); without a holder they are copied.
    void Process(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, frame_token* user);
    // The track's last frame was given: slots release their decoders and
    // pools as soon as nothing can come back to them.
    void Flush();

    raw_frame* output = nullptr;       // handed to the own decoder by OutOfBand
    raw_frame_ready* sink = nullptr;
    int64_t frames_remaining = -1;     // frames described after the current one, -1 unknown

    // The scheduler's state, for tests (read it under its mutex).
    ffv1_frame_hybrid_private& State() { return *p; }

private:
    std::unique_ptr<ffv1_frame_hybrid_private> p;
};
