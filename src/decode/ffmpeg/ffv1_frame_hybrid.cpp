// The hybrid scheduler's slots: construction, the threads' start and end, the
// slots' decoders and pools made on first use and released at the end of
// the stream, the transfer threads, and the job records. Which slot decodes
// which frame, and what a failure does, is in ffv1_frame_hybrid_dispatch.cpp.
#include "decode/ffmpeg/ffv1_frame_hybrid.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/platform.h"
#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "core/trace.h"
#include "decode/ffmpeg/data_holder.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffv1_frame_hybrid_private.h"
#include "decode/ffmpeg/raw_frame_ready.h"
#include "decode/ffv1/ffv1_frame.h"

// The slot number indexes this table, so the rows must keep the slots' order: 0 is the own
// decoder, 1 is libavcodec on the processor, 2 and up are Vulkan. Row 0 has null transfer names
// because slot 0 gets no transfer thread. Vulkan rows differ in thread, queue and duration names
// but share their span names.
const hybrid_labels Hybrid_Labels[Hybrid_Slots] = {
    {"Ours decoder", "Ours slices", nullptr, nullptr, nullptr, nullptr, nullptr, "Ours duration (ms)", "To ours"},
    {"FFmpeg decoder", "FFmpeg pool", "FFmpeg decode", "FFmpeg warm-up", "FFmpeg transfer", "FFmpeg transfer", "FFmpeg transfer queue",
     "FFmpeg duration (ms)", "To FFmpeg"},
    {"Vulkan decoder", "Vulkan pool", "Vulkan decode", "Vulkan warm-up", "Vulkan transfer", "Vulkan transfer", "Vulkan transfer queue",
     "Vulkan duration (ms)", "To Vulkan"},
    {"Vulkan 2 decoder", "Vulkan 2 pool", "Vulkan decode", "Vulkan warm-up", "Vulkan 2 transfer", "Vulkan transfer",
     "Vulkan 2 transfer queue", "Vulkan 2 duration (ms)", "To Vulkan"},
    {"Vulkan 3 decoder", "Vulkan 3 pool", "Vulkan decode", "Vulkan warm-up", "Vulkan 3 transfer", "Vulkan transfer",
     "Vulkan 3 transfer queue", "Vulkan 3 duration (ms)", "To Vulkan"},
    {"Vulkan 4 decoder", "Vulkan 4 pool", "Vulkan decode", "Vulkan warm-up", "Vulkan 4 transfer", "Vulkan transfer",
     "Vulkan 4 transfer queue", "Vulkan 4 duration (ms)", "To Vulkan"},
    {"Vulkan 5 decoder", "Vulkan 5 pool", "Vulkan decode", "Vulkan warm-up", "Vulkan 5 transfer", "Vulkan transfer",
     "Vulkan 5 transfer queue", "Vulkan 5 duration (ms)", "To Vulkan"},
    {"Vulkan 6 decoder", "Vulkan 6 pool", "Vulkan decode", "Vulkan warm-up", "Vulkan 6 transfer", "Vulkan transfer",
     "Vulkan 6 transfer queue", "Vulkan 6 duration (ms)", "To Vulkan"},
    {"Vulkan 7 decoder", "Vulkan 7 pool", "Vulkan decode", "Vulkan warm-up", "Vulkan 7 transfer", "Vulkan transfer",
     "Vulkan 7 transfer queue", "Vulkan 7 duration (ms)", "To Vulkan"},
    {"Vulkan 8 decoder", "Vulkan 8 pool", "Vulkan decode", "Vulkan warm-up", "Vulkan 8 transfer", "Vulkan transfer",
     "Vulkan 8 transfer queue", "Vulkan 8 duration (ms)", "To Vulkan"},
};

