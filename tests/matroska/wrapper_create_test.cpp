// The CodecID table, the wrapper factory's choices, and the wrappers' common
// operations: PCM blocks as they are, the own FFV1 decoder through the
// split wrapper with and without a block holder, the base wrapper's refusals.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "decode/ffmpeg/ffv1_frame_hybrid_private.h"
#include "decode/ffmpeg/raw_frame_ready.h"
#include "formats/dpx.h"
#include "matroska/block_data.h"
#include "matroska/ffv1_wrapper.h"
#include "matroska/flac_wrapper.h"
#include "matroska/output_item.h"
#include "matroska/pcm_wrapper.h"
#include "matroska/wrapper_create.h"
#include "support/ffv1_streams.h"
#include "support/software_vulkan.h"

namespace
{

// Sink that gathers finished items. A report may come from a pool thread while the test thread
// waits, so the mutex guards the set as well as the error flag written into the item.
struct collector : raw_frame_ready
{
    void FrameReady(frame_token* token, bool error) override
    {
        // The cast holds because every Decode call in these tests passes an output_item as its
        // token.
        output_item* item = static_cast<output_item*>(token);
        std::lock_guard<std::mutex> lock(mutex);
        // Stored before the item enters the set and under the same lock, so a test that has
        // returned from WaitFor reads the final value.
        item->error = error;
        reported.insert(item);
        cv.notify_all();
    }
    // The predicate is tested before the first sleep, so reports that came in before this call
    // count as well. If fewer than n items arrive within 30 seconds the result is false and the
    // test fails instead of hanging.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return reported.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    // Keyed by address: an item reported twice counts once, so WaitFor(n) needs n different items.
    std::set<output_item*> reported;
};

// Copies the bytes of each frame it is called with. A copy is needed because the frame's buffer is
// expected to be empty again once Process has returned.
struct pieces : raw_frame_process
{
    std::vector<std::vector<uint8_t>> got;
    void FrameCall(raw_frame* frame) override
    {
        got.emplace_back(frame->Buffer().Data(), frame->Buffer().Data() + frame->Buffer().Size());
    }
};

// Restores the previous process-wide Vulkan settings at the end of a test.
struct vulkan_settings
{
    // The member initializers take the copies when the object is constructed, so it must be
    // declared before a test changes the globals. The destructor puts them back even when a failed
    // ASSERT leaves the test early.
    std::vector<uint64_t> devices = Vulkan_ExplicitDevices;
    std::map<uint64_t, uint64_t> counts = Vulkan_DecoderCounts;
    ~vulkan_settings()
    {
        Vulkan_ExplicitDevices = devices;
        Vulkan_DecoderCounts = counts;
    }
};

} // namespace

// Ids match as a whole and with their case: a trailing space, lower case letters or an empty id
// all give TrackFormat_None.
TEST(CodecIds, TableAndMediaTypes)
{
    struct row
    {
        const char* id;
        track_format format;
        // 2 for the A_ ids that are known, 1 for V_FFV1. The VFW id has a format of its own but
        // shares media type 0 with the unknown ids.
        uint8_t media;
    } rows[] = {
        {"A_FLAC", TrackFormat_FLAC, 2},         {"A_PCM/FLOAT/IEEE", TrackFormat_PCM, 2}, {"A_PCM/INT/BIG", TrackFormat_PCM, 2},
        {"A_PCM/INT/LIT", TrackFormat_PCM, 2},   {"V_FFV1", TrackFormat_FFV1, 1},          {"V_MS/VFW/FOURCC", TrackFormat_VFW, 0},
        {"V_FFV1 ", TrackFormat_None, 0},        {"a_flac", TrackFormat_None, 0},          {"", TrackFormat_None, 0},
        {"V_MPEG4/ISO/AVC", TrackFormat_None, 0},
    };
    for (const row& r : rows)
    {
        EXPECT_EQ(CodecId_TrackFormat(r.id), r.format) << r.id;
        EXPECT_EQ(TrackFormat_MediaType(CodecId_TrackFormat(r.id)), r.media) << r.id;
    }
}

