#include "matroska/output_pending.h"

#include "core/errors.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "formats/hashes.h"
#include "frame_writer_fixture.h"
#include "matroska/frame_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace
{

using namespace writer_fixture;
using test_support::temp_dir;

// An asynchronous decoder: frames handed to it complete on its own threads,
// each taking a job at random among those waiting, so that frames finish in
// scrambled order.
class fake_decoder
{
public:
    fake_decoder(raw_frame_ready* sink, output_pending* queue, int threads, uint64_t limit)
        : sink_(sink), queue_(queue), limit_(limit)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, i] { Run(i); });
    }
    ~fake_decoder()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    void Decode(output_item* item, std::string bytes, bool error)
    {
        // The queue never lets more frames into the decoder than allowed.
        uint64_t in_flight = queue_->InFlight();
        if (in_flight > limit_)
            over_limit_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({item, std::move(bytes), error});
        cv_.notify_one();
    }
    bool OverLimit() const { return over_limit_; }

private:
    struct job
    {
        output_item* item;
        std::string bytes;
        bool error;
    };
    void Run(int seed)
    {
        std::mt19937 random(seed * 7919 + 1);
        for (;;)
        {
            job j;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                size_t pick = random() % jobs_.size();
                j = std::move(jobs_[pick]);
                jobs_.erase(jobs_.begin() + long(pick));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            raw_frame* frame = j.item->frame.get();
            // A kept frame still has its planes: written again whole.
            if (frame->Plane(0) && frame->Plane(0)->Buffer().Size() == j.bytes.size())
                std::copy(j.bytes.begin(), j.bytes.end(), frame->Plane(0)->Buffer().Data());
            else
            {
                frame->ClearPlanes();
                frame->AddPlane(MakePlane(j.bytes));
            }
            sink_->FrameReady(j.item, j.error);
        }
    }

    raw_frame_ready* sink_;
    output_pending* queue_;
    uint64_t limit_;
    std::atomic<bool> over_limit_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<job> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// The sink of the track's frame for ordered items: records what reaches it.
struct recorder : raw_frame_process
{
    std::vector<std::string> pieces;
    void FrameCall(raw_frame* frame) override
    {
        pieces.push_back(frame->Plane(0) ? std::string(reinterpret_cast<const char*>(frame->Plane(0)->Buffer().Data()), frame->Plane(0)->Buffer().Size())
                                         : std::string());
    }
};

std::string FrameBytes(size_t i)
{
    std::string bytes(48, char('a' + i % 26));
    bytes += std::to_string(i) + "|";
    bytes.resize(64, '.');
    return bytes;
}

std::unique_ptr<output_item> OrderedItem()
{
    auto item = std::make_unique<output_item>();
    item->ordered = true;
    return item;
}

struct track
{
    temp_dir dir;
    errors registry;
    int answer = Overwrite_Ask;
    frame_writer writer{dir.Path() + "/", &answer, nullptr, nullptr, &registry};
    raw_frame frame;
    recorder ordered_sink;
    track() { frame.FrameProcess = &ordered_sink; }
};

TEST(OutputPending, ThreadCount)
{
    uint64_t extra = 99;
    EXPECT_EQ(output_pending::Threads_Count(8, 3, extra), 16u);
    EXPECT_EQ(extra, 16u);
    EXPECT_EQ(output_pending::Threads_Count(1, 0, extra), 4u);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(output_pending::Threads_Count(1, 2, extra), 2u);
    EXPECT_EQ(output_pending::Threads_Count(1, 64, extra), 4u);
}