namespace
{

// Start functions of the slots' pool workers (a pool takes a plain function).
template <uint64_t k>
void PoolStart()
{
    // Only the own decoder's slice workers ask for the utility class; the other slots' workers
    // keep the class they start with.
    if (k == 0)
        platform::SetThreadQos(platform::thread_qos::utility);
    Hybrid_ThreadName(Hybrid_Labels[k].pool_thread);
}

// A plain function cannot carry a slot number, so each slot has its own instantiation. An entry
// left out would be a null pointer.
constexpr void (*PoolStarts[Hybrid_Slots])() = {PoolStart<0>, PoolStart<1>, PoolStart<2>, PoolStart<3>, PoolStart<4>,
                                                  PoolStart<5>, PoolStart<6>, PoolStart<7>, PoolStart<8>, PoolStart<9>};

// The result is at least 1. Slot_Create reads a zero pool_threads as "no pool", so an unknown
// thread count must not come through as 0.
uint32_t HardwareThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 4;
}

// The packet's free callback: the block goes back to its holder, or a copy
// made without one is freed.
void HybridJob_BufferFree(void* opaque, uint8_t* data)
{
    // The opaque pointer is what HybridPacket_Wrap gave av_buffer_create: the holder, or null for
    // a private copy made with new[].
    if (opaque)
        static_cast<data_holder*>(opaque)->Release();
    else
        delete[] data;
}

} // namespace

void Hybrid_ThreadName(const char* name)
{
    platform::SetThreadName(name);
    trace::SetThreadName(name);
}

// Adds a reference to the same bytes without copying them. The result is empty for an empty
// packet, and also when libavutil cannot allocate the reference.
av_buffer_ptr HybridPacket_Ref(const av_buffer_ptr& packet)
{
    return av_buffer_ptr(packet ? FFmpeg_Functions().av_buffer_ref(packet.get()) : nullptr);
}

const uint8_t* HybridPacket_Data(const av_buffer_ptr& packet)
{
    return packet ? packet->data : nullptr;
}

// Wraps the block's bytes and the decoders' padding after them as a
// read-only libavutil buffer that gives the block back when its last
// reference goes. Empty when it cannot be made (the block is then given back
// at once).
av_buffer_ptr HybridPacket_Wrap(const uint8_t* data, size_t size, data_holder* holder, bool force_copy)
{
    // The buffer's stated size includes the padding, so packet->size is larger than the frame and
    // the frame's own size has to travel separately.
    const size_t total = size + ffv1_frame_hybrid::Padding();
    if (holder)
    {
        // With a holder, the bytes come from the holder and `data` is not read. The const_cast
        // only satisfies the signature; the read-only flag tells libavutil users not to write.
        const uint8_t* bytes = holder->Data(force_copy);
        av_buffer_ptr packet(FFmpeg_Functions().av_buffer_create(const_cast<uint8_t*>(bytes), total, HybridJob_BufferFree, holder,
                                                                 AV_BUFFER_FLAG_READONLY));
        // A failed av_buffer_create does not call the free callback, so the block is given back
        // here. On success the callback does it, which makes one release either way.
        if (!packet)
            holder->Release();
        return packet;
    }
    // The buffer frees the copy with delete[] (HybridJob_BufferFree) once it
    // owns it.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[total]);
    if (!copy)
        return nullptr;
    // An empty frame may come with a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (size)
        std::memcpy(copy.get(), data, size);
    // Zeroes only the tail: for a size of 1000, the bytes from 1000 up to total - 1.
    std::memset(copy.get() + size, 0, total - size);
    av_buffer_ptr packet(FFmpeg_Functions().av_buffer_create(copy.get(), total, HybridJob_BufferFree, nullptr, AV_BUFFER_FLAG_READONLY));
    // Ownership moves only once the buffer exists; otherwise the unique_ptr still frees the copy
    // and the empty packet reports the failure.
    if (packet)
        (void)copy.release();
    return packet;
}

ffv1_frame_hybrid_private::ffv1_frame_hybrid_private(ffv1_frame_hybrid& owner_, const hybrid_services& services_)
    : owner(owner_), services(services_)
{
}

