// The hybrid scheduler's dispatch and failure policy, slot by slot, with
// scripted decoders in slots 1 to 9 (they fail chosen frames, report invalid
// data or a Vulkan issue, take their time) and fake Vulkan devices, beside the
// real own decoder in slot 0 on real FFV1 streams from ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <pthread.h>

#include "core/platform.h"
#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffmpeg_holders.h"
#include "decode/ffmpeg/ffv1_frame_hybrid.h"
#include "decode/ffmpeg/ffv1_frame_hybrid_private.h"
#include "decode/ffmpeg/raw_frame_ready.h"
#include "decode/ffv1/ffv1_frame.h"
#include "formats/dpx.h"
#include "support/ffv1_streams.h"
#include "support/software_vulkan.h"

namespace
{

// What the scripted slots do; one per test, reached by the services'
// plain functions.
struct script
{
    std::mutex mutex;
    // Per slot: frame numbers that fail (-1: warm-ups), all decodes after the
    // first failing, the failure being invalid data, the Vulkan issue
    // reported, time taken, a failure state recorded just before failing.
    std::set<int64_t> fail[Hybrid_Slots];
    bool fail_after_first[Hybrid_Slots] = {};
    bool invalid_data[Hybrid_Slots] = {};
    int vulkan_issue[Hybrid_Slots] = {};
    int delay_ms[Hybrid_Slots] = {};
    bool record_before_failing[Hybrid_Slots] = {};
    // Devices: without a context, GPU flag and multiprocessor count.
    std::set<uint64_t> no_context;
    bool gpu[16] = {};
    uint64_t sm[16] = {};

    // What happened.
    std::vector<std::pair<uint64_t, int64_t>> decodes; // slot, frame number (-1 warm-up)
    std::map<int64_t, uint64_t> transferred;          // frame number -> slot
    uint64_t created[Hybrid_Slots] = {};
    uint64_t destroyed[Hybrid_Slots] = {};
    std::vector<uint64_t> kept_contexts; // devices whose context went to the pool
    // The system's names of the threads that decoded and transferred.
    std::string decoder_thread_name[Hybrid_Slots];
    std::string transfer_thread_name[Hybrid_Slots];
    int live_contexts = 0;

    uint64_t Decodes(uint64_t slot)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return uint64_t(std::count_if(decodes.begin(), decodes.end(), [slot](auto& d) { return d.first == slot; }));
    }
};
script* Script = nullptr;

uint8_t DeviceBytes[16];

void Context_Free(void*, uint8_t*)
{
    std::lock_guard<std::mutex> lock(Script->mutex);
    Script->live_contexts--;
}

AVBufferRef* Context_Make(uint64_t device)
{
    {
        std::lock_guard<std::mutex> lock(Script->mutex);
        if (Script->no_context.count(device))
            return nullptr;
        Script->live_contexts++;
    }
    return FFmpeg_Functions().av_buffer_create(&DeviceBytes[device], 1, Context_Free, nullptr, 0);
}

std::string ThreadName()
{
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

class scripted_decoder : public hybrid_decoder
{
public:
    scripted_decoder(uint64_t slot_, bool vulkan_, AVBufferRef* context_) : slot(slot_), vulkan(vulkan_)
    {
        if (context_)
            context.reset(FFmpeg_Functions().av_buffer_ref(context_));
        std::lock_guard<std::mutex> lock(Script->mutex);
        Script->created[slot]++;
    }
    ~scripted_decoder() override
    {
        context.reset();
        std::lock_guard<std::mutex> lock(Script->mutex);
        Script->destroyed[slot]++;
    }

    void SetWidth(uint32_t) override {}
    void SetHeight(uint32_t) override {}
    void OutOfBand(const uint8_t*, size_t) override {}
    void SetFrameNumber(int64_t n) override { number = n; }
    bool Decode(AVBufferRef* packet, size_t) override
    {
        bool fail;
        int delay;
        {
            std::lock_guard<std::mutex> lock(Script->mutex);
            Script->decodes.push_back({slot, number});
            Script->decoder_thread_name[slot] = ThreadName();
            // As libavcodec: a Vulkan decoder without a device fails.
            fail = Script->fail[slot].count(number) || (Script->fail_after_first[slot] && decoded_before) || (vulkan && !context);
            delay = Script->delay_ms[slot];
            invalid = fail && Script->invalid_data[slot];
            issue = fail ? Script->vulkan_issue[slot] : 0;
            if (fail && Script->record_before_failing[slot])
                DecodeFailure_DeviceIndex_Set(7);
        }
        decoded_before = true;
        EXPECT_NE(packet, nullptr);
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard<std::mutex> lock(queue_mutex);
        queue.push_back({number, !fail});
        return fail;
    }
    int VulkanIssue() const override { return issue; }
    bool IsInvalidData() const override { return invalid; }
    void DropLast() override
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        ASSERT_FALSE(queue.empty());
        queue.pop_back();
    }
    bool Transfer(raw_frame* output) override
    {
        picture p;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            if (queue.empty())
                return true;
            p = queue.front();
            queue.pop_front();
        }
        std::lock_guard<std::mutex> lock(Script->mutex);
        Script->transfer_thread_name[slot] = ThreadName();
        EXPECT_EQ(int64_t(output->OrderNumber), p.number);
        Script->transferred[p.number] = slot;
        return !p.ok;
    }
    AVBufferRef* DeviceContext_Get() override { return context ? FFmpeg_Functions().av_buffer_ref(context.get()) : nullptr; }