// Reported ready in the order 2, 0, 1 (from three threads): written 0, 1, 2.
TEST(OutputPending, OrderedItemsKeepSubmissionOrder)
{
    track t;
    output_pending queue(&t.writer, &t.frame, &t.registry);
    queue.Threads_Start(4, 0);
    output_item* items[3];
    for (int i = 0; i < 3; ++i)
    {
        items[i] = queue.Submit(OrderedItem(), 8);
        items[i]->frame->AddPlane(MakePlane(FrameBytes(size_t(i))));
        EXPECT_EQ(items[i]->order, uint64_t(i));
        EXPECT_EQ(items[i]->frame->OrderNumber, uint64_t(i));
    }
    for (int i : {2, 0, 1})
        std::thread([&queue, &items, i] { queue.FrameReady(items[i], false); }).join();
    queue.WaitAll();
    ASSERT_EQ(t.ordered_sink.pieces.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(t.ordered_sink.pieces[i], FrameBytes(i));
    EXPECT_EQ(queue.InFlight(), 0u);
}

// Many ordered frames finished in scrambled order on several decoder threads.
TEST(OutputPending, OrderedFromAScramblingDecoder)
{
    track t;
    const uint64_t limit = 5;
    output_pending queue(&t.writer, &t.frame, &t.registry);
    queue.Threads_Start(6, 16);
    {
        fake_decoder decoder(&queue, &queue, 3, limit);
        for (size_t i = 0; i < 60; ++i)
        {
            output_item* item = queue.Submit(OrderedItem(), limit);
            decoder.Decode(item, FrameBytes(i), false);
        }
        queue.WaitAll();
        EXPECT_FALSE(decoder.OverLimit());
    }
    ASSERT_EQ(t.ordered_sink.pieces.size(), 60u);
    for (size_t i = 0; i < 60; ++i)
        EXPECT_EQ(t.ordered_sink.pieces[i], FrameBytes(i)) << i;
    // Frames were recycled, never more than were in flight at once.
    EXPECT_GE(queue.FreeFrames(), 1u);
    EXPECT_LE(queue.FreeFrames(), limit);
    queue.Flush();
    EXPECT_EQ(queue.FreeFrames(), 0u);
}

// Files of their own (unordered): written in parallel by copies of the
// track's writer, each with its stored header and trailer; frames reported as
// undecodable are written anyway and counted once each.
TEST(OutputPending, UnorderedFilesFromAScramblingDecoder)
{
    track t;
    hashes stored(&t.registry);
    const size_t count = 50;
    for (size_t i = 0; i < count; ++i)
        stored.FromHashFile("seq/f" + std::to_string(i) + ".dpx",
                            reinterpret_cast<const uint8_t*>(MD5Of("H" + std::to_string(i) + FrameBytes(i) + "T").data()));
    ASSERT_TRUE(stored.NoMoreHashFiles());
    frame_writer_owner owner;
    owner.ReversibilityHashes = &stored;
    frame_writer writer(t.dir.Path() + "/", &t.answer, nullptr, &owner, &t.registry);

    output_pending queue(&writer, &t.frame, &t.registry);
    uint64_t extra = 0;
    size_t threads = output_pending::Threads_Count(8, 4, extra);
    queue.Threads_Start(threads, extra);
    const uint64_t limit = 5;
    {
        fake_decoder decoder(&queue, &queue, 4, limit + extra);
        for (size_t i = 0; i < count; ++i)
        {
            auto item = std::make_unique<output_item>();
            item->has_block_data = true;
            item->file_name = "seq/f" + std::to_string(i) + ".dpx";
            std::string pre = "H" + std::to_string(i);
            item->pre.Create(reinterpret_cast<const uint8_t*>(pre.data()), pre.size());
            item->post.Create(reinterpret_cast<const uint8_t*>("T"), 1);
            output_item* submitted = queue.Submit(std::move(item), limit);
            decoder.Decode(submitted, FrameBytes(i), i % 7 == 3);
            if (i == count / 2)
                queue.Flush(); // from here written frames are deleted
        }
        queue.WaitAll();
        EXPECT_FALSE(decoder.OverLimit());
    }
    EXPECT_EQ(queue.FreeFrames(), 0u);
    EXPECT_TRUE(t.ordered_sink.pieces.empty());
    // A frame its decoder could not decode keeps its file from its name.
    for (size_t i = 0; i < count; ++i)
    {
        const std::string path = t.dir.Path() + "/seq/f" + std::to_string(i) + ".dpx";
        if (i % 7 == 3)
            EXPECT_FALSE(Exists(path)) << i;
        else
            EXPECT_EQ(ReadAll(path), "H" + std::to_string(i) + FrameBytes(i) + "T") << i;
    }
    EXPECT_EQ(PartialFiles(t.dir.Path()), std::vector<std::string>());
    stored.Finish();
    std::string report = t.registry.ReportText();
    size_t failed = 0;
    for (size_t i = 3; i < count; i += 7, ++failed)
        EXPECT_EQ(Count(report, "       seq/f" + std::to_string(i) + ".dpx\n"), 2u) << report;
    EXPECT_NE(report.find("Error: undecodable frame (encoder can not decode it).\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Error: undecodable file not restored (incomplete or not exact: not written under its name).\n"), std::string::npos)
        << report;
    // One line for each entry, one per frame in each; nothing else (the
    // MD5s of the others matched; the failed ones never gave theirs).
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), long(2 * failed) + 3) << report;
}

