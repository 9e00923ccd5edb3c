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
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffmpeg/ffv1_frame_hybrid.h"
#include "decode/ffmpeg/ffv1_frame_hybrid_private.h"
#include "decode/ffmpeg/raw_frame_ready.h"
#include "decode/ffv1/ffv1_frame.h"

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

void ffv1_frame_hybrid::Process(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, frame_token* user)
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

    av_buffer_ptr packet = HybridPacket_Wrap(data, size, holder, s.any_vulkan);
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
    job->packet = std::move(packet);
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
            if (!s.slots[k].needs_warm_up)
                continue;
            s.slots[k].needs_warm_up = false;
            av_buffer_ptr copy = HybridPacket_Ref(job->packet);
            if (!copy)
                continue;
            hybrid_job* warm_up = s.Job_Get_Locked();
            warm_up->packet = std::move(copy);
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
        // The packets give their blocks back outside the lock.
        std::vector<av_buffer_ptr> packets;
        for (hybrid_job* w : warm_ups)
        {
            packets.push_back(std::move(w->packet));
            s.Job_Put_Locked(w);
        }
        packets.push_back(std::move(job->packet));
        s.Job_Put_Locked(job);
        lock.unlock();
        packets.clear();
        frame_sink->FrameReady(user, true);
        return;
    }

    if (s.slots[c].needs_warm_up)
    {
        s.slots[c].needs_warm_up = false;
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
        s.slots[warm_up_slots[i]].busy = true;
        s.slots[warm_up_slots[i]].job = warm_ups[i];
    }
    s.slots[c].busy = true;
    s.slots[c].job = job;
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
            if (slots[k].busy)
                return Dispatch_Wait;
        return slots[main_slot].busy ? Dispatch_Wait : main_slot;
    }
    if (key_frame)
    {
        for (uint64_t k = Hybrid_Slots; k-- > 0;)
            if (!slots[k].busy && Slot_IsFastEnough(k))
                return k;
        return Dispatch_Wait;
    }
    if (previous_slot == refused_slot || previous_slot >= Hybrid_Slots)
        return Hybrid_NoSlot;
    return slots[previous_slot].busy ? Dispatch_Wait : previous_slot;
}

bool ffv1_frame_hybrid_private::Slot_IsFastEnough(uint64_t k) const
{
    const int64_t remaining = owner.frames_remaining;
    if (remaining == -1 || slots[k].average == 0)
        return true;
    // A slot so slow that another one could decode the rest of the track and
    // two more frames in the time it takes for this frame is passed over.
    const double frames = double(uint64_t(remaining) + 2);
    for (uint64_t i = 0; i < Hybrid_Slots; i++)
        if (i != k && !slots[i].failed && slots[i].average != 0 && slots[k].average >= frames * slots[i].average)
            return false;
    return true;
}

bool ffv1_frame_hybrid_private::Run_Ready(uint64_t k) const
{
    return slots[k].job || (k == main_slot && !redispatch.empty()) || stop ||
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
        hybrid_job* job = slots[k].job;
        if (job)
            slots[k].job = nullptr;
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
            std::unique_ptr<ThreadPool> pool = std::move(slots[0].pool);
            lock.unlock();
            decoder.reset();
            if (pool)
                pool->shutdown();
            pool.reset();
            lock.lock();
            continue;
        }

        slots[k].decoding = true;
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
        slots[0].decoding = false;
        slots[0].busy = !redispatch.empty();
        cv.notify_all();
    }
    slots[k].decoder_thread_ended = true;
    cv.notify_all();
}

