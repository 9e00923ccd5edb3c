/*
 * Cuts a compressed frame into slices, decodes them as jobs on a pool or the calling thread, and
 * reports the result through the frame's callback. Process reads the key-frame bit, takes one of
 * two slots, sets up its slices and starts the jobs. The job that finishes last ends the frame: it
 * checks that the slices tile the grid, finalizes the raw frame, calls back and frees the slot. A
 * frame that fails before its jobs start calls back from Process itself. One mutex guards the busy
 * flags, and one condition variable signals both freed slots and jobs that have all started.
 */
#include "decode/ffv1/ffv1_frame.h"

#include <algorithm>
#include <new>
#include <thread>

#include "core/crc32.h"
#include "core/raw_frame.h"
#include "core/trace.h"
#include "decode/ffv1/ffv1_layout.h"
#include "formats/raw_frame_layouts.h"

namespace
{

uint32_t Be24(const uint8_t* p)
{
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// Hardware threads, or 4 when the system does not say; once per process.
uint64_t HardwareThreads()
{
    static const uint64_t threads = [] {
        unsigned n = std::thread::hardware_concurrency();
        return uint64_t(n ? n : 4);
    }();
    return threads;
}

// One slice with an 8-byte footer is bad when its error_status is set or its
// CRC (footer included) does not check.
bool SliceBad(const uint8_t* data, uint64_t size)
{
    // The footer is three size bytes, error_status at size - 5, then four CRC bytes. A CRC run
    // over data that ends in its own CRC comes out as 0, so nothing is compared with the stored
    // value.
    return data[size - 5] != 0 || ComputeCrc32(data, size_t(size)) != 0;
}

struct crc_range
{
    const uint8_t* data;
    uint64_t size;
};

bool RangeBad(const crc_range* first, const crc_range* last)
{
    bool bad = false;
    for (const crc_range* r = first; r != last; r++)
        bad |= SliceBad(r->data, r->size);
    return bad;
}

} // namespace

ffv1_frame::ffv1_frame(ThreadPool* pool_) : pool(pool_)
{
}

ffv1_frame::~ffv1_frame()
{
    // Queued jobs hold this object and a slot by pointer, so both must outlive them.
    WaitIdle();
}

void ffv1_frame::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return !slots_[0].busy && !slots_[1].busy; });
}

bool ffv1_frame::OutOfBand(const uint8_t* data, size_t size)
{
    if (!size)
        return true;
    // Jobs in flight read the parameters and own slices that are about to be replaced.
    WaitIdle();
    parameters.has_configuration_record = true;
    // The slices carry contexts built for the previous tables, so they are dropped and made anew
    // by the next frame.
    for (ffv1_frame_slot& slot : slots_)
    {
        slot.slices.clear();
        slot.capacity = 0;
        slot.coverage.clear();
    }
    record_valid = false;
    // A true result means failure: record_valid then stays false and Process fails each frame
    // before it takes a slot.
    if (ConfigurationRecord_Read(parameters, coder, data, size))
        return true;
    if (const char* key = Ffv1_Unsupported(parameters))
    {
        Error_Set(parameters, key);
        return true;
    }
    record_valid = true;
    return true;
}

// Reads both busy flags, so the caller must hold mutex_.
void ffv1_frame::Slots_Count_Trace()
{
    trace::Counter("Ours frames", uint64_t(slots_[0].busy) + uint64_t(slots_[1].busy));
}