// No lock is needed: the threads have been joined by the time this runs. Slots that a transfer
// thread released at the end of the stream have null holders, and Slot_Release does nothing for
// them.
ffv1_frame_hybrid_private::~ffv1_frame_hybrid_private()
{
    for (uint64_t k = 1; k < Hybrid_Slots; k++)
        Slot_Release(k, slots[k].decoder, slots[k].pool, slots[k].vulkan_failed, slots[slots[k].device_group].device_ok);
    // The own decoder was built with a raw pointer to slot 0's pool, so it goes before that pool
    // is shut down.
    internal_decoder.reset();
    for (hybrid_slot& slot : slots)
        if (slot.pool)
        {
            slot.pool->shutdown();
            slot.pool.reset();
        }
}

ffv1_frame_hybrid::ffv1_frame_hybrid(ThreadPool* pool, bool use_internal, bool use_ffmpeg_cpu, const std::vector<ffv1_frame_hybrid_vulkan>& vulkan,
                                     const hybrid_services& services)
    : p(std::make_unique<ffv1_frame_hybrid_private>(*this, services))
{
    ffv1_frame_hybrid_private& s = *p;
    // Every slot starts as the leader of its own group; only a repeated device changes that below.
    for (uint64_t k = 0; k < Hybrid_Slots; k++)
        s.slots[k].device_group = k;

    s.slots[0].present = use_internal;
    s.slots[1].present = use_ffmpeg_cpu;
    // Requests beyond the Vulkan slots are dropped: with ten slots, a list of nine devices uses
    // the first eight.
    const size_t requests = std::min<size_t>(vulkan.size(), Hybrid_Slots - 2);
    for (size_t r = 0; r < requests; r++)
    {
        const uint64_t k = r + 2;
        s.slots[k].present = true;
        s.any_vulkan = true;
        s.slots[k].device = vulkan[r].device;
        s.slots[k].second = vulkan[r].second;
        s.slots[k].is_explicit = vulkan[r].is_explicit;
        // A second slot on a device waits until the device's first slot has
        // decoded a frame.
        for (uint64_t j = 2; j < k; j++)
            if (s.slots[j].device == s.slots[k].device)
            {
                // The search runs upward, so the match is the device's first slot, whose group is
                // itself. Devices 0, 1, 0 fill slots 2, 3 and 4, and slot 4 joins group 2.
                s.slots[k].device_group = s.slots[j].device_group;
                s.slots[k].waits_for_leader = true;
                break;
            }
    }

    for (uint64_t k = 0; k < Hybrid_Slots; k++)
    {
        // The first present slot that need not wait becomes the main slot, and later ones need a
        // warm-up. Without the own decoder, but with the processor slot and device 0 given twice,
        // slot 1 is main, slot 2 warms up, and slots 0 and 3 start busy.
        if (!s.slots[k].present || s.slots[k].waits_for_leader)
            s.slots[k].busy = true;
        else if (s.main_slot == Hybrid_NoSlot)
            s.main_slot = k;
        else
            s.slots[k].needs_warm_up = true;
    }

    if (pool)
    {
        // The caller's pool acts as a switch here: each slot gets a separate pool of this many
        // workers. Slot 0's is made now, the others in Slot_Create.
        s.pool_threads = HardwareThreads();
        if (use_internal)
        {
            s.slots[0].pool = std::make_unique<ThreadPool>(s.pool_threads, PoolStarts[0]);
            s.slots[0].pool->init();
        }
    }
    if (use_internal)
        s.internal_decoder = std::make_unique<ffv1_frame>(s.slots[0].pool.get());

    s.previous_slot = s.main_slot;
    s.key_coder.States_Set(default_state_transition);

    // The threads start last because they read the slot table, main_slot and the pools set up
    // above as soon as they run.
    try
    {
        for (uint64_t k = 0; k < Hybrid_Slots; k++)
        {
            if (!s.slots[k].present)
                continue;
            s.slots[k].decoder_thread = std::thread(&ffv1_frame_hybrid_private::Run, &s, k);
            // Slot 0 has no transfer thread; its frames do not pass through a transfer queue.
            if (k)
                s.slots[k].transfer_thread = std::thread(&ffv1_frame_hybrid_private::Transfer, &s, k);
        }
    }
    catch (...)
    {
        // Threads that started must end before their state goes.
        {
            // After a stop, Transfer_Ready waits for decoder_thread_ended. A thread that was not
            // started cannot set the flag, so it is set here on its behalf.
            std::lock_guard<std::mutex> lock(s.mutex);
            s.stop = true;
            for (uint64_t k = 0; k < Hybrid_Slots; k++)
                if (!s.slots[k].decoder_thread.joinable())
                    s.slots[k].decoder_thread_ended = true;
        }
        s.cv.notify_all();
        // Joining must come before the rethrow, since destroying a joinable std::thread ends the
        // program.
        s.Threads_Join();
        throw;
    }
}