private:
    struct picture
    {
        int64_t number = -1;
        bool ok = false;
    };
    uint64_t slot;
    bool vulkan;
    av_buffer_ptr context;
    int64_t number = -1;
    bool invalid = false;
    int issue = 0;
    bool decoded_before = false;
    // Decoded pictures: the decoder thread queues them while the transfer
    // thread takes them, as libavcodec's frame pool does, under a lock.
    std::mutex queue_mutex;
    std::deque<picture> queue;
};

std::unique_ptr<hybrid_decoder> Scripted_Create(uint64_t slot, ThreadPool*, bool vulkan, AVBufferRef* context)
{
    EXPECT_EQ(vulkan, slot >= 2);
    return std::make_unique<scripted_decoder>(slot, vulkan, context);
}

AVBufferRef* Scripted_Context(uint64_t device)
{
    return Context_Make(device);
}

void Scripted_Keep(uint64_t device, AVBufferRef* context)
{
    {
        std::lock_guard<std::mutex> lock(Script->mutex);
        Script->kept_contexts.push_back(device);
    }
    av_buffer_ptr dropped(context);
}

bool Scripted_Info(AVBufferRef* context, uint64_t* sm, std::string* name)
{
    const uint64_t device = uint64_t(context->data - DeviceBytes);
    std::lock_guard<std::mutex> lock(Script->mutex);
    if (sm)
        *sm = Script->sm[device];
    if (name)
        *name = "Scripted device " + std::to_string(device);
    return Script->gpu[device];
}

bool Scripted_SafeFree()
{
    return true;
}

const hybrid_services ScriptedServices = {Scripted_Create, Scripted_Context, Scripted_Keep, Scripted_Info, Scripted_SafeFree};

// A frame as the tests hand it over: its raw frame, and the error flag the
// scheduler reports.
struct test_frame : frame_token
{
    std::unique_ptr<raw_frame> frame;
    bool error = false;
};

// The frames' destination: every frame reported once, with its error flag.
class collector : public raw_frame_ready
{
public:
    void FrameReady(frame_token* token, bool error) override
    {
        test_frame* item = static_cast<test_frame*>(token);
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(item).second)
            duplicates++;
        item->error = error;
        cv.notify_all();
    }
    bool WaitAll(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return reported.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::set<test_frame*> reported;
    int duplicates = 0;
};

struct stream_cache
{
    test_support::ffv1_stream stream;
    bool made = false;
};

// Gray 8-bit FFV1 version 3 with slice CRCs: every frame a key frame (gop
// 1), or a key frame every four.
const test_support::ffv1_stream& Stream(uint32_t gop)
{
    static std::map<uint32_t, stream_cache> cache;
    stream_cache& c = cache[gop];
    if (!c.made)
    {
        static test_support::temp_dir dir;
        std::string message;
        EXPECT_TRUE(test_support::Ffv1_Make(dir, "g" + std::to_string(gop), test_support::Ffv1_Source(32, 24), 10, "gray",
                                            "-level 3 -slices 4 -slicecrc 1 -g " + std::to_string(gop), false, "gray", c.stream, message))
            << message;
        c.made = true;
    }
    return c.stream;
}

class HybridScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(FFmpeg_Load(&error)) << "the FFmpeg libraries are needed (tools/deps.txt): " << error;
        DecodeFailure_Reset();
        Script = &s;
    }
    void TearDown() override
    {
        hybrid.reset();
        EXPECT_EQ(s.live_contexts, 0);
        DecodeFailure_Reset();
        Script = nullptr;
    }

    void Make(bool internal, bool cpu, std::vector<ffv1_frame_hybrid_vulkan> vulkan = {}, uint32_t gop = 1, bool with_pool = true)
    {
        stream = &Stream(gop);
        hybrid = std::make_unique<ffv1_frame_hybrid>(with_pool ? &pool : nullptr, internal, cpu, vulkan, ScriptedServices);
        hybrid->sink = &sink;
        hybrid->SetWidth(stream->width);
        hybrid->SetHeight(stream->height);
        hybrid->OutOfBand(stream->record.data(), stream->record.size());
    }

    // Submits frames [first, last) of the stream, with the packets given or
    // the stream's own.
    void Submit(size_t first, size_t last, std::function<std::vector<uint8_t>(size_t)> packet = nullptr)
    {
        for (size_t i = first; i < last; i++)
        {
            auto item = std::make_unique<test_frame>();
            item->frame = std::make_unique<raw_frame>();
            item->frame->Kind = RawFrame_DPX;
            item->frame->Flavor = dpx::Raw_Y_8;
            item->frame->OrderNumber = i;
            std::vector<uint8_t> bytes = packet ? packet(i) : stream->packets[i];
            hybrid->frames_remaining = int64_t(stream->packets.size() - i - 1);
            hybrid->Process(bytes.data(), bytes.size(), nullptr, item->frame.get(), item.get());
            items.push_back(std::move(item));
        }
    }
    void Finish()
    {
        ASSERT_TRUE(sink.WaitAll(items.size())) << "not every frame was reported";
        hybrid->Flush();
        EXPECT_EQ(sink.duplicates, 0);
    }
    bool Error(size_t i) { return items[i]->error; }
    // The slot that delivered frame i: a scripted one, or 0.
    uint64_t DeliveredBy(size_t i)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.transferred.find(int64_t(i));
        return it == s.transferred.end() ? 0 : it->second;
    }
    // Until the scheduler's state satisfies pred (slots work on after the
    // frames that do not wait for them are reported).
    template <typename F>
    bool WaitState(F pred)
    {
        for (int i = 0; i < 1000; i++)
        {
            {
                std::lock_guard<std::mutex> lock(hybrid->State().mutex);
                if (pred(hybrid->State()))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    template <typename F>
    auto State(F f)
    {
        std::lock_guard<std::mutex> lock(hybrid->State().mutex);
        return f(hybrid->State());
    }

    script s;
    ThreadPool pool{2};
    collector sink;
    const test_support::ffv1_stream* stream = nullptr;
    std::unique_ptr<ffv1_frame_hybrid> hybrid;
    std::vector<std::unique_ptr<test_frame>> items;

public:
    HybridScript() { pool.init(); }
};

} // namespace

TEST_F(HybridScript, SlotsAndMainSlot)
{
    // Ten requests: slots 2 to 9, the last two ignored; a second request on
    // a device waits for its first.
    std::vector<ffv1_frame_hybrid_vulkan> ten;
    for (uint64_t d = 0; d < 10; d++)
        ten.push_back({d, false, false});
    ten[1] = {0, true, false};
    Make(false, false, ten);
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_EQ(p.main_slot, 2u);
        EXPECT_FALSE(p.slots[0].present);
        EXPECT_FALSE(p.slots[1].present);
        for (uint64_t k = 2; k < Hybrid_Slots; k++)
            EXPECT_TRUE(p.slots[k].present);
        EXPECT_TRUE(p.slots[3].waits_for_leader);
        EXPECT_EQ(p.slots[3].device_group, 2u);
        EXPECT_TRUE(p.slots[3].busy);
        EXPECT_FALSE(p.slots[2].needs_warm_up);
        EXPECT_TRUE(p.slots[4].needs_warm_up);
        EXPECT_EQ(p.slots[9].device, 7u);
        return 0;
    });
    hybrid.reset();

    Make(true, true);
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_EQ(p.main_slot, 0u);
        EXPECT_TRUE(p.slots[1].needs_warm_up);
        EXPECT_TRUE(p.slots[2].busy);
        EXPECT_EQ(p.pool_threads, std::max(1u, std::thread::hardware_concurrency()));
        return 0;
    });
}

TEST_F(HybridScript, ThreadNamesCutForTheSystem)
{
    // Eight Vulkan slots: the key frame goes to the highest, slot 9, whose
    // names are longer than the 15 characters the system keeps.
    std::vector<ffv1_frame_hybrid_vulkan> eight;
    for (uint64_t d = 0; d < 8; d++)
        eight.push_back({d, false, false});
    Make(false, false, eight);
    Submit(0, 1);
    Finish();
    EXPECT_FALSE(Error(0));
    EXPECT_EQ(DeliveredBy(0), 9u);
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.decoder_thread_name[9], platform::SystemThreadName("Vulkan 8 decoder"));
    EXPECT_EQ(s.transfer_thread_name[9], platform::SystemThreadName("Vulkan 8 transfer"));
    EXPECT_EQ(platform::SystemThreadName("Vulkan 8 transfer"), "Vulkan 8 transf");
}

