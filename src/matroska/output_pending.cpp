/*
 * Carries frames from submission through decoding to the threads that write them, with a cap on
 * how many are in flight. Submit takes a slot and attaches a frame, FrameReady queues the decoded
 * item, an output thread takes it, Output writes it without the lock, and Written gives back the
 * slot and the frame. One mutex guards the queue and the in-flight count, and one condition
 * variable serves all the waits. Ordered items use the track's own writer in submission order;
 * output threads write the others through their own copies of it.
 */
#include "matroska/output_pending.h"

#include "core/errors.h"
#include "core/trace.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "matroska/frame_writer.h"
#include "md5/md5_lanes.h"

#include <algorithm>

namespace
{

constexpr uint8_t FrameNotDecodable = 7; // output check: "frame (encoder can not decode it)"

// The run driver is about to check the file again or report the failure: a
// frame decoded after a device failed is not to be trusted on disk.
bool DecoderFailureRecorded()
{
    return DecodeFailure_DeviceIndex_Get() != -1;
}

} // namespace

output_pending::output_pending(frame_writer* track_writer, raw_frame* track_frame, errors* registry)
    : track_writer_(track_writer), track_frame_(track_frame), errors_(registry)
{
}

output_pending::~output_pending()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a thread about to sleep cannot miss it. Take looks for work
        // before it looks at this flag, so items that can be written still are before the threads
        // end.
        stop_ = true;
        cv_.notify_all();
    }
    for (std::thread& thread : threads_)
        thread.join();
    // Ordered items whose turn never came (an earlier one was never
    // reported) are dropped with the queue.
    for (output_item* item : ready_)
        delete item;
}

// With several lanes, threads and extra depth are both twice the lanes: 8 lanes give 16 and 16.
// Otherwise the hardware count is used up to 4, and 0, meaning unknown, also gives 4.
size_t output_pending::Threads_Count(uint64_t lanes, unsigned hardware_concurrency, uint64_t& depth_extra)
{
    if (lanes > 1)
    {
        depth_extra = 2 * lanes;
        return size_t(2 * lanes);
    }
    depth_extra = 0;
    return hardware_concurrency == 0 || hardware_concurrency > 4 ? 4 : hardware_concurrency;
}

void output_pending::Threads_Start(size_t count, uint64_t depth_extra)
{
    depth_extra_ = depth_extra;
    threads_.reserve(threads_.size() + count);
    for (size_t i = 0; i < count; ++i)
        threads_.emplace_back(&output_pending::OutputThread, this);
}

void output_pending::FrameReady(frame_token* token, bool error)
{
    output_item* item = static_cast<output_item*>(token);
    item->error = error;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_frame_size_ && item->frame)
        first_frame_size_ = item->frame->DataSize();
    ready_.push_back(item);
    // Submit, WaitAll, WriteWhenReady and the output threads share this condition variable, so
    // waking just one could pick a waiter that has no use for the item.
    cv_.notify_all();
}

output_item* output_pending::Submit(std::unique_ptr<output_item> owned, uint64_t frames_in_flight_max)
{
    output_item* item = owned.release();
    // Ordered items do not get the extra depth: with a maximum of 4 and an extra of 16, they wait
    // at 4 in flight and the others at 20. The floor of 1 keeps a zero limit from blocking
    // forever.
    uint64_t limit = std::max<uint64_t>(frames_in_flight_max + (item->ordered ? 0 : depth_extra_), 1);
    std::unique_ptr<raw_frame> frame;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!DepthOk(limit))
        {
            trace::scope span("Wait depth", submitted_);
            MD5_Lanes_Waiting(true);
            cv_.wait(lock, [this, limit] { return DepthOk(limit); });
            MD5_Lanes_Waiting(false);
        }
        ++in_flight_;
        trace::Counter("Frames in flight", in_flight_);
        if (item->ordered)
            item->order = next_order_++;
        if (!free_frames_.empty())
        {
            frame = std::move(free_frames_.back());
            free_frames_.pop_back();
        }
    }
    if (!frame)
        frame = std::make_unique<raw_frame>();
    frame->Kind = track_frame_->Kind;
    frame->Flavor = track_frame_->Flavor;
    // Counted outside the lock, so Submit relies on being called from one thread at a time.
    frame->OrderNumber = submitted_++;
    item->frame = std::move(frame);
    return item;
}

// Writes the item on the calling thread with the track's own writer. It needs to be the only
// consumer of that item: if an output thread took it from ready_ first, this wait would not end.
void output_pending::WriteWhenReady(output_item* item)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this, item] { return HasReady(item); });
        ready_.erase(std::find(ready_.begin(), ready_.end(), item));
    }
    Output(item, track_writer_);
    std::unique_ptr<raw_frame> doomed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        doomed = Written(item);
    }
}