void ffv1_frame_hybrid_private::Slot_Decode(uint64_t k, hybrid_job* job, std::unique_lock<std::mutex>& lock)
{
    const bool warm_up = job->warm_up;
    const bool first = job->first_on_slot;
    const bool probe = job->probe;
    const bool named = slots[k].is_explicit;
    const uint64_t group = slots[k].device_group;
    hybrid_decoder* decoder = slots[k].decoder.get();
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
            decoder = slots[k].decoder.get();
            lock.unlock();
        }
        if (decoder)
        {
            decoder->SetFrameNumber(id);
            decode_error = decoder->Decode(job->packet.get(), size_t(job->size));
        }
        else
            decode_error = true;
        if (decode_error && named && decoder)
            if (int issue = decoder->VulkanIssue())
            {
                lock.lock();
                const std::string name = slots[group].device_name;
                const bool gpu = slots[group].is_gpu;
                lock.unlock();
                DecodeFailure_VulkanIssue_Set(int64_t(slots[k].device), name, gpu, issue == 2);
            }
        // libavcodec may take a slice whose CRC does not check: the own check
        // of every slice decides.
        if (slice_crc && !warm_up)
        {
            lock.lock();
            ThreadPool* pool = slots[k].pool.get();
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
            job->packet.reset();
    }
    const double duration = Seconds_Since(start);

    lock.lock();
    slots[k].decoding = false;
    if (first || probe)
        probes--;
    if (decode_error && !probe_failure && !bad_data && k >= 2)
        slots[k].vulkan_failed = true;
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
        slots[group].device_ok = true;
        // The device's first slot works: its second slots may start.
        if (group == k)
            for (uint64_t j = k + 1; j < Hybrid_Slots; j++)
                if (slots[j].device_group == k && slots[j].waits_for_leader)
                {
                    slots[j].waits_for_leader = false;
                    if (slots[j].second_allowed)
                    {
                        slots[j].busy = false;
                        slots[j].needs_warm_up = true;
                    }
                    else
                        slots[j].failed = true;
                }
    }

    if (first_failure || probe_failure)
    {
        if (probe_failure)
        {
            job->blamed_slot = int64_t(k);
            slots[k].blame_pending = true;
        }
        if (first_failure)
            slots[k].failed = true;
        job->first_on_slot = false;
        job->probe = false;
        redispatch.push_back(job);
        slots[main_slot].busy = true;
        if (previous_slot == k)
            previous_slot = main_slot;
    }
    else if (warm_up)
    {
        Job_Put_Locked(job);
        if (decode_error)
            slots[k].failed = true;
        else
            slots[k].busy = false;
    }
    else
    {
        job->error = decode_error || crc_error;
        slots[k].transfer_queue.push_back(job);
        trace::Counter(Hybrid_Labels[k].transfer_queue, slots[k].transfer_queue.size());
        if (recorded)
            slots[k].failed = true;
        slots[k].busy = recorded || (k == main_slot && !redispatch.empty());
    }
    cv.notify_all();
}

void ffv1_frame_hybrid_private::Run_Completion(hybrid_job* job, uint64_t start, bool error)
{
    job->packet.reset();
    job->sink->FrameReady(job->user, error);
    DecoderStats().frames[DecoderKind_OfSlot(0)]++;
    const double duration = Seconds_Since(start);
    std::lock_guard<std::mutex> lock(mutex);
    Average_Update(0, duration);
    Job_Resolve(job, error);
    Job_Put_Locked(job);
    cv.notify_all();
}

void ffv1_frame_hybrid_private::Average_Update(uint64_t k, double duration)
{
    slots[k].average = slots[k].average == 0 ? duration : (3 * slots[k].average + duration) / 4;
    trace::Counter(Hybrid_Labels[k].duration, uint64_t(slots[k].average * 1000));
}

void ffv1_frame_hybrid_private::Job_Resolve(hybrid_job* job, bool error)
{
    if (job->blamed_slot == -1)
        return;
    const uint64_t b = uint64_t(job->blamed_slot);
    job->blamed_slot = -1;
    slots[b].blame_pending = false;
    if (error)
    {
        // The main slot failed too: the frame itself is bad.
        slots[b].busy = false;
        return;
    }
    slots[b].failed = true;
    if (b >= 2)
        slots[b].vulkan_failed = true;
    DecodeFailure_List_Add(Failure_Make(b, job));
}

uint64_t ffv1_frame_hybrid_private::DecodersOnDevice(uint64_t slot) const
{
    const uint64_t leader = slots[slot].device_group;
    uint64_t count = 0;
    for (uint64_t j = 2; j < Hybrid_Slots; j++)
        if (slots[j].present && slots[j].device_group == leader && (j == leader || slots[j].second_allowed))
            count++;
    return count;
}

ffmpeg_decode_failure ffv1_frame_hybrid_private::Failure_Make(uint64_t slot, const hybrid_job* job) const
{
    ffmpeg_decode_failure failure;
    failure.is_vulkan = slot > 1;
    if (failure.is_vulkan)
    {
        const uint64_t leader = slots[slot].device_group;
        failure.device_index = slots[slot].device;
        failure.device_name = slots[leader].device_name;
        failure.is_gpu = slots[leader].is_gpu;
        failure.decoders_on_device = DecodersOnDevice(slot);
    }
    failure.frame_number = job->order == trace::None ? 0 : job->order;
    failure.internal_fallback = main_slot == 0;
    return failure;
}
