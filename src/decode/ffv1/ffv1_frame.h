// The own FFV1 decoder of one video track (RFC 9043 versions 0, 1 and 3).
// It takes the track's configuration record once, then one compressed frame
// at a time: finds the slices from the end of the frame and decodes them in
// parallel on the thread pool, in jobs of a few slices whose lines one worker
// interleaves, each straight into the raw frame the track restores. Up to two
// frames are in flight, each in one of two slots whose slice objects keep
// their context states from frame to frame.
//
// The owner calls OutOfBand, Process and WaitIdle from one thread and sets
// `frame` before each call. Every Process ends in exactly one call of its
// done callback, with true when the frame failed; with a pool that call comes
// from a pool worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/thread_pool.h"
#include "decode/ffv1/ffv1_slice.h"
#include "decode/ffv1/parameters.h"
#include "decode/ffv1/rangecoder.h"
#include "decode/ffv1/transform_link.h"

class raw_frame;

class ffv1_frame
{
public:
    using done_function = std::function<void(bool failed)>;

    // Without a pool the slices decode on the calling thread.
    explicit ffv1_frame(ThreadPool* pool = nullptr);
    ~ffv1_frame();
    ffv1_frame(const ffv1_frame&) = delete;
    ffv1_frame& operator=(const ffv1_frame&) = delete;

    // The track's frame size.
    void SetWidth(uint32_t width) { parameters.width = width; }
    void SetHeight(uint32_t height) { parameters.height = height; }
    // Reads the configuration record (a Matroska track's codec private
    // data); an empty one leaves the stream to its in-band headers. Failures
    // make every later frame fail. Returns true.
    bool OutOfBand(const uint8_t* data, size_t size);
    // Decodes one frame into `frame`. The bytes must stay valid until done is
    // called. With a pool it returns once every slice of the frame has begun.
    void Process(const uint8_t* data, size_t size, done_function done);
    // Until no frame is in flight.
    void WaitIdle();
    // The stream has only key frames.
    bool Intra() const { return parameters.has_configuration_record && parameters.intra != 0; }
    // Slices carry CRCs and nothing has failed so far.
    bool SliceCrc() const { return parameters.has_configuration_record && parameters.ec == 1 && !Error_Get(parameters); }
    // True when a slice of the frame (8-byte footers) has a non-zero
    // error_status or a CRC that does not check, or the frame does not cut
    // into slices. Large frames are checked by several pool workers.
    static bool SliceCrc_Error(const uint8_t* data, size_t size, ThreadPool* pool);

    raw_frame* frame = nullptr;
    ffv1_parameters parameters;
    rangecoder coder;
    bool key_frame_seen = false;
    bool record_valid = false;
    ThreadPool* pool;
    // Makes the transform of each slice; the pixel transforms of the target
    // layouts unless the owner supplies its own.
    transform_create_function TransformCreate = Transform_Create;
    // Slices per job: 0 chooses per frame from the slice count and the
    // pool's workers (Interleave_Get); 1 decodes every slice alone. The
    // range-coded slices of a job decode with their lines interleaved, up
    // to FFV1_MAX_LANES at a time.
    uint64_t Interleave = 0;
    // The slices per job of a frame of `slices` slices: enough for every
    // worker to get a job, more when there are more slices than workers.
    static uint64_t Interleave_Get(uint64_t slices, uint64_t workers);

private:
    struct slice_entry
    {
        std::unique_ptr<ffv1_slice> slice;
        uint64_t size = 0;
    };

    struct ffv1_frame_slot
    {
        std::vector<slice_entry> slices; // entry 0 is the last slice of the frame
        uint64_t capacity = 0;
        raw_frame* frame = nullptr;
        done_function done;
        uint64_t trace_start = 0;
        uint64_t order = 0;
        uint64_t slice_count = 0;
        // The slices of a frame go to jobs of `interleave` slices each,
        // from the start of the frame (the last entry) on.
        uint64_t interleave = 1;
        uint64_t job_count = 0;
        std::atomic<uint64_t> started{0};
        std::atomic<uint64_t> finished{0};
        bool busy = false;
        std::atomic<bool> error{false};
        // One cell per slot of the slice grid, for the coverage check.
        std::vector<uint8_t> coverage;
    };

    // Cuts the frame into slices from its end; false when it does not cut.
    bool Slices_Find(ffv1_frame_slot& slot, const uint8_t* data, size_t size, bool key_frame);
    // Job `job` of the slot's frame.
    void Slices_Decode(ffv1_frame_slot& slot, uint64_t job);
    bool Coverage_Check(ffv1_frame_slot& slot);
    void Frame_End(ffv1_frame_slot& slot);
    void Frame_Fail(ffv1_frame_slot& slot);
    void Slots_Count_Trace();

    ffv1_frame_slot slots_[2];
    uint64_t current_ = 0;
    std::mutex mutex_;
    std::condition_variable condition_;
};