void output_pending::Flush()
{
    // Declared before the lock, so the frames are freed after the mutex is released. Those still
    // in flight are freed by the callers of Written, as no_recycle_ stays set.
    std::vector<std::unique_ptr<raw_frame>> doomed;
    std::lock_guard<std::mutex> lock(mutex_);
    no_recycle_ = true;
    doomed.swap(free_frames_);
}

void output_pending::WaitAll()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (NoFrameInFlight())
        return;
    MD5_Lanes_Waiting(true);
    cv_.wait(lock, [this] { return NoFrameInFlight(); });
    MD5_Lanes_Waiting(false);
}

void output_pending::Writer_Changed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Output threads compare this number before each unordered item and copy the track's writer
    // again when it has moved.
    ++writer_generation_;
}

uint64_t output_pending::FirstFrameSize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return first_frame_size_;
}

uint64_t output_pending::InFlight()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_;
}

size_t output_pending::FreeFrames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return free_frames_.size();
}

bool output_pending::DepthOk(uint64_t limit) const
{
    return in_flight_ < limit;
}

bool output_pending::HasReady(const output_item* item) const
{
    return std::find(ready_.begin(), ready_.end(), item) != ready_.end();
}

bool output_pending::NoFrameInFlight() const
{
    return in_flight_ == 0;
}

// Returns true with an item to write, or with item still null once stopping, which ends the
// thread. If order 5 is next and the queue holds ordered 6 and then an unordered item, the
// unordered one is taken.
bool output_pending::Take(output_item*& item)
{
    for (auto it = ready_.begin(); it != ready_.end(); ++it)
    {
        output_item* candidate = *it;
        // An ordered item waits for its turn; unordered ones flow past it.
        if (!candidate->ordered || (!ordered_busy_ && candidate->order == next_order_out_))
        {
            item = candidate;
            ready_.erase(it);
            return true;
        }
    }
    return stop_;
}

// Call with the mutex held. A frame that is not recycled is returned instead of freed here, so
// that the caller can release its memory outside the lock.
std::unique_ptr<raw_frame> output_pending::Written(output_item* item)
{
    if (item->ordered)
    {
        ordered_busy_ = false;
        ++next_order_out_;
    }
    std::unique_ptr<raw_frame> doomed;
    if (no_recycle_)
        doomed = std::move(item->frame);
    else if (item->frame)
        free_frames_.push_back(std::move(item->frame));
    delete item;
    --in_flight_;
    trace::Counter("Frames in flight", in_flight_);
    cv_.notify_all();
    return doomed;
}

void output_pending::OutputThread()
{
    trace::SetThreadName("Output");
    std::unique_ptr<frame_writer> copy;
    uint64_t generation = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
        output_item* item = nullptr;
        cv_.wait(lock, [this, &item] { return Take(item); });
        if (!item)
            break;
        frame_writer* writer;
        if (item->ordered)
        {
            // Set before the lock is released: it keeps other threads off ordered items, and so
            // off the track's writer and frame, until Written clears it.
            ordered_busy_ = true;
            writer = track_writer_;
        }
        else
        {
            if (!copy || generation != writer_generation_)
            {
                copy = std::make_unique<frame_writer>(*track_writer_);
                copy->MD5_Hint = MD5_Lanes_Count();
                generation = writer_generation_;
            }
            writer = copy.get();
        }
        lock.unlock();
        Output(item, writer);
        lock.lock();
        std::unique_ptr<raw_frame> doomed = Written(item);
        if (doomed)
        {
            lock.unlock();
            doomed.reset();
            lock.lock();
        }
    }
    lock.unlock();
}

void output_pending::Output(output_item* item, frame_writer* writer)
{
    trace::scope span("Output", item->frame ? item->frame->OrderNumber : trace::None);
    // Returning early loses no slot: the caller still runs Written, which frees the item and
    // passes the turn on.
    if (DecoderFailureRecorded() || !item->frame)
        return;
    // Empty bytes in place of a file's unreadable header would make a file
    // that never was; the file was reported when it was submitted.
    if (item->has_block_data && item->unreadable)
        return;

    raw_frame* frame;
    if (item->ordered)
    {
        // The decoded planes move into the track's frame, whose sink is the
        // track's own writer; the item's frame keeps the previous planes for
        // its next use.
        item->frame->SwapPlanes(*track_frame_);
        frame = track_frame_;
    }
    else
    {
        frame = item->frame.get();
        frame->FrameProcess = writer;
    }

    if (item->has_block_data)
    {
        frame->SetPre(buffer_or_view(item->pre));
        frame->SetPost(buffer_or_view(item->post));
        frame->SetIn(buffer_or_view(item->in));
        writer->Name = item->file_name;
    }
    if (item->error)
    {
        if (errors_)
            errors_->Error(error_kind::output_check, error_type::undecodable, FrameNotDecodable, item->file_name);
        // Written as decoded, for a comparison, but never under its real
        // name.
        writer->Damaged = true;
    }
    frame->Process();
}
