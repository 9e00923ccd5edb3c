// The hybrid scheduler's dispatch and failure policy: which slot gets each
// frame, what each slot's decoder thread does with it, how decode times are
// averaged, and how a failing slot is retried on the main slot, blamed or
// excused, and reported to the process-wide decoder-failure state.
//
// FFV1 frames depend on the frames before them unless they are key frames,
// so a key frame may go to any idle slot while every other frame goes to the
// slot that decoded the frame before it.
#include <chrono>

#include "core/platform.h"
#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "core/trace.h"
#include "decode/ffmpeg/ffv1_frame_hybrid.h"
#include "decode/ffmpeg/ffv1_frame_hybrid_private.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffv1/ffv1_frame.h"
#include "matroska/raw_frame_ready.h"

namespace
{

// Dispatch answer: keep waiting.
constexpr uint64_t Dispatch_Wait = Hybrid_Slots + 1;

uint64_t Now_Ns()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

double Seconds_Since(uint64_t start)
{
    return double(Now_Ns() - start) / 1e9;
}

} // namespace

void ffv1_frame_hybrid::Process(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, output_item* user)
{
    ffv1_frame_hybrid_private& s = *p;
    raw_frame_ready* const frame_sink = sink;

    // The first bit of every frame says whether it is a key frame.
    bool key_frame = false;
    if (data && size)
    {
        s.key_coder.Init(data, size);
        uint8_t state = 128;
        key_frame = s.key_coder.b(state) != 0;
    }

    AVBufferRef* packet = HybridPacket_Wrap(data, size, holder, s.any_vulkan);
    if (!packet)
    {
        frame_sink->FrameReady(user, true);
        return;
    }
    const uint64_t order = frame ? frame->OrderNumber : trace::None;

    std::vector<hybrid_job*> warm_ups;
    std::vector<uint64_t> warm_up_slots;
    std::unique_lock<std::mutex> lock(s.mutex);
    hybrid_job* job = s.Job_Get_Locked();
    job->packet = packet;
    job->size = size;
    job->frame = frame;
    job->sink = frame_sink;
    job->user = user;
    job->order = order;

    // A key frame of a stream with inter frames primes every slot that has
    // not decoded yet, so that it can take a later key frame of its own.
    if (key_frame && !s.intra)
        for (uint64_t k = 0; k < Hybrid_Slots; k++)
        {
            if (!s.needs_warm_up[k])
                continue;
            s.needs_warm_up[k] = false;
            AVBufferRef* copy = HybridPacket_Ref(packet);
            if (!copy)
                continue;
            hybrid_job* warm_up = s.Job_Get_Locked();
            warm_up->packet = copy;
            warm_up->size = size;
            warm_up->warm_up = true;
            warm_up->order = order;
            warm_ups.push_back(warm_up);
            warm_up_slots.push_back(k);
        }

    uint64_t c;
    {
        trace::scope wait("Wait decoder", order);
        // Another track's scheduler may record a failure without waking this
        // one: the wait looks at the failure state again now and then.
        while ((c = s.Dispatch_Ready(key_frame, warm_up_slots)) == Dispatch_Wait)
            s.cv.wait_for(lock, std::chrono::milliseconds(50));
    }

    if (c == Hybrid_NoSlot)
    {
        std::vector<AVBufferRef*> packets;
        for (hybrid_job* w : warm_ups)
        {
            packets.push_back(w->packet);
            s.Job_Put_Locked(w);
        }
        packets.push_back(job->packet);
        s.Job_Put_Locked(job);
        lock.unlock();
        for (AVBufferRef*& packet_ref : packets)
            HybridPacket_Release(packet_ref);
        frame_sink->FrameReady(user, true);
        return;
    }

    if (s.needs_warm_up[c])
    {
        s.needs_warm_up[c] = false;
        job->first_on_slot = true;
    }
    if (key_frame && c == s.refused_slot)
        s.refused_slot = Hybrid_NoSlot;
    // A key frame given to a slot above a processor main slot is a probe: if
    // it fails there, the main slot decodes it again and decides whom to
    // blame.
    if (key_frame && c != 0 && s.main_slot < c && s.main_slot < 2)
        job->probe = true;
    if (job->first_on_slot || job->probe)
        s.probes++;
    for (size_t i = 0; i < warm_ups.size(); i++)
    {
        s.busy[warm_up_slots[i]] = true;
        s.slot_jobs[warm_up_slots[i]] = warm_ups[i];
    }
    s.busy[c] = true;
    s.slot_jobs[c] = job;
    s.previous_slot = c;
    trace::Instant(Hybrid_Labels[c].dispatch, order);
    s.cv.notify_all();
}

