// Inside of the hybrid scheduler (ffv1_frame_hybrid.h): the per-slot state,
// the job records and the threads' bodies, shared by the file that builds
// and tears down the slots and the file that dispatches frames.
//
// One mutex and one condition variable guard everything below that is not
// marked otherwise; every change that can satisfy another thread's wait is
// followed by notify_all. Decoding, transfer and the release of decoders and
// pools run outside the mutex. A slot's states: absent (busy for good),
// waiting second decoder (busy, waits_for_leader), idle, holding a job (busy,
// job), decoding, blamed and waiting for the main slot's verdict (busy,
// blame_pending), failed (busy for good).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_holders.h"
#include "decode/ffmpeg/ffv1_frame_hybrid.h"
#include "decode/ffmpeg/hybrid_decoder.h"
#include "decode/ffv1/rangecoder.h"

class ffv1_frame;
class data_holder;
struct ffmpeg_decode_failure;

constexpr uint64_t Hybrid_Slots = 10;
constexpr uint64_t Hybrid_NoSlot = 10;

// The kind of decoder in slot k, as the statistics count its frames: slot 0
// the own decoder, 1 libavcodec on the processor, 2 to 9 Vulkan.
constexpr decoder_kind DecoderKind_OfSlot(uint64_t k)
{
    return k < decoder_vulkan ? decoder_kind(k) : decoder_vulkan;
}

// One frame for one slot.
struct hybrid_job
{
    av_buffer_ptr packet; // the block's bytes and 64 padding bytes
    uint64_t size = 0;
    raw_frame* frame = nullptr; // null for warm-up copies
    raw_frame_ready* sink = nullptr;
    frame_token* user = nullptr;
    // The frame's order number, kept apart: once the frame is reported, its
    // owner may reuse or delete it while the job still needs the number.
    uint64_t order = UINT64_MAX;
    bool error = false;
    bool warm_up = false;       // decoded only to prime the slot; its picture is dropped
    bool first_on_slot = false; // the slot's first frame
    bool probe = false;         // a key frame given above a processor main slot
    int64_t blamed_slot = -1;   // the slot whose failure the main slot is re-decoding

    void Clear() { *this = hybrid_job(); }
};

// Trace and thread names of one slot.
struct hybrid_labels
{
    const char* decoder_thread;
    const char* pool_thread;
    const char* decode_span;
    const char* warm_up_span;
    const char* transfer_thread;
    const char* transfer_span;
    const char* transfer_queue;
    const char* duration;
    const char* dispatch;
};
extern const hybrid_labels Hybrid_Labels[Hybrid_Slots];

// One slot: whether it was asked for, its decoder, pool and threads, where its
// frames are, and what the dispatch knows of it.
struct hybrid_slot
{
    bool present = false;                  // asked for
    std::unique_ptr<ThreadPool> pool;      // made on first use (slot 0 at construction)
    std::unique_ptr<hybrid_decoder> decoder; // libavcodec (slots 1 to 9), made on first use
    std::thread decoder_thread;
    std::thread transfer_thread;           // slots 1 to 9
    bool decoder_thread_ended = false;
    hybrid_job* job = nullptr;             // handed to the slot, not yet taken by its thread
    bool busy = false;                     // may not be given a frame (also absent and waiting slots)
    bool decoding = false;                 // its thread is inside a decode call
    bool needs_warm_up = false;            // has received neither a warm-up copy nor a frame yet
    bool failed = false;                   // not used as a reference by the slow-slot test
    bool vulkan_failed = false;            // a Vulkan slot whose decoder reported a decode error
    bool blame_pending = false;            // one of its jobs waits for the main slot's verdict
    double average = 0;                    // decode time in seconds, 0 = not measured
    uint64_t device = 0;                   // Vulkan device index (slots 2 to 9)
    uint64_t device_group = 0;             // the leader slot of its device
    bool second = false;                   // the request was an automatic second decoder
    bool is_explicit = false;              // the request named the device
    bool waits_for_leader = false;         // second slot on a device, until the leader decodes a frame
    bool second_allowed = false;           // the leader's device permits this second slot
    std::string device_name;               // the leader's device
    bool is_gpu = false;                   // the leader's device is not a processor implementation
    bool stats_reported = false;           // the leader's device went to the statistics hook
    bool device_ok = false;                // a slot of the leader's group decoded a frame well
    std::deque<hybrid_job*> transfer_queue; // decoded jobs for its transfer thread
};