TEST_F(HybridScript, AllSlotsDeliverEveryFrame)
{
    Make(true, true, {{0, false, false}}, 4);
    Submit(0, stream->packets.size());
    Finish();
    for (size_t i = 0; i < items.size(); i++)
        EXPECT_FALSE(Error(i)) << i;
    // The own decoder's frames hold the picture.
    for (size_t i = 0; i < items.size(); i++)
    {
        if (DeliveredBy(i) != 0)
            continue;
        const uint8_t* plane = items[i]->frame->Plane(0)->Buffer().Data();
        EXPECT_TRUE(std::equal(plane, plane + stream->width * stream->height,
                               stream->reference.begin() + std::ptrdiff_t(i * stream->width * stream->height)));
    }
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
}

TEST_F(HybridScript, RecordedFailureRefusesEveryFrame)
{
    Make(true, true);
    DecodeFailure_DeviceIndex_Set(2);
    Submit(0, 3);
    Finish();
    for (size_t i = 0; i < 3; i++)
        EXPECT_TRUE(Error(i));
    EXPECT_TRUE(s.decodes.empty());
}

TEST_F(HybridScript, FirstFrameFailureGoesToTheMainSlot)
{
    // Intra-only: no warm-up, the first key frame goes to the highest idle
    // slot, the processor slot, whose first decode fails.
    s.fail[1] = {0};
    Make(true, true);
    Submit(0, 1);
    ASSERT_TRUE(sink.WaitAll(1));
    Submit(1, 4);
    Finish();
    for (size_t i = 0; i < 4; i++)
    {
        EXPECT_FALSE(Error(i)) << i;
        EXPECT_EQ(DeliveredBy(i), 0u) << i;
    }
    EXPECT_EQ(s.Decodes(1), 1u);
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_TRUE(p.slots[1].failed);
        EXPECT_FALSE(p.slots[1].vulkan_failed);
        return 0;
    });
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
    EXPECT_TRUE(DecodeFailure_List_Get().empty());
}

TEST_F(HybridScript, FirstFrameFailureOnVulkan)
{
    s.fail[2] = {0};
    Make(true, false, {{1, false, false}});
    Submit(0, 3);
    Finish();
    for (size_t i = 0; i < 3; i++)
        EXPECT_FALSE(Error(i));
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_TRUE(p.slots[2].failed);
        EXPECT_TRUE(p.slots[2].vulkan_failed);
        return 0;
    });
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
}

TEST_F(HybridScript, ProbeFailureBlamedWhenTheMainSlotDecodes)
{
    // Processor main slot 1, Vulkan slot 2: key frames above the main slot
    // are probes. Slot 2 decodes its first frame and fails every later one.
    s.fail_after_first[2] = true;
    s.gpu[3] = true;
    Make(false, true, {{3, false, false}});
    for (size_t i = 0; i < 6; i++)
    {
        Submit(i, i + 1);
        ASSERT_TRUE(sink.WaitAll(i + 1));
    }
    Finish();
    for (size_t i = 0; i < 6; i++)
        EXPECT_FALSE(Error(i)) << i;
    EXPECT_EQ(s.Decodes(2), 2u);
    EXPECT_EQ(DeliveredBy(1), 1u);
    auto list = DecodeFailure_List_Get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].is_vulkan);
    EXPECT_EQ(list[0].device_index, 3u);
    EXPECT_EQ(list[0].device_name, "Scripted device 3");
    EXPECT_TRUE(list[0].is_gpu);
    EXPECT_EQ(list[0].decoders_on_device, 1u);
    EXPECT_EQ(list[0].frame_number, 1u);
    EXPECT_FALSE(list[0].internal_fallback);
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_TRUE(p.slots[2].failed);
        EXPECT_TRUE(p.slots[2].vulkan_failed);
        EXPECT_FALSE(p.slots[2].blame_pending);
        return 0;
    });
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
}

TEST_F(HybridScript, ProbeFailureExcusedWhenTheMainSlotFailsToo)
{
    s.fail_after_first[2] = true;
    s.fail[1] = {1};
    Make(false, true, {{0, false, false}});
    Submit(0, 1);
    ASSERT_TRUE(sink.WaitAll(1));
    Submit(1, 2);
    ASSERT_TRUE(sink.WaitAll(2));
    EXPECT_FALSE(Error(0));
    EXPECT_TRUE(Error(1));
    EXPECT_TRUE(DecodeFailure_List_Get().empty());
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_FALSE(p.slots[2].failed);
        EXPECT_FALSE(p.slots[2].busy);
        return 0;
    });
    // The main slot's own failure is the first failure.
    ffmpeg_decode_failure first;
    ASSERT_TRUE(DecodeFailure_First_Get(first));
    EXPECT_FALSE(first.is_vulkan);
    EXPECT_EQ(first.frame_number, 1u);
    Finish();
}