TEST(WrapperCreate, ByFormat)
{
    // The returned owner is a temporary that lives to the end of the full expression, so the
    // pointer under the cast is still valid when it is tested.
    EXPECT_TRUE(dynamic_cast<flac_wrapper*>(Wrapper_Create(TrackFormat_FLAC, nullptr, true, false, false, false, false).get()));
    EXPECT_TRUE(dynamic_cast<pcm_wrapper*>(Wrapper_Create(TrackFormat_PCM, nullptr, true, false, false, false, false).get()));
    EXPECT_FALSE(Wrapper_Create(TrackFormat_None, nullptr, true, false, false, false, false));
    EXPECT_FALSE(Wrapper_Create(TrackFormat_VFW, nullptr, true, false, false, false, false));
    // A number cast to the enum must give an empty result like None and VFW, not a wrapper of some
    // default kind.
    EXPECT_FALSE(Wrapper_Create(track_format(9), nullptr, true, false, false, false, false));

    // The default choice, and a choice that names no decoder: the own one.
    for (bool internal : {true, false})
    {
        // With all later flags false, both values of the third argument have to lead to the split
        // wrapper.
        auto w = Wrapper_Create(TrackFormat_FFV1, nullptr, internal, false, false, false, false);
        ASSERT_TRUE(dynamic_cast<ffv1_split_wrapper*>(w.get()));
        EXPECT_TRUE(w->IsAsync());
        // Padding is the value a caller hands to block_data when it builds a holder: none for the
        // split wrapper, 64 for the hybrid one below.
        EXPECT_EQ(w->Padding(), 0u);
        EXPECT_EQ(w->FramesInFlight_Max(), 5u);
    }

    // libavcodec on the processor: the hybrid scheduler.
    auto w = Wrapper_Create(TrackFormat_FFV1, nullptr, true, true, false, false, false);
    ASSERT_TRUE(dynamic_cast<ffv1_hybrid_wrapper*>(w.get())) << "the FFmpeg libraries are needed (tools/deps.txt)";
    EXPECT_TRUE(w->IsAsync());
    EXPECT_EQ(w->Padding(), 64u);
    EXPECT_EQ(w->FramesInFlight_Max(), 8u);
}

TEST(WrapperCreate, AutoChoiceWithOnlyASoftwareDevice)
{
    // Mesa's software device is the only Vulkan device: the automatic choice
    // leaves it alone (the own decoder decodes), unless the ffv1_vulkan
    // encoder allows processor implementations.
    ASSERT_TRUE(test_support::PinSoftwareVulkanDevice())
        << test_support::SoftwareVulkanIcd() << " is missing: mesa-vulkan-drivers of tools/deps.txt is not installed";
    // Declared ahead of the clear below, which would otherwise carry over into later tests of the
    // same process.
    vulkan_settings keep;
    Vulkan_DecoderCounts.clear();
    // This call and the next differ in the last flag alone: false gives the split wrapper, true
    // the hybrid one with Vulkan decoders.
    auto own = Wrapper_Create(TrackFormat_FFV1, nullptr, false, true, false, true, false);
    EXPECT_TRUE(dynamic_cast<ffv1_split_wrapper*>(own.get()));
    auto hybrid = Wrapper_Create(TrackFormat_FFV1, nullptr, false, true, false, true, true);
    // Points into the object owned by hybrid, which therefore has to stay alive until the last
    // slot has been checked.
    auto* h = dynamic_cast<ffv1_hybrid_wrapper*>(hybrid.get());
    ASSERT_TRUE(h) << "the FFmpeg libraries are needed (tools/deps.txt)";
    ffv1_frame_hybrid_private& p = h->decoder->State();
    // Held for the remaining checks. As it is declared after hybrid it is released first, so the
    // wrapper is never destroyed with its own mutex locked.
    std::lock_guard<std::mutex> lock(p.mutex);
    // Auto means the own decoder, never libavcodec on the processor; one
    // first and one second decoder on device 0.
    EXPECT_TRUE(p.slots[0].present);
    EXPECT_FALSE(p.slots[1].present);
    // Not explicit, because the device was found by the automatic choice and not named in the
    // settings.
    EXPECT_TRUE(p.slots[2].present && p.slots[2].device == 0 && !p.slots[2].second && !p.slots[2].is_explicit);
    // The second decoder exists because the counts were cleared: a device without an entry gets
    // two, as the VulkanRequests test checks with device 7.
    EXPECT_TRUE(p.slots[3].present && p.slots[3].device == 0 && p.slots[3].second && p.slots[3].waits_for_leader);
    EXPECT_EQ(p.main_slot, 0u);
}