struct ffv1_frame_hybrid_private
{
    ffv1_frame_hybrid_private(ffv1_frame_hybrid& owner, const hybrid_services& services);
    ~ffv1_frame_hybrid_private();

    ffv1_frame_hybrid& owner;
    const hybrid_services services;

    hybrid_slot slots[Hybrid_Slots];

    uint64_t main_slot = Hybrid_NoSlot; // first present slot that is not a waiting second decoder
    std::unique_ptr<ffv1_frame> internal_decoder;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> config_record;
    bool end_of_stream = false;
    uint64_t previous_slot = Hybrid_NoSlot; // slot of the last dispatched frame
    uint64_t refused_slot = Hybrid_NoSlot;  // its non-key frames are refused until its next key frame
    bool intra = false;
    bool slice_crc = false;
    std::deque<hybrid_job*> redispatch; // for the main slot
    uint64_t probes = 0;                // jobs in flight whose outcome may still be re-dispatched
    uint32_t pool_threads = 0;          // 0: the scheduler got no thread pool
    bool any_vulkan = false;
    // Every job made, for the scheduler's life: a job is in job_pool, or in
    // flight (a slot's job, a queue, the own decoder) and back in the pool
    // once its frame is reported.
    std::vector<std::unique_ptr<hybrid_job>> jobs;
    std::vector<hybrid_job*> job_pool;
    bool stop = false;
    std::mutex mutex;
    std::condition_variable cv;
    // Reading thread only.
    rangecoder key_coder;

    // Joins every slot's threads: the decoder threads first, whose last
    // pictures the transfer threads still deliver.
    void Threads_Join();

    // Threads' bodies.
    void Run(uint64_t k);
    void Run_Completion(hybrid_job* job, uint64_t start, bool error);
    void Transfer(uint64_t k);

    // Under the mutex.
    bool Run_Ready(uint64_t k) const;
    bool Transfer_Ready(uint64_t k) const;
    uint64_t Dispatch_Ready(bool key_frame, const std::vector<uint64_t>& warm_up_slots) const;
    bool Slot_IsFastEnough(uint64_t k) const;
    void Job_Resolve(hybrid_job* job, bool error);
    ffmpeg_decode_failure Failure_Make(uint64_t slot, const hybrid_job* job) const;
    uint64_t DecodersOnDevice(uint64_t slot) const;
    void Average_Update(uint64_t k, double duration);
    hybrid_job* Job_Get_Locked();
    void Job_Put_Locked(hybrid_job* job);

    // Outside the mutex.
    void Slot_Create(uint64_t k);
    void Slot_Decode(uint64_t k, hybrid_job* job, std::unique_lock<std::mutex>& lock);
    // Hands the device context of a Vulkan slot's decoder to the
    // process-wide pool, unless a slot of its device decoded well.
    void DeviceContext_Keep(uint64_t k, hybrid_decoder& decoder, bool group_ok);
    // Deletes the slot's decoder (or leaves it, when libavcodec cannot free
    // a decoder that failed on its device) and its pool. vulkan_failed and
    // group_ok as read under the mutex.
    void Slot_Release(uint64_t k, std::unique_ptr<hybrid_decoder>& decoder, std::unique_ptr<ThreadPool>& pool, bool vulkan_failed_,
                      bool group_ok);
    hybrid_job* Job_Get();
    void Job_Put(hybrid_job* job);
};

// A new reference on the same packet, empty when it cannot be made. The
// block a packet holds goes back once its last reference is gone.
av_buffer_ptr HybridPacket_Ref(const av_buffer_ptr& packet);
const uint8_t* HybridPacket_Data(const av_buffer_ptr& packet);
// Wraps a block's bytes (from holder, or copied without one) with the
// decoders' padding after them; empty when that fails, the holder then given
// back at once.
av_buffer_ptr HybridPacket_Wrap(const uint8_t* data, size_t size, data_holder* holder, bool force_copy);
// Names the calling thread, for the system (cut to its limit) and the trace.
void Hybrid_ThreadName(const char* name);