// An ordered item waiting for its turn does not hold back unordered ones.
TEST(OutputPending, UnorderedFlowPastAMissingOrderedItem)
{
    track t;
    output_pending queue(&t.writer, &t.frame, &t.registry);
    queue.Threads_Start(2, 4);
    output_item* first = queue.Submit(OrderedItem(), 4);
    output_item* second = queue.Submit(OrderedItem(), 4);
    auto own = std::make_unique<output_item>();
    own->has_block_data = true;
    own->file_name = "alone";
    output_item* alone = queue.Submit(std::move(own), 4);
    first->frame->AddPlane(MakePlane(FrameBytes(0)));
    second->frame->AddPlane(MakePlane(FrameBytes(1)));
    alone->frame->AddPlane(MakePlane(FrameBytes(9)));
    queue.FrameReady(second, false);
    queue.FrameReady(alone, false);
    for (int i = 0; i < 2000 && queue.InFlight() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(queue.InFlight(), 2u);
    EXPECT_EQ(ReadAll(t.dir.Path() + "/alone"), FrameBytes(9));
    EXPECT_TRUE(t.ordered_sink.pieces.empty());
    queue.FrameReady(first, false);
    queue.WaitAll();
    ASSERT_EQ(t.ordered_sink.pieces.size(), 2u);
    EXPECT_EQ(t.ordered_sink.pieces[0], FrameBytes(0));
    EXPECT_EQ(t.ordered_sink.pieces[1], FrameBytes(1));
}

// An input without thread pool: no output thread, the reading thread writes
// every item itself once the decoder reported it.
TEST(OutputPending, WithoutOutputThreads)
{
    track t;
    output_pending queue(&t.writer, &t.frame, &t.registry);
    {
        fake_decoder decoder(&queue, &queue, 2, 2);
        for (size_t i = 0; i < 20; ++i)
        {
            output_item* item = queue.Submit(OrderedItem(), 2);
            decoder.Decode(item, FrameBytes(i), i == 4);
            queue.WriteWhenReady(item);
            EXPECT_EQ(queue.InFlight(), 0u);
        }
    }
    ASSERT_EQ(t.ordered_sink.pieces.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(t.ordered_sink.pieces[i], FrameBytes(i));
    EXPECT_NE(t.registry.ReportText().find("frame (encoder can not decode it)"), std::string::npos);
    EXPECT_EQ(queue.FreeFrames(), 1u);
}

// Output threads waiting on an empty queue end when it goes.
TEST(OutputPending, DestroyedWithIdleThreads)
{
    track t;
    for (size_t threads : {size_t(1), size_t(16)})
    {
        auto queue = std::make_unique<output_pending>(&t.writer, &t.frame, &t.registry);
        queue->Threads_Start(threads, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        queue.reset();
    }
    // And once they have written something.
    output_pending queue(&t.writer, &t.frame, &t.registry);
    queue.Threads_Start(3, 0);
    output_item* item = queue.Submit(OrderedItem(), 2);
    item->frame->AddPlane(MakePlane(FrameBytes(1)));
    queue.FrameReady(item, false);
    queue.WaitAll();
    EXPECT_EQ(t.ordered_sink.pieces.size(), 1u);
}

// While a decoder failure is recorded nothing is written, not even the
// frames reported as undecodable, yet every frame completes, is recycled and
// the track ends; the run then checks again or reports the failure.
TEST(OutputPending, NothingWrittenWhileADecoderFailureIsRecorded)
{
    track t;
    output_pending queue(&t.writer, &t.frame, &t.registry);
    queue.Threads_Start(4, 4);
    DecodeFailure_DeviceIndex_Set(1);
    {
        fake_decoder decoder(&queue, &queue, 3, 9);
        for (size_t i = 0; i < 30; ++i)
        {
            auto item = std::make_unique<output_item>();
            item->ordered = i % 2;
            item->has_block_data = !item->ordered;
            item->file_name = "f" + std::to_string(i);
            output_item* submitted = queue.Submit(std::move(item), 5);
            decoder.Decode(submitted, FrameBytes(i), i % 3 == 0);
        }
        queue.WaitAll();
    }
    DecodeFailure_Reset();
    EXPECT_EQ(queue.InFlight(), 0u);
    EXPECT_GE(queue.FreeFrames(), 1u);
    EXPECT_TRUE(t.ordered_sink.pieces.empty());
    for (size_t i = 0; i < 30; ++i)
        EXPECT_FALSE(Exists(t.dir.Path() + "/f" + std::to_string(i))) << i;
    EXPECT_EQ(t.registry.ReportText(), "");

    // Cleared again: the next frames are written.
    output_item* item = queue.Submit(OrderedItem(), 5);
    item->frame->ClearPlanes();
    item->frame->AddPlane(MakePlane(FrameBytes(7)));
    queue.FrameReady(item, false);
    queue.WaitAll();
    ASSERT_EQ(t.ordered_sink.pieces.size(), 1u);
    EXPECT_EQ(t.ordered_sink.pieces[0], FrameBytes(7));
}

// The first decoded frame's data size, for the deferred header checks.
TEST(OutputPending, FirstFrameSize)
{
    track t;
    output_pending queue(&t.writer, &t.frame, &t.registry);
    EXPECT_EQ(queue.FirstFrameSize(), 0u);
    output_item* item = queue.Submit(OrderedItem(), 2);
    item->frame->AddPlane(MakePlane(FrameBytes(0)));
    queue.FrameReady(item, false);
    EXPECT_EQ(queue.FirstFrameSize(), 64u);
    queue.WriteWhenReady(item);
}

} // namespace