TEST_F(HybridScript, ProbeOnTheOwnDecoderFallsBackInternally)
{
    s.fail_after_first[1] = true;
    Make(true, true);
    for (size_t i = 0; i < 4; i++)
    {
        Submit(i, i + 1);
        ASSERT_TRUE(sink.WaitAll(i + 1));
    }
    Finish();
    for (size_t i = 0; i < 4; i++)
        EXPECT_FALSE(Error(i));
    auto list = DecodeFailure_List_Get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].is_vulkan);
    EXPECT_TRUE(list[0].internal_fallback);
}

TEST_F(HybridScript, InvalidDataRefusesTheSlotUntilItsNextKeyFrame)
{
    // Key frames at 0, 4 and 8; frame 1 is invalid data on the only slot.
    s.fail[1] = {1};
    s.invalid_data[1] = true;
    Make(false, true, {}, 4);
    Submit(0, 6);
    Finish();
    EXPECT_FALSE(Error(0));
    EXPECT_TRUE(Error(1));
    EXPECT_TRUE(Error(2));
    EXPECT_TRUE(Error(3));
    EXPECT_FALSE(Error(4));
    EXPECT_FALSE(Error(5));
    // Frames 2 and 3 were refused without decoding.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& d : s.decodes)
        EXPECT_TRUE(d.second != 2 && d.second != 3);
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
}

TEST_F(HybridScript, SliceCrcErrorIsBadData)
{
    // libavcodec (scripted) takes the frame; the own CRC check does not.
    Make(false, true, {}, 4);
    Submit(0, 4, [this](size_t i) {
        std::vector<uint8_t> bytes = stream->packets[i];
        if (i == 2)
            bytes[bytes.size() / 3] ^= 0x40;
        return bytes;
    });
    Finish();
    EXPECT_FALSE(Error(0));
    EXPECT_FALSE(Error(1));
    EXPECT_TRUE(Error(2));
    EXPECT_TRUE(Error(3)); // refused: the slot's state is suspect
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
}

TEST_F(HybridScript, IntraOnlyStreamsRefuseNothingAfterBadData)
{
    s.fail[1] = {1};
    s.invalid_data[1] = true;
    Make(false, true, {}, 1);
    Submit(0, 4);
    Finish();
    EXPECT_TRUE(Error(1));
    EXPECT_FALSE(Error(2));
    EXPECT_FALSE(Error(3));
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_EQ(p.refused_slot, Hybrid_NoSlot);
        return 0;
    });
}

TEST_F(HybridScript, OtherDecodeErrorIsTheFirstFailure)
{
    s.fail[2] = {2};
    s.gpu[1] = true;
    Make(false, false, {{1, false, false}, {1, true, false}}, 4);
    Submit(0, 5);
    Finish();
    EXPECT_FALSE(Error(1));
    EXPECT_TRUE(Error(2));
    EXPECT_TRUE(Error(3)); // refused: a failure is recorded
    EXPECT_TRUE(Error(4));
    ffmpeg_decode_failure first;
    ASSERT_TRUE(DecodeFailure_First_Get(first));
    EXPECT_TRUE(first.is_vulkan);
    EXPECT_EQ(first.device_index, 1u);
    EXPECT_EQ(first.device_name, "Scripted device 1");
    EXPECT_EQ(first.frame_number, 2u);
    EXPECT_EQ(first.decoders_on_device, 1u); // the second decoder was not allowed (no 64 multiprocessors)
    EXPECT_FALSE(first.internal_fallback);
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), 1);
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_TRUE(p.slots[2].failed);
        EXPECT_TRUE(p.slots[2].vulkan_failed);
        EXPECT_TRUE(p.slots[3].failed); // the second slot was refused once slot 2 decoded
        return 0;
    });
}

TEST_F(HybridScript, DecodeErrorWhileAFailureIsRecorded)
{
    s.fail[1] = {1};
    s.record_before_failing[1] = true;
    Make(false, true, {}, 1);
    Submit(0, 3);
    Finish();
    EXPECT_FALSE(Error(0));
    EXPECT_TRUE(Error(1));
    EXPECT_TRUE(Error(2));
    ffmpeg_decode_failure first;
    EXPECT_FALSE(DecodeFailure_First_Get(first));
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_TRUE(p.slots[1].failed);
        return 0;
    });
}