TEST(WrapperCreate, VulkanRequests)
{
    vulkan_settings keep;
    Vulkan_DecoderCounts.clear();
    Vulkan_ExplicitDevices.clear();

    // Auto: all first decoders, then the second ones where two are allowed.
    Vulkan_DecoderCounts[1] = 1;
    // Device 0 has no entry and gets two, device 1 is limited to one, so 2 + 1 = 3 requests are
    // made. The second decoder of device 0 comes after the first one of device 1.
    auto list = Wrapper_VulkanRequests(false, true, {0, 1});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].device == 0 && !list[0].second && !list[0].is_explicit);
    EXPECT_TRUE(list[1].device == 1 && !list[1].second);
    EXPECT_TRUE(list[2].device == 0 && list[2].second);
    Vulkan_DecoderCounts[0] = 0;
    // A count of 0 takes device 0 out altogether, which leaves the single decoder of device 1.
    EXPECT_EQ(Wrapper_VulkanRequests(false, true, {0, 1}).size(), 1u);
    EXPECT_TRUE(Wrapper_VulkanRequests(false, true, {}).empty());
    // No entry was ever made for device 7, so this is the default count.
    EXPECT_EQ(Vulkan_DecoderCount_Get(7), 2u);

    // vulkan without an index: device 0, named.
    list = Wrapper_VulkanRequests(true, false, {});
    ASSERT_EQ(list.size(), 1u);
    // The count of 0 set for device 0 above is still in force, yet the request is made: naming
    // vulkan explicitly is not subject to the counts.
    EXPECT_TRUE(list[0].device == 0 && !list[0].second && list[0].is_explicit);
    Vulkan_ExplicitDevices = {1, 1};
    // Naming a device twice gives two requests, and both are first decoders. The limit of one for
    // device 1 does not merge them.
    list = Wrapper_VulkanRequests(true, false, {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[1].device == 1 && !list[1].second && list[1].is_explicit);
    // With both flags off nothing is requested, although a device is offered and the explicit list
    // still holds two entries.
    EXPECT_TRUE(Wrapper_VulkanRequests(false, false, {3}).empty());
}

TEST(Wrappers, BaseRefusesAndPcmPassesThrough)
{
    collector sink;
    pcm_wrapper base_like;
    // The calls go through the base class, the way code that holds just a base_wrapper makes them.
    base_wrapper& base = base_like;
    base.sink = &sink;
    output_item item;
    // PCM has no asynchronous decoding: every frame given to Decode fails.
    base.Decode(nullptr, 0, nullptr, nullptr, &item);
    // The refusal of Decode arrives through the sink and the item's error flag, since the call has
    // no result to check.
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_TRUE(item.error);
    EXPECT_TRUE(base.OutOfBand(nullptr, 0));

    // Without a frame to fill, PCM fails; with one, the block goes as it is.
    EXPECT_TRUE(base.Process(nullptr, 0, nullptr));
    raw_frame frame;
    pieces out;
    // FrameProcess is called from within Process, which is why the result can be checked straight
    // after the call without waiting.
    frame.FrameProcess = &out;
    base.output = &frame;
    const uint8_t block[] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(base.Process(block, sizeof(block), nullptr));
    ASSERT_EQ(out.got.size(), 1u);
    EXPECT_EQ(out.got[0], std::vector<uint8_t>(block, block + sizeof(block)));
    EXPECT_TRUE(frame.Buffer().Empty()); // no view of the block is left behind
}