uint64_t ffv1_frame_hybrid_private::Dispatch_Ready(bool key_frame, const std::vector<uint64_t>& warm_up_slots) const
{
    if (DecodeFailure_DeviceIndex_Get() != -1 || main_slot == Hybrid_NoSlot)
        return Hybrid_NoSlot;
    if (!warm_up_slots.empty())
    {
        for (uint64_t k : warm_up_slots)
            if (busy[k])
                return Dispatch_Wait;
        return busy[main_slot] ? Dispatch_Wait : main_slot;
    }
    if (key_frame)
    {
        for (uint64_t k = Hybrid_Slots; k-- > 0;)
            if (!busy[k] && Slot_IsFastEnough(k))
                return k;
        return Dispatch_Wait;
    }
    if (previous_slot == refused_slot || previous_slot >= Hybrid_Slots)
        return Hybrid_NoSlot;
    return busy[previous_slot] ? Dispatch_Wait : previous_slot;
}

bool ffv1_frame_hybrid_private::Slot_IsFastEnough(uint64_t k) const
{
    const int64_t remaining = owner.frames_remaining;
    if (remaining == -1 || average[k] == 0)
        return true;
    // A slot so slow that another one could decode the rest of the track and
    // two more frames in the time it takes for this frame is passed over.
    const double frames = double(uint64_t(remaining) + 2);
    for (uint64_t i = 0; i < Hybrid_Slots; i++)
        if (i != k && !failed[i] && average[i] != 0 && average[k] >= frames * average[i])
            return false;
    return true;
}

bool ffv1_frame_hybrid_private::Run_Ready(uint64_t k) const
{
    return slot_jobs[k] || (k == main_slot && !redispatch.empty()) || stop ||
           (k == 0 && end_of_stream && internal_decoder && !probes);
}

void ffv1_frame_hybrid_private::Run(uint64_t k)
{
    if (k == 0)
        platform::SetThreadQos(platform::thread_qos::utility);
    Hybrid_ThreadName(Hybrid_Labels[k].decoder_thread);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        cv.wait(lock, [this, k] { return Run_Ready(k); });
        hybrid_job* job = slot_jobs[k];
        if (job)
            slot_jobs[k] = nullptr;
        else if (k == main_slot && !redispatch.empty())
        {
            job = redispatch.front();
            redispatch.pop_front();
        }
        if (!job)
        {
            if (stop)
                break;
            // Slot 0 at the end of the stream, with nothing that can still
            // come back to it.
            std::unique_ptr<ffv1_frame> decoder = std::move(internal_decoder);
            std::unique_ptr<ThreadPool> pool = std::move(pools[0]);
            lock.unlock();
            decoder.reset();
            if (pool)
                pool->shutdown();
            pool.reset();
            lock.lock();
            continue;
        }

        decoding[k] = true;
        if (k)
        {
            Slot_Decode(k, job, lock);
            continue;
        }

        ffv1_frame* decoder = internal_decoder.get();
        lock.unlock();
        const uint64_t start = Now_Ns();
        if (decoder)
        {
            decoder->frame = job->frame;
            // Returns once the frame is under way; the completion reports it.
            decoder->Process(HybridPacket_Data(job->packet), size_t(job->size),
                             [this, job, start](bool error) { Run_Completion(job, start, error); });
        }
        else
            Run_Completion(job, start, true);
        lock.lock();
        decoding[0] = false;
        busy[0] = !redispatch.empty();
        cv.notify_all();
    }
    decoder_thread_ended[k] = true;
    cv.notify_all();
}