TEST_F(HybridScript, WarmUpFailureFailsTheSlot)
{
    // Key frames every four frames: slot 1 gets a warm-up copy of frame 0,
    // which fails; every frame then goes to the own decoder.
    s.fail[1] = {-1};
    Make(true, true, {}, 4);
    Submit(0, 8);
    Finish();
    for (size_t i = 0; i < 8; i++)
    {
        EXPECT_FALSE(Error(i));
        EXPECT_EQ(DeliveredBy(i), 0u);
    }
    EXPECT_TRUE(WaitState([](ffv1_frame_hybrid_private& p) { return p.slots[1].failed; }));
    EXPECT_EQ(s.Decodes(1), 1u);
}

TEST_F(HybridScript, WarmUpThenKeyFramesOfItsOwn)
{
    Make(true, true, {}, 4);
    Submit(0, 10);
    Finish();
    for (size_t i = 0; i < 10; i++)
        EXPECT_FALSE(Error(i)) << i;
    EXPECT_TRUE(WaitState([](ffv1_frame_hybrid_private& p) { return !p.slots[1].needs_warm_up && !p.slots[1].job && !p.slots[1].decoding; }));
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ASSERT_FALSE(s.decodes.empty());
        EXPECT_EQ(s.decodes[0], std::make_pair(uint64_t(1), int64_t(-1)));
    }
    // Every non-key frame was decoded where its key frame was.
    for (size_t i = 0; i < 10; i++)
    {
        if (i % 4 == 0)
            continue;
        EXPECT_EQ(DeliveredBy(i) != 0, DeliveredBy(i - i % 4) != 0) << i;
    }
}

TEST_F(HybridScript, SlowSlotTest)
{
    Make(true, false, {{0, false, false}, {1, false, false}});
    State([this](ffv1_frame_hybrid_private& p) {
        hybrid->frames_remaining = 10;
        p.slots[2].average = 0.5;
        p.slots[0].average = 0.02;
        EXPECT_FALSE(p.Slot_IsFastEnough(2)); // 0.5 >= 12 x 0.02
        EXPECT_TRUE(p.Slot_IsFastEnough(0));
        p.slots[0].average = 0.05;
        EXPECT_TRUE(p.Slot_IsFastEnough(2)); // 0.5 < 12 x 0.05
        // A failed slot is no reference.
        p.slots[0].average = 0.02;
        p.slots[0].failed = true;
        EXPECT_TRUE(p.Slot_IsFastEnough(2));
        p.slots[0].failed = false;
        // Unknown count, or a slot never measured: always fast enough.
        hybrid->frames_remaining = -1;
        EXPECT_TRUE(p.Slot_IsFastEnough(2));
        hybrid->frames_remaining = 10;
        EXPECT_TRUE(p.Slot_IsFastEnough(3));
        p.slots[2].average = 0;
        return 0;
    });
}

TEST_F(HybridScript, MeasuredSlowSlotIsPassedOver)
{
    // Slot 1 takes 400 ms a frame, the own decoder a few. Frames go in
    // pairs, so that both slots decode and are measured (a slot's first
    // frame is not); from then on the key frames skip slot 1, which could not
    // finish one frame before the own decoder finishes the track.
    s.delay_ms[1] = 400;
    Make(true, true, {}, 1);
    for (size_t i = 0; i < 4; i += 2)
    {
        Submit(i, i + 2);
        ASSERT_TRUE(sink.WaitAll(i + 2));
    }
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_GT(p.slots[1].average, 0.3);
        EXPECT_GT(p.slots[0].average, 0.0);
        return 0;
    });
    Submit(4, stream->packets.size());
    Finish();
    for (size_t i = 0; i < items.size(); i++)
        EXPECT_FALSE(Error(i)) << i;
    EXPECT_EQ(s.Decodes(1), 2u);
    EXPECT_EQ(DeliveredBy(0), 1u);
    EXPECT_EQ(DeliveredBy(2), 1u);
    for (size_t i = 4; i < items.size(); i++)
        EXPECT_EQ(DeliveredBy(i), 0u) << i;
}

TEST_F(HybridScript, SecondDecoderOnAFastDevice)
{
    for (uint64_t sm : {uint64_t(64), uint64_t(32)})
    {
        s.gpu[0] = true;
        s.sm[0] = sm;
        Make(false, false, {{0, false, false}, {0, true, false}}, 1);
        Submit(0, 1);
        ASSERT_TRUE(sink.WaitAll(items.size()));
        State([sm](ffv1_frame_hybrid_private& p) {
            EXPECT_FALSE(p.slots[3].waits_for_leader);
            EXPECT_EQ(p.slots[3].second_allowed, sm >= 64);
            EXPECT_EQ(p.slots[3].failed, sm < 64);
            EXPECT_EQ(p.slots[3].needs_warm_up, sm >= 64);
            return 0;
        });
        hybrid.reset();
    }
    // Named twice: allowed whatever the device.
    Make(false, false, {{1, false, true}, {1, false, true}}, 1);
    Submit(0, 1);
    ASSERT_TRUE(sink.WaitAll(items.size()));
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_TRUE(p.slots[3].second_allowed);
        EXPECT_FALSE(p.slots[3].failed);
        return 0;
    });
    Finish();
}