TEST(Wrappers, SplitWrapperDecodesWithAndWithoutHolder)
{
    test_support::temp_dir dir;
    test_support::ffv1_stream stream;
    std::string message;
    ASSERT_TRUE(test_support::Ffv1_Make(dir, "s", test_support::Ffv1_Source(24, 16), 4, "gray", "-level 3 -slices 4 -g 2", false, "gray",
                                        stream, message))
        << message;

    // Declared outside the loop, so the threads outlive the wrappers that use them. The first turn
    // passes a null pool, the second this one.
    ThreadPool pool(2);
    pool.init();
    for (bool with_pool : {false, true})
    {
        collector sink;
        auto w = Wrapper_Create(TrackFormat_FFV1, with_pool ? &pool : nullptr, true, false, false, false, false);
        // The track's frame is set once as the output, while each Decode below gets a frame of its
        // own, so several pictures can be in flight without sharing a buffer.
        raw_frame track_frame;
        w->output = &track_frame;
        w->sink = &sink;
        // The configuration record and the picture size are given before the first block is
        // decoded.
        EXPECT_TRUE(w->OutOfBand(stream.record.data(), stream.record.size()));
        // The factory returns the general wrapper type. The cast is valid since the FFV1 wrapper
        // made here is a video_wrapper.
        static_cast<video_wrapper*>(w.get())->SetWidth(stream.width);
        static_cast<video_wrapper*>(w.get())->SetHeight(stream.height);

        // Owns the items and their frames. Decoding is asynchronous, so they have to stay in place
        // until the sink has reported them.
        std::vector<std::unique_ptr<output_item>> items;
        auto blocks = std::make_shared<block_pool>();
        for (size_t i = 0; i < stream.packets.size(); i++)
        {
            auto item = std::make_unique<output_item>();
            item->frame = std::make_unique<raw_frame>();
            item->frame->Kind = RawFrame_DPX;
            // One byte per sample, which is what lets the plane be compared with width x height
            // bytes of the reference.
            item->frame->Flavor = dpx::Raw_Y_8;
            item->frame->OrderNumber = i;
            // This copy ends with the loop turn, before the test waits for the results. On the
            // path without a holder, Decode must therefore be done with the bytes when it returns.
            std::vector<uint8_t> bytes = stream.packets[i];
            if (i % 2)
            {
                // The holder keeps the bytes; the caller's copy goes away.
                auto* holder = new block_data(nullptr, blocks, bytes.data(), bytes.size(), w->Padding(), false);
                w->Decode(bytes.data(), bytes.size(), holder, item->frame.get(), item.get());
                // Gives up the test's own reference. The holder is not deleted directly because
                // the wrapper may still be using it.
                holder->Release();
                // The size is unchanged, so the zeros overwrite the same storage. A decode that
                // still read the caller's buffer could then show up as a wrong picture.
                bytes.assign(bytes.size(), 0);
            }
            else
                w->Decode(bytes.data(), bytes.size(), nullptr, item->frame.get(), item.get());
            items.push_back(std::move(item));
        }
        // Nothing of the items may be read before this: until then the decoder may still be
        // writing errors and planes.
        ASSERT_TRUE(sink.WaitFor(items.size()));
        const size_t picture = size_t(stream.width) * stream.height;
        for (size_t i = 0; i < items.size(); i++)
        {
            EXPECT_FALSE(items[i]->error);
            const uint8_t* plane = items[i]->frame->Plane(0)->Buffer().Data();
            // The reference holds the pictures one after the other. At 24 x 16 a picture has 384
            // bytes, so picture 1 is compared with bytes 384 to 767.
            EXPECT_TRUE(std::equal(plane, plane + picture, stream.reference.begin() + std::ptrdiff_t(i * picture))) << i;
        }
        // Ends the wrapper while the sink, the track frame and the items still exist. Left to
        // scope exit, the track frame, declared later, would go before the wrapper that points to
        // it.
        w.reset();
    }
}