void ffv1_frame_hybrid_private::Slot_Decode(uint64_t k, hybrid_job* job, std::unique_lock<std::mutex>& lock)
{
    const bool warm_up = job->warm_up;
    const bool first = job->first_on_slot;
    const bool probe = job->probe;
    const bool named = is_explicit[k];
    const uint64_t group = device_group[k];
    hybrid_decoder* decoder = ffmpeg_decoders[k].get();
    lock.unlock();

    const uint64_t start = Now_Ns();
    const int64_t id = job->frame ? int64_t(job->order) : -1;
    bool decode_error, crc_error = false, recorded, first_failure, bad_data, probe_failure;
    {
        trace::scope span(warm_up ? Hybrid_Labels[k].warm_up_span : Hybrid_Labels[k].decode_span, uint64_t(id));
        if (!decoder)
        {
            Slot_Create(k);
            lock.lock();
            decoder = ffmpeg_decoders[k].get();
            lock.unlock();
        }
        if (decoder)
        {
            decoder->SetFrameNumber(id);
            decode_error = decoder->Decode(job->packet, size_t(job->size));
        }
        else
            decode_error = true;
        if (decode_error && named && decoder)
            if (int issue = decoder->VulkanIssue())
            {
                lock.lock();
                const std::string name = device_name[group];
                const bool gpu = is_gpu[group];
                lock.unlock();
                DecodeFailure_VulkanIssue_Set(int64_t(device[k]), name, gpu, issue == 2);
            }
        // libavcodec may take a slice whose CRC does not check: the own check
        // of every slice decides.
        if (slice_crc && !warm_up)
        {
            lock.lock();
            ThreadPool* pool = pools[k].get();
            lock.unlock();
            crc_error = ffv1_frame::SliceCrc_Error(HybridPacket_Data(job->packet), size_t(job->size), pool);
        }
        recorded = decode_error && DecodeFailure_DeviceIndex_Get() != -1;
        first_failure = first && decode_error && !recorded && !named && !crc_error;
        bad_data = (decode_error || crc_error) && !recorded && !first_failure && !warm_up && (crc_error || (decoder && decoder->IsInvalidData()));
        probe_failure = decode_error && !recorded && !first_failure && !bad_data && probe;
        // Pictures nobody will take.
        if ((warm_up || first_failure || probe_failure) && decoder)
            decoder->DropLast();
        // Jobs decoded again on the main slot keep their bytes.
        if (!first_failure && !probe_failure)
            HybridPacket_Release(job->packet);
    }
    const double duration = Seconds_Since(start);

    lock.lock();
    decoding[k] = false;
    if (first || probe)
        probes--;
    if (decode_error && !probe_failure && !bad_data && k >= 2)
        vulkan_failed[k] = true;
    // A slot that decoded bad data has a suspect state until its next key
    // frame.
    if (bad_data && !intra)
        refused_slot = k;
    if (decode_error && !recorded && !first_failure && !probe_failure && !bad_data && !warm_up)
    {
        DecodeFailure_First_Set(Failure_Make(k, job));
        recorded = true;
    }
    Job_Resolve(job, decode_error || crc_error);
    if (!warm_up && !first)
        Average_Update(k, duration);

    if (k >= 2 && !decode_error)
    {
        device_ok[group] = true;
        // The device's first slot works: its second slots may start.
        if (group == k)
            for (uint64_t j = k + 1; j < Hybrid_Slots; j++)
                if (device_group[j] == k && waits_for_leader[j])
                {
                    waits_for_leader[j] = false;
                    if (second_allowed[j])
                    {
                        busy[j] = false;
                        needs_warm_up[j] = true;
                    }
                    else
                        failed[j] = true;
                }
    }

    if (first_failure || probe_failure)
    {
        if (probe_failure)
        {
            job->blamed_slot = int64_t(k);
            blame_pending[k] = true;
        }
        if (first_failure)
            failed[k] = true;
        job->first_on_slot = false;
        job->probe = false;
        redispatch.push_back(job);
        busy[main_slot] = true;
        if (previous_slot == k)
            previous_slot = main_slot;
    }
    else if (warm_up)
    {
        Job_Put_Locked(job);
        if (decode_error)
            failed[k] = true;
        else
            busy[k] = false;
    }
    else
    {
        job->error = decode_error || crc_error;
        transfer_queues[k].push_back(job);
        trace::Counter(Hybrid_Labels[k].transfer_queue, transfer_queues[k].size());
        if (recorded)
            failed[k] = true;
        busy[k] = recorded || (k == main_slot && !redispatch.empty());
    }
    cv.notify_all();
}

void ffv1_frame_hybrid_private::Run_Completion(hybrid_job* job, uint64_t start, bool error)
{
    HybridPacket_Release(job->packet);
    job->sink->FrameReady(job->user, error);
    DecoderStats().frames[decoder_internal]++;
    const double duration = Seconds_Since(start);
    std::lock_guard<std::mutex> lock(mutex);
    Average_Update(0, duration);
    Job_Resolve(job, error);
    Job_Put_Locked(job);
    cv.notify_all();
}

void ffv1_frame_hybrid_private::Average_Update(uint64_t k, double duration)
{
    average[k] = average[k] == 0 ? duration : (3 * average[k] + duration) / 4;
    trace::Counter(Hybrid_Labels[k].duration, uint64_t(average[k] * 1000));
}

void ffv1_frame_hybrid_private::Job_Resolve(hybrid_job* job, bool error)
{
    if (job->blamed_slot == -1)
        return;
    const uint64_t b = uint64_t(job->blamed_slot);
    job->blamed_slot = -1;
    blame_pending[b] = false;
    if (error)
    {
        // The main slot failed too: the frame itself is bad.
        busy[b] = false;
        return;
    }
    failed[b] = true;
    if (b >= 2)
        vulkan_failed[b] = true;
    DecodeFailure_List_Add(Failure_Make(b, job));
}

uint64_t ffv1_frame_hybrid_private::DecodersOnDevice(uint64_t slot) const
{
    const uint64_t leader = device_group[slot];
    uint64_t count = 0;
    for (uint64_t j = 2; j < Hybrid_Slots; j++)
        if (present[j] && device_group[j] == leader && (j == leader || second_allowed[j]))
            count++;
    return count;
}

ffmpeg_decode_failure ffv1_frame_hybrid_private::Failure_Make(uint64_t slot, const hybrid_job* job) const
{
    ffmpeg_decode_failure failure;
    failure.is_vulkan = slot > 1;
    if (failure.is_vulkan)
    {
        const uint64_t leader = device_group[slot];
        failure.device_index = device[slot];
        failure.device_name = device_name[leader];
        failure.is_gpu = is_gpu[leader];
        failure.decoders_on_device = DecodersOnDevice(slot);
    }
    failure.frame_number = job->order == trace::None ? 0 : job->order;
    failure.internal_fallback = main_slot == 0;
    return failure;
}