TEST_F(HybridScript, NamedDeviceWithoutContextRefusesEverything)
{
    s.no_context = {5};
    Make(false, false, {{5, false, true}}, 1);
    Submit(0, 3);
    Finish();
    for (size_t i = 0; i < 3; i++)
        EXPECT_TRUE(Error(i));
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), 5);
}

TEST_F(HybridScript, VulkanIssueOfANamedDevice)
{
    s.fail[2] = {0};
    s.vulkan_issue[2] = 2;
    s.gpu[4] = true;
    Make(false, false, {{4, false, true}}, 1);
    Submit(0, 2);
    Finish();
    EXPECT_TRUE(Error(0));
    EXPECT_TRUE(Error(1));
    std::string name;
    bool gpu = false, unsupported = false;
    ASSERT_TRUE(DecodeFailure_VulkanIssue_Get(name, gpu, unsupported));
    EXPECT_EQ(name, "Scripted device 4");
    EXPECT_TRUE(gpu);
    EXPECT_TRUE(unsupported);
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), 4);
}

TEST_F(HybridScript, EndOfStreamReleasesDecodersAndContexts)
{
    Make(false, true, {{2, false, false}}, 1);
    Submit(0, 4);
    Finish();
    // Released once the stream ended and nothing can come back.
    for (int wait = 0; wait < 200; wait++)
    {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.destroyed[1] == s.created[1] && s.destroyed[2] == s.created[2])
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.destroyed[1], s.created[1]);
    EXPECT_EQ(s.destroyed[2], s.created[2]);
    // A device that decoded well keeps no context in the pool.
    EXPECT_TRUE(s.kept_contexts.empty());
}

TEST_F(HybridScript, WithoutThreadPool)
{
    Make(true, true, {}, 4, false);
    State([](ffv1_frame_hybrid_private& p) {
        EXPECT_EQ(p.pool_threads, 0u);
        EXPECT_FALSE(p.slots[0].pool);
        return 0;
    });
    Submit(0, 6);
    Finish();
    for (size_t i = 0; i < 6; i++)
        EXPECT_FALSE(Error(i));
}

namespace
{

std::string PlaneBytes(const raw_frame& frame)
{
    std::string bytes;
    for (size_t n = 0; n < frame.PlaneCount(); n++)
        bytes.append(reinterpret_cast<const char*>(frame.Plane(n)->Buffer().Data()), frame.Plane(n)->Buffer().Size());
    return bytes;
}

// The real services, except that a Vulkan decoder that failed is freed:
// libavcodec 59 has no Vulkan FFV1 decoder whose release could crash, and the
// leak checker of the sanitizer builds must not see one dropped on purpose.
std::unique_ptr<hybrid_decoder> Real_Create(uint64_t slot, ThreadPool* pool, bool vulkan, AVBufferRef* context)
{
    return HybridServices_FFmpeg().Decoder_Create(slot, pool, vulkan, context);
}
bool Real_SafeFree()
{
    return true;
}

// 10-bit RGB into the DPX layout by the own decoder alone, the reference of
// the hybrid runs.
struct real_stream
{
    test_support::temp_dir dir;
    test_support::ffv1_stream stream;
    std::vector<std::string> own;

    explicit real_stream(uint32_t gop)
    {
        std::string message;
        EXPECT_TRUE(test_support::Ffv1_Make(dir, "r", test_support::Ffv1_Source(40, 22), 9, "gbrp10le",
                                            "-level 3 -slices 4 -slicecrc 1 -g " + std::to_string(gop), false, "gray", stream, message))
            << message;
        ffv1_frame decoder;
        decoder.SetWidth(stream.width);
        decoder.SetHeight(stream.height);
        decoder.OutOfBand(stream.record.data(), stream.record.size());
        for (const auto& packet : stream.packets)
        {
            raw_frame frame;
            frame.Kind = RawFrame_DPX;
            frame.Flavor = dpx::Raw_RGB_10_FilledA_BE;
            decoder.frame = &frame;
            bool failed = false;
            decoder.Process(packet.data(), packet.size(), [&failed](bool f) { failed = f; });
            decoder.WaitIdle();
            EXPECT_FALSE(failed);
            own.push_back(PlaneBytes(frame));
        }
    }
};

struct real_run
{
    collector sink;
    std::vector<std::unique_ptr<test_frame>> items;