ffv1_frame_hybrid::~ffv1_frame_hybrid()
{
    ffv1_frame_hybrid_private& s = *p;
    {
        // The flag changes under the mutex so that a thread between testing its wait condition and
        // going to sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop = true;
    }
    s.cv.notify_all();
    s.Threads_Join();
    // Frames of the own decoder still in flight report through the job pool.
    if (s.internal_decoder)
        s.internal_decoder->WaitIdle();
}

// Must be called without the mutex and after `stop` is set, or the threads could neither proceed
// nor end. Slots without threads are skipped because their thread objects are not joinable.
void ffv1_frame_hybrid_private::Threads_Join()
{
    for (hybrid_slot& slot : slots)
        if (slot.decoder_thread.joinable())
            slot.decoder_thread.join();
    for (hybrid_slot& slot : slots)
        if (slot.transfer_thread.joinable())
            slot.transfer_thread.join();
}

// The result is the own decoder's; without one it is false whatever the temporary parser returns.
// The record is also stored, for Slot_Create to pass to each libavcodec slot it makes.
bool ffv1_frame_hybrid::OutOfBand(const uint8_t* data, size_t size)
{
    ffv1_frame_hybrid_private& s = *p;
    bool result = false;
    std::unique_ptr<ffv1_frame> temporary;
    ffv1_frame* parser = s.internal_decoder.get();
    if (parser)
    {
        parser->frame = output;
        result = parser->OutOfBand(data, size);
    }
    else
    {
        // This parser exists only to read the two stream properties below, and is gone when the
        // call returns.
        temporary = std::make_unique<ffv1_frame>(nullptr);
        temporary->OutOfBand(data, size);
        parser = temporary.get();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.intra = parser->Intra();
    s.slice_crc = parser->SliceCrc();
    s.config_record.assign(data, data + size);
    return result;
}

// The own decoder already exists and is told directly; the stored value is for slots that
// Slot_Create makes later.
void ffv1_frame_hybrid::SetWidth(uint32_t width)
{
    if (p->internal_decoder)
        p->internal_decoder->SetWidth(width);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->width = width;
}

void ffv1_frame_hybrid::SetHeight(uint32_t height)
{
    if (p->internal_decoder)
        p->internal_decoder->SetHeight(height);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->height = height;
}

// Returns without waiting. The wake-up lets each transfer thread test again whether its slot has
// finished and can be released.
void ffv1_frame_hybrid::Flush()
{
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->end_of_stream = true;
    }
    p->cv.notify_all();
}

