// The decoded-frame queue of one track. FFV1 decoders finish frames on their
// own threads and in their own order; each finished frame comes back through
// raw_frame_ready::FrameReady, waits here, and an output thread attaches the
// stored bytes of its source file and hands it to a frame writer.
//
// Items of separate files ("unordered") are written in parallel, each output
// thread with its own copy of the track's writer. Items that must follow
// each other in one output ("ordered": a container file, a track without
// per-file data, an input without thread pool) are written one at a time,
// in submission order, through the track's own writer and raw frame: their
// planes move into the track's frame. The queue also bounds the frames in
// flight and recycles raw frames with their plane buffers.
//
// Threads: the reading thread submits (Submit, WriteWhenReady, Flush,
// WaitAll), decoder threads call FrameReady, output threads write. One mutex
// and one condition variable guard everything but `submitted` and
// `parse_items`, which belong to the reading thread. Writing happens outside
// the mutex.
//
// A frame reported with the error flag is counted and handed to the writer
// as damaged: its file never takes its real name.
//
// Nothing is written while the decoder-failure state holds a failed device:
// such frames still complete and are recycled, so that the track ends and
// the run can check the file again.
#pragma once

#include "core/buffer.h"
#include "core/raw_frame.h"
#include "matroska/output_item.h"
#include "decode/ffmpeg/raw_frame_ready.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class errors;
class frame_writer;

class output_pending : public raw_frame_ready
{
public:
    // A deferred check of a stored header (the track decoder's).
    struct parse_item
    {
        buffer pre;
        buffer post;
        uint64_t in_size = 0; // bytes stored inside the payload
        uint64_t file_size = 0;
        std::string file_name; // stored name, the text of the reader's reports
    };

    // track_writer: the track's own writer; track_frame: the track's raw
    // frame, whose sink is that writer; registry: where undecodable frames
    // are counted (may be null). All three outlive the queue.
    output_pending(frame_writer* track_writer, raw_frame* track_frame, errors* registry);
    // Stops and joins the output threads and frees the kept frames. The
    // owner first waits until no frame is in flight (WaitAll); items a
    // decoder still holds then would be lost.
    ~output_pending() override;
    output_pending(const output_pending&) = delete;
    output_pending& operator=(const output_pending&) = delete;

    // The decoders' completion call (any thread); the token is the
    // output_item submitted with the frame.
    void FrameReady(frame_token* token, bool error) override;

    // How many output threads to start and the extra depth for unordered
    // items: with a vector MD5 engine of `lanes` lanes (above 1) 2 x lanes
    // of each, so that every lane has a file to hash; else the hardware
    // concurrency (4 when it is 0 or above 4) and no extra depth.
    static size_t Threads_Count(uint64_t lanes, unsigned hardware_concurrency, uint64_t& depth_extra);
    // Starts `count` output threads; unordered items may exceed the
    // decoder's in-flight limit by `depth_extra`. Without a call no thread
    // runs and the reading thread writes every item (WriteWhenReady).
    void Threads_Start(size_t count, uint64_t depth_extra);

    // Reading thread: takes the item, waits while the frames in flight reach
    // frames_in_flight_max (plus the extra depth for an unordered item),
    // gives an ordered item its sequence number and the item a raw frame (a
    // kept one or a new one) with the kind and flavour of the track's frame
    // and the next order number. Returns the item, which stays the queue's:
    // hand it to the decoder as its user value.
    output_item* Submit(std::unique_ptr<output_item> item, uint64_t frames_in_flight_max);
    // Reading thread of an input without output threads: waits until the
    // decoder reported the item, writes it through the track's own writer
    // and recycles it.
    void WriteWhenReady(output_item* item);
    // End of the track: written frames are deleted from now on, and the kept
    // ones now.
    void Flush();
    // Waits until every submitted frame is written (the MD5 engine is told
    // that a thread feeding it blocks).
    void WaitAll();
    // The track's writer now writes into another output (a container): the
    // output threads make new copies of it.
    void Writer_Changed();
    // DataSize of the first frame reported ready, 0 until then.
    uint64_t FirstFrameSize();
    // Frames submitted so far (reading thread).
    uint64_t Submitted() const { return submitted_; }
    // Frames submitted and not yet written.
    uint64_t InFlight();
    // Raw frames kept for reuse.
    size_t FreeFrames();

    // Writes one item with the given writer (the track's own for ordered
    // items); used by the output threads and WriteWhenReady.
    void Output(output_item* item, frame_writer* writer);

    // Deferred header checks, in submission order (reading thread only).
    std::deque<parse_item> parse_items;

private:
    void OutputThread();
    // The wait predicates, evaluated under the mutex. Reading thread: a
    // submission waits until the frames in flight are below the limit, the
    // writing of an item until the decoder reported it, the end of the track
    // until nothing is in flight.
    bool DepthOk(uint64_t limit) const;
    bool HasReady(const output_item* item) const;
    bool NoFrameInFlight() const;
    // Wait predicate of the output threads (under the mutex): the first
    // takeable item, or true without one once stopped.
    bool Take(output_item*& item);
    // Under the mutex, after writing: recycles the frame (or returns it for
    // deletion outside the mutex), frees the item, wakes the waiters.
    std::unique_ptr<raw_frame> Written(output_item* item);

    frame_writer* const track_writer_;
    raw_frame* const track_frame_;
    errors* const errors_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<output_item*> ready_;
    std::vector<std::unique_ptr<raw_frame>> free_frames_;
    std::vector<std::thread> threads_;
    uint64_t in_flight_ = 0;
    uint64_t depth_extra_ = 0;
    uint64_t next_order_ = 0;
    uint64_t next_order_out_ = 0;
    bool ordered_busy_ = false;
    uint64_t writer_generation_ = 0;
    bool stop_ = false;
    bool no_recycle_ = false;
    uint64_t first_frame_size_ = 0;
    uint64_t submitted_ = 0;
};