    // first_alone: the first frame is reported before the others are given.
    void Run(ffv1_frame_hybrid& hybrid, const real_stream& s, bool first_alone = false)
    {
        hybrid.sink = &sink;
        hybrid.SetWidth(s.stream.width);
        hybrid.SetHeight(s.stream.height);
        hybrid.OutOfBand(s.stream.record.data(), s.stream.record.size());
        for (size_t i = 0; i < s.stream.packets.size(); i++)
        {
            auto item = std::make_unique<test_frame>();
            item->frame = std::make_unique<raw_frame>();
            item->frame->Kind = RawFrame_DPX;
            item->frame->Flavor = dpx::Raw_RGB_10_FilledA_BE;
            item->frame->OrderNumber = i;
            hybrid.frames_remaining = int64_t(s.stream.packets.size() - i - 1);
            const auto& p = s.stream.packets[i];
            hybrid.Process(p.data(), p.size(), nullptr, item->frame.get(), item.get());
            items.push_back(std::move(item));
            if (first_alone && i == 0)
            {
                ASSERT_TRUE(sink.WaitAll(1));
            }
        }
        ASSERT_TRUE(sink.WaitAll(items.size()));
        hybrid.Flush();
    }
};

} // namespace

TEST(HybridReal, OwnDecoderBesideLibavcodecOnTheProcessor)
{
    ASSERT_TRUE(FFmpeg_Load()) << "the FFmpeg libraries are needed (tools/deps.txt)";
    DecodeFailure_Reset();
    const uint64_t ffmpeg_before = DecoderStats().frames[decoder_ffmpeg_cpu].load();
    ThreadPool pool(2);
    pool.init();
    // Key frames every three frames: warm-up copies, non-key frames on the
    // slot of their key frame; then intra-only.
    for (uint32_t gop : {3u, 1u})
    {
        SCOPED_TRACE("gop " + std::to_string(gop));
        real_stream s(gop);
        real_run run;
        {
            ffv1_frame_hybrid hybrid(&pool, true, true, {});
            run.Run(hybrid, s);
        }
        for (size_t i = 0; i < run.items.size(); i++)
        {
            EXPECT_FALSE(run.items[i]->error) << i;
            EXPECT_TRUE(PlaneBytes(*run.items[i]->frame) == s.own[i]) << "frame " << i;
        }
    }
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
    // libavcodec decoded at least its warm-up and then frames of its own.
    EXPECT_GT(DecoderStats().frames[decoder_ffmpeg_cpu].load(), ffmpeg_before);
}

TEST(HybridReal, SoftwareVulkanDeviceBesideTheProcessorSlots)
{
    ASSERT_TRUE(FFmpeg_Load()) << "the FFmpeg libraries are needed (tools/deps.txt)";
    ASSERT_TRUE(test_support::PinSoftwareVulkanDevice())
        << test_support::SoftwareVulkanIcd() << " is missing: mesa-vulkan-drivers of tools/deps.txt is not installed";
    hybrid_services services = HybridServices_FFmpeg();
    services.Decoder_Create = Real_Create;
    services.SafeVulkanFree = Real_SafeFree;
    ThreadPool pool(2);
    pool.init();
    real_stream s(1);

    // A device the choice found: libavcodec 59 offers no Vulkan format for
    // FFV1, so the slot's first frame fails and the own decoder takes it.
    {
        DecodeFailure_Reset();
        real_run run;
        {
            ffv1_frame_hybrid hybrid(&pool, true, true, {{0, false, false}}, services);
            run.Run(hybrid, s);
            std::lock_guard<std::mutex> lock(hybrid.State().mutex);
            EXPECT_TRUE(hybrid.State().slots[2].failed);
            EXPECT_TRUE(hybrid.State().slots[2].vulkan_failed);
        }
        for (size_t i = 0; i < run.items.size(); i++)
        {
            EXPECT_FALSE(run.items[i]->error) << i;
            EXPECT_TRUE(PlaneBytes(*run.items[i]->frame) == s.own[i]) << "frame " << i;
        }
        EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
    }

    // The device named by the user: its issue is recorded, every frame is
    // refused, and the run can tell why.
    {
        DecodeFailure_Reset();
        real_run run;
        {
            ffv1_frame_hybrid hybrid(&pool, true, false, {{0, false, true}}, services);
            run.Run(hybrid, s, true);
        }
        for (const auto& item : run.items)
            EXPECT_TRUE(item->error);
        std::string name;
        bool gpu = true, unsupported = false;
        ASSERT_TRUE(DecodeFailure_VulkanIssue_Get(name, gpu, unsupported));
        EXPECT_TRUE(unsupported);
        EXPECT_FALSE(gpu);
        EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), 0);
        DecodeFailure_Reset();
    }
}