void ffv1_frame::Process(const uint8_t* data, size_t size, done_function done)
{
    ffv1_parameters& p = parameters;
    const bool record = p.has_configuration_record;
    if ((record && !record_valid) || !frame)
    {
        done(true);
        return;
    }
    coder.Init(data, size);
    // This decoder serves only to read the key-frame bit; the slices get the same bytes again
    // through Setup.
    uint8_t key_state = 128;
    const bool key_frame = coder.b(key_state) != 0;
    if (record && p.intra && !key_frame)
    {
        Error_Set(p, "FFV1-FRAME-key_frame-ISNOTINTRA:1");
        done(true);
        return;
    }
    if (key_frame)
        key_frame_seen = true;
    if (!key_frame_seen)
    {
        Error_Set(p, "FFV1-FRAME-key_frame-NOINFIRSTFRAME:1");
        done(true);
        return;
    }
    const uint64_t start = trace::Enabled() ? trace::Now() : 0;
    const uint64_t order = frame->OrderNumber;

    // A key frame of a stream with a configuration record may start while
    // the previous frame is in flight, in the other slot; any other frame
    // continues the contexts of the slot of the previous frame. Streams
    // without a record rewrite the shared parameters on key frames: their
    // frames run one at a time.
    ffv1_frame_slot* slot;
    {
        trace::scope wait("Ours slot wait", order);
        std::unique_lock<std::mutex> lock(mutex_);
        if (record && key_frame)
        {
            // Waits for either slot and prefers the one not used last: with current_ 0 and both
            // free, the frame goes to slot 1; with slot 1 still busy, it stays in slot 0.
            condition_.wait(lock, [this] { return !slots_[(current_ + 1) % 2].busy || !slots_[current_].busy; });
            current_ = !slots_[(current_ + 1) % 2].busy ? (current_ + 1) % 2 : current_;
        }
        else
            condition_.wait(lock, [this, record] { return !slots_[current_].busy && (record || !slots_[current_ ^ 1].busy); });
        slot = &slots_[current_];
        slot->busy = true;
        // Only a key frame clears the error. A frame that continues the contexts of a failed one
        // therefore reports failure too, even when its own slices decode.
        if (key_frame)
            slot->error = false;
        Slots_Count_Trace();
    }
    // From here the slot is busy and owns the callback, so each early exit must go through
    // Frame_Fail; otherwise WaitIdle would never return.
    slot->frame = frame;
    slot->done = std::move(done);
    slot->trace_start = start;
    slot->order = order;

    try
    {
        if (!record)
        {
            // Without a record the whole packet is one slice. The entry is kept between frames
            // because its slice object holds the contexts that the next frame continues.
            if (slot->slices.empty())
                slot->slices.resize(1);
            slot->capacity = 1;
            slice_entry& entry = slot->slices[0];
            entry.size = size;
            if (!entry.slice)
                entry.slice = std::make_unique<ffv1_slice>(p);
            entry.slice->TransformCreate = TransformCreate;
            entry.slice->Setup(data, size, key_frame, true, frame, &slot->error);
            slot->slice_count = 1;
        }
        else
        {
            if (p.width < p.num_h_slices)
            {
                Error_Set(p, "FFV1-HEADER-num_h_slices:1");
                Frame_Fail(*slot);
                return;
            }
            if (p.height < p.num_v_slices)
            {
                Error_Set(p, "FFV1-HEADER-num_v_slices:1");
                Frame_Fail(*slot);
                return;
            }
            if (!Ffv1_LayoutFits(*frame, p))
            {
                Error_Set(p, "FFV1-FRAME-layout:1");
                Frame_Fail(*slot);
                return;
            }
            RawFrame_Create(*frame, p.width, p.height, Ffv1_CreateFlags(p));
            // Malformed slice sizes, and frames without any slice, fail
            // without a key.
            if (!Slices_Find(*slot, data, size, key_frame))
            {
                Frame_Fail(*slot);
                return;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        Error_Set(p, "FFV1-FRAME-memory:1");
        Frame_Fail(*slot);
        return;
    }
    const uint64_t count = slot->slice_count;
    slot->interleave = Interleave ? Interleave : Interleave_Get(count, pool ? pool->size() : 1);
    // Rounds up without a sum that could overflow for a huge Interleave: 10 slices at 4 per job
    // give 2 + 1 = 3 jobs.
    slot->job_count = count / slot->interleave + (count % slot->interleave != 0);
    slot->started = 0;
    slot->finished = 0;

    // Jobs at the start of the frame first.
    const uint64_t jobs = slot->job_count;
    // Declared outside the try block so that the loop after it resumes at the first job that was
    // not queued.
    uint64_t job = 0;
    if (pool)
    {
        try
        {
            for (; job < jobs; job++)
                pool->submit([this, slot, job] { Slices_Decode(*slot, job); });
        }
        catch (const std::bad_alloc&)
        {
            // The jobs that found no place in the queue run here.
        }
    }
    for (; job < jobs; job++)
        Slices_Decode(*slot, job);
    if (pool)
    {
        trace::scope dispatch("Ours slices dispatch", order);
        std::unique_lock<std::mutex> lock(mutex_);
        // Only a later Process on this same thread resets started, so the wait also ends when the
        // frame has already finished and freed its slot.
        condition_.wait(lock, [slot, jobs] { return slot->started.load() == jobs; });
    }
}

uint64_t ffv1_frame::Interleave_Get(uint64_t slices, uint64_t workers)
{
    // 16 slices on 4 workers give 4 per job; 3 slices on 8 workers give 0, raised to 1. The inner
    // maximum avoids a division by zero.
    return std::max<uint64_t>(1, slices / std::max<uint64_t>(1, workers));
}

bool ffv1_frame::Slices_Find(ffv1_frame_slot& slot, const uint8_t* data, size_t size, bool key_frame)
{
    ffv1_parameters& p = parameters;
    const uint64_t footer = p.footer_size;
    // Every cell of the grid is at most one slice.
    uint64_t capacity;
    // Process catches this exception and reports it as a memory failure.
    if (__builtin_mul_overflow(uint64_t(p.num_h_slices), uint64_t(p.num_v_slices), &capacity) || capacity > SIZE_MAX)
        throw std::bad_alloc();
    slot.capacity = capacity;
    // Allocated here, where Process handles a failure; Coverage_Check later only refills it.
    if (slot.coverage.size() != capacity)
        slot.coverage.assign(size_t(capacity), 0);

    uint64_t remaining = size;
    uint64_t i = 0;
    while (remaining > 0)
    {
        // A footer under 3 bytes cannot hold the size field. Since each slice takes at least its
        // footer, remaining shrinks on every pass and the loop ends.
        if (remaining < footer || footer < 3 || i >= capacity)
            return false;
        // The stored size excludes the footer. With 1000 bytes left, an 8-byte footer and a stored
        // 392, the slice takes 400 bytes from offset 600, and the next footer ends at 600.
        uint64_t total = footer + Be24(data + remaining - footer);
        if (total > remaining)
            return false;
        remaining -= total;
        // The list only grows, so a frame with fewer slices leaves the later entries and their
        // contexts in place; slice_count tells how many are in use.
        if (i >= slot.slices.size())
            slot.slices.resize(size_t(i) + 1);
        slice_entry& entry = slot.slices[size_t(i)];
        entry.size = total;
        if (!entry.slice)
            entry.slice = std::make_unique<ffv1_slice>(p);
        entry.slice->TransformCreate = TransformCreate;
        // remaining == 0 marks the slice at the start of the frame, whose bytes begin with the
        // key-frame bit.
        entry.slice->Setup(data + remaining, total, key_frame, remaining == 0, frame, &slot.error);
        i++;
    }
    slot.slice_count = i;
    return i != 0;
}

void ffv1_frame::Slices_Decode(ffv1_frame_slot& slot, uint64_t job)
{
    // Read before this job counts as finished: once the last job has, the
    // slot may carry the next frame.
    const uint64_t jobs = slot.job_count;
    const uint64_t order = slot.order;
    const uint64_t count = slot.slice_count;
    const uint64_t interleave = slot.interleave;
    if (slot.started.fetch_add(1) + 1 == jobs)
    {
        // The count rises outside the mutex. Taking the lock before notifying means Process has
        // either not tested the count yet or is already waiting, so the wake-up cannot be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        condition_.notify_all();
    }
    {
        trace::scope scope("Slice", order);
        // Entries from the end of the frame: the job's first slice in the
        // frame is the highest entry. Its slices go in runs as even as can
        // be of up to FFV1_MAX_LANES slices decoded together.
        const uint64_t last = count - job * interleave;
        // With 10 slices at 4 per job, job 0 takes entries 9 to 6, job 1 entries 5 to 2, and job 2
        // the remaining 1 and 0.
        const uint64_t size = std::min(interleave, last);
        const uint64_t runs = (size + FFV1_MAX_LANES - 1) / FFV1_MAX_LANES;
        uint64_t done = 0;
        for (uint64_t run = 0; run < runs; run++)
        {
            // Dividing what is left by the runs left evens them out: 5 slices in 3 runs go as 1, 2
            // and 2.
            const uint64_t lanes = (size - done) / (runs - run);
            ffv1_slice* slices[FFV1_MAX_LANES];
            for (uint64_t k = 0; k < lanes; k++)
                slices[k] = slot.slices[size_t(last - 1 - done - k)].slice.get();
            done += lanes;
            ffv1_slice::Decode(slices, size_t(lanes));
        }
    }
    // The atomic increment makes exactly one job the last. The others must not touch the slot
    // after it.
    if (slot.finished.fetch_add(1) + 1 == jobs)
        Frame_End(slot);
}

// True when the slices cover each grid cell exactly once; an overlap fails as a gap does.
bool ffv1_frame::Coverage_Check(ffv1_frame_slot& slot)
{
    const ffv1_parameters& p = parameters;
    if (!p.has_configuration_record)
        return slot.slices[0].slice->grid_valid;
    std::fill(slot.coverage.begin(), slot.coverage.end(), uint8_t(0));
    for (uint64_t i = 0; i < slot.slice_count; i++)
    {
        const ffv1_slice& s = *slot.slices[size_t(i)].slice;
        // The rectangle is used as an index below, so it must be known valid first.
        if (!s.grid_valid)
            return false;
        for (uint64_t gy = s.grid_y; gy < uint64_t(s.grid_y) + s.grid_h; gy++)
            for (uint64_t gx = s.grid_x; gx < uint64_t(s.grid_x) + s.grid_w; gx++)
            {
                uint8_t& cell = slot.coverage[size_t(gy * p.num_h_slices + gx)];
                if (cell)
                    return false;
                cell = 1;
            }
    }
    return std::find(slot.coverage.begin(), slot.coverage.end(), uint8_t(0)) == slot.coverage.end();
}

void ffv1_frame::Frame_End(ffv1_frame_slot& slot)
{
    // A cell that no slice wrote keeps the bytes of an earlier frame: the
    // frame is not restored, whatever its slices said.
    if (!Coverage_Check(slot))
    {
        // An error already raised by a slice keeps its own key; the coverage key is only for
        // frames whose slices reported nothing.
        if (!slot.error)
            Error_Set(parameters, "FFV1-FRAME-slice_coverage:1");
        slot.error = true;
    }
    if (parameters.has_configuration_record)
        slot.frame->Finalize(parameters.num_h_slices, parameters.num_v_slices);
    else
        slot.frame->Finalize(1, 1);
    if (slot.trace_start)
        trace::Span("Ours frame", slot.trace_start, trace::Now(), slot.order);
    done_function done = std::move(slot.done);
    slot.done = nullptr;
    // Called without the mutex but with the slot still busy, so WaitIdle returns only after the
    // callback has. The callback must not call WaitIdle itself, as it would wait for its own
    // frame.
    done(slot.error.load());
    std::lock_guard<std::mutex> lock(mutex_);
    slot.busy = false;
    Slots_Count_Trace();
    // Notified under the lock: a destructor waiting in WaitIdle cannot go on until the lock is
    // released, and nothing here touches the object after that.
    condition_.notify_all();
}

// Runs inside Process before any job is queued, so no worker uses the slot and it can be freed
// ahead of the callback.
void ffv1_frame::Frame_Fail(ffv1_frame_slot& slot)
{
    slot.error = true;
    done_function done = std::move(slot.done);
    slot.done = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.busy = false;
        Slots_Count_Trace();
        condition_.notify_all();
    }
    done(true);
}

bool ffv1_frame::SliceCrc_Error(const uint8_t* data, size_t size, ThreadPool* pool)
{
    // From the end of the frame to its start.
    std::vector<crc_range> list;
    uint64_t remaining = size;
    while (remaining > 0)
    {
        if (remaining < 8)
            return true;
        uint64_t total = uint64_t(Be24(data + remaining - 8)) + 8;
        if (total > remaining)
            return true;
        remaining -= total;
        list.push_back({data + remaining, total});
    }
    // An empty frame has no slice to check and counts as no error.
    if (list.empty())
        return false;

    // One worker per full MiB, up to the hardware threads: 5 MiB on 8 threads gives 5, and
    // anything under 2 MiB is checked on the calling thread.
    uint64_t workers = std::min<uint64_t>(uint64_t(size) >> 20, HardwareThreads());
    if (!pool || workers <= 1)
        return RangeBad(list.data(), list.data() + list.size());

    const uint64_t chunk = size / workers;
    std::vector<std::future<bool>> futures;
    bool bad = false;
    uint64_t sum = 0;
    size_t first = 0;
    for (size_t i = 0; i < list.size(); i++)
    {
        sum += list[i].size;
        if (i + 1 == list.size())
        {
            // The last group runs on the calling thread. Four slices of 1 MiB with 4 workers make
            // chunks of 1 MiB: three go to the pool and the fourth is checked here.
            bad |= RangeBad(list.data() + first, list.data() + list.size());
            break;
        }
        if (sum >= chunk)
        {
            const crc_range* from = list.data() + first;
            const crc_range* to = list.data() + i + 1;
            // The tasks point into list, which must stay unchanged until their results are
            // collected.
            futures.push_back(pool->submit([from, to] { return RangeBad(from, to); }));
            first = i + 1;
            sum = 0;
        }
    }
    // Each result is fetched even after a bad one, so no task still reads list when it is
    // destroyed.
    for (std::future<bool>& f : futures)
        bad |= f.get();
    return bad;
}