// Builds a slot's pool and decoder on first use, for k of 1 or more. The caller must not hold the
// mutex: it is taken here in short stretches, so that slow device work does not block the other
// slots, and the finished parts are published together at the end.
void ffv1_frame_hybrid_private::Slot_Create(uint64_t k)
{
    std::unique_ptr<ThreadPool> pool;
    if (pool_threads)
    {
        pool = std::make_unique<ThreadPool>(pool_threads, PoolStarts[k]);
        pool->init();
    }

    std::unique_ptr<hybrid_decoder> decoder;
    if (k == 1)
        decoder = services.Decoder_Create(k, pool.get(), false, nullptr);
    else
    {
        const uint64_t leader = slots[k].device_group;
        av_buffer_ptr context;
        // A second slot takes its context from the leader's decoder so that both work on one
        // device. If the leader has no decoder at this moment, the services supply the context
        // instead. The lock keeps the leader's decoder from being moved out during the call.
        if (leader != k)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (slots[leader].decoder)
                context.reset(slots[leader].decoder->DeviceContext_Get());
        }
        if (!context)
            context.reset(services.DeviceContext_Get(slots[k].device));
        // The index is recorded only for an explicitly requested device. The decoder is still made
        // with a null context, so the trouble shows up as failed decodes rather than here.
        if (!context && slots[k].is_explicit)
            DecodeFailure_DeviceIndex_Set(int64_t(slots[k].device));
        decoder = services.Decoder_Create(k, pool.get(), true, context.get());

        // The leader's device answers for the whole group, so it is queried once.
        if (leader == k && context)
        {
            uint64_t sm_count = 0;
            std::string name;
            const bool gpu = services.Device_Info(context.get(), &sm_count, &name);
            std::lock_guard<std::mutex> lock(mutex);
            slots[k].is_gpu = gpu;
            slots[k].device_name = name;
            // Members come after their leader, hence the start at k + 1. A slot marked `second`
            // needs a GPU and an sm_count of at least 64: 63 refuses it, 64 allows it. One not so
            // marked is allowed regardless.
            for (uint64_t j = k + 1; j < Hybrid_Slots; j++)
                if (slots[j].present && slots[j].device_group == k)
                    slots[j].second_allowed = !slots[j].second || (gpu && sm_count >= 64);
        }
    }

    uint32_t w, h;
    std::vector<uint8_t> record;
    {
        // The settings are copied under the lock and applied after it, so the decoder's own calls
        // run unlocked.
        std::lock_guard<std::mutex> lock(mutex);
        w = width;
        h = height;
        record = config_record;
    }
    decoder->SetWidth(w);
    decoder->SetHeight(h);
    if (!record.empty())
        decoder->OutOfBand(record.data(), record.size());

    // From here on the slot's transfer thread can see the decoder. It has its size and record by
    // now.
    std::lock_guard<std::mutex> lock(mutex);
    slots[k].pool = std::move(pool);
    slots[k].decoder = std::move(decoder);
}

// Acts only for a Vulkan slot whose group's device_ok is false: the decoder's context then goes to
// the services with the reference just taken. It has to run while the decoder is still alive.
void ffv1_frame_hybrid_private::DeviceContext_Keep(uint64_t k, hybrid_decoder& decoder, bool group_ok)
{
    if (k < 2 || group_ok)
        return;
    if (AVBufferRef* context = decoder.DeviceContext_Get())
        services.DeviceContext_Release(slots[k].device, context);
}

// The decoder goes before the pool because it may still use the pool's workers. Both holders are
// null afterwards, so a repeated call has no effect.
void ffv1_frame_hybrid_private::Slot_Release(uint64_t k, std::unique_ptr<hybrid_decoder>& decoder, std::unique_ptr<ThreadPool>& pool,
                                             bool vulkan_failed_, bool group_ok)
{
    if (decoder)
    {
        // A decoder that failed on Vulkan is freed only if the services say this libavcodec can do
        // it; otherwise it is deliberately leaked, and its context is not handed over either.
        if (!vulkan_failed_ || services.SafeVulkanFree())
        {
            DeviceContext_Keep(k, *decoder, group_ok);
            decoder.reset();
        }
        else
            (void)decoder.release(); // freeing it would crash this libavcodec
    }
    if (pool)
    {
        pool->shutdown();
        pool.reset();
    }
}

// Call with the mutex held. Queued pictures come first, even after a stop, so every queued job is
// still reported to its sink.
bool ffv1_frame_hybrid_private::Transfer_Ready(uint64_t k) const
{
    if (!slots[k].transfer_queue.empty())
        return true;
    // At the stop, pictures may still come from the slot's decoder thread.
    if (stop)
        return slots[k].decoder_thread_ended;
    // The slot is finished only when nothing can add to its queue: no job, no decode under way, no
    // pending blame and, for the main slot, no redispatched frames or probes. The final test of
    // the decoder turns false after the release, so the thread sleeps until the stop instead of
    // looping.
    return end_of_stream && !slots[k].job && !slots[k].decoding && !slots[k].blame_pending &&
           !(k == main_slot && (!redispatch.empty() || probes)) && slots[k].decoder;
}

void ffv1_frame_hybrid_private::Transfer(uint64_t k)
{
    const hybrid_labels& labels = Hybrid_Labels[k];
    Hybrid_ThreadName(labels.transfer_thread);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        cv.wait(lock, [this, k] { return Transfer_Ready(k); });
        if (slots[k].transfer_queue.empty())
        {
            // At a stop the decoder and pool stay in the slot, and the destructor releases them
            // after the join.
            if (stop)
                break;
            // End of the stream and nothing can come back to this slot.
            std::unique_ptr<hybrid_decoder> decoder = std::move(slots[k].decoder);
            // Both are moved out under the lock, so other threads see a null decoder at once,
            // while the slow release runs unlocked.
            std::unique_ptr<ThreadPool> pool = std::move(slots[k].pool);
            const bool failed_on_device = slots[k].vulkan_failed;
            const bool group_ok = slots[slots[k].device_group].device_ok;
            lock.unlock();
            Slot_Release(k, decoder, pool, failed_on_device, group_ok);
            lock.lock();
            continue;
        }

        // decoder->Transfer takes the decoder's oldest picture, so jobs must be queued in the
        // order their frames were decoded, one job for each queued picture.
        hybrid_job* job = slots[k].transfer_queue.front();
        slots[k].transfer_queue.pop_front();
        trace::Counter(labels.transfer_queue, slots[k].transfer_queue.size());
        hybrid_decoder* decoder = slots[k].decoder.get();
        // Only a group's leader reports its device, and only after its first successful transfer;
        // a failed frame leaves the report for a later one.
        const bool report_device = k >= 2 && slots[k].device_group == k && !slots[k].stats_reported;
        lock.unlock();

        bool failed;
        {
            trace::scope span(labels.transfer_span, job->order);
            // Transfer runs even when the job already has an error: the failed attempt also queued
            // a picture, and leaving it there would give the next job the wrong one. The error is
            // merged in afterwards.
            failed = !decoder || decoder->Transfer(job->frame);
        }
        failed = failed || job->error;
        if (!failed && report_device)
        {
            slots[k].stats_reported = true;
            if (decoder_stats::device_report_hook report = DecoderStats().device_report.load())
                report(slots[k].device, slots[k].device_name, slots[k].is_gpu);
        }
        // The sink is called without the mutex, so its work does not hold up the other slots. It
        // must come before Job_Put_Locked, which clears the job's fields.
        job->sink->FrameReady(job->user, failed);
        DecoderStats().frames[DecoderKind_OfSlot(k)]++;

        lock.lock();
        Job_Put_Locked(job);
    }
}

// Call with the mutex held. `jobs` owns the records for the object's lifetime and job_pool lists
// the idle ones, so a record is allocated only when none is idle.
hybrid_job* ffv1_frame_hybrid_private::Job_Get_Locked()
{
    if (job_pool.empty())
    {
        jobs.push_back(std::make_unique<hybrid_job>());
        return jobs.back().get();
    }
    hybrid_job* job = job_pool.back();
    job_pool.pop_back();
    return job;
}

void ffv1_frame_hybrid_private::Job_Put_Locked(hybrid_job* job)
{
    // Clearing on return means Job_Get_Locked can hand out a pooled record as it is. A job must be
    // put back once only, or two callers would get the same record.
    job->Clear();
    job_pool.push_back(job);
}

// For callers that do not hold the mutex; it is not recursive, so code already under it must use
// the _Locked form. The same goes for Job_Put.
hybrid_job* ffv1_frame_hybrid_private::Job_Get()
{
    std::lock_guard<std::mutex> lock(mutex);
    return Job_Get_Locked();
}

void ffv1_frame_hybrid_private::Job_Put(hybrid_job* job)
{
    std::lock_guard<std::mutex> lock(mutex);
    Job_Put_Locked(job);
}
