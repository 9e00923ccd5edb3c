// The FLAC wrapper against streams of three independent encoders: every
// sample comes back in the restored file's layout, one piece per FLAC frame,
// and damaged blocks fail instead of passing as silence or hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/raw_frame.h"
#include "matroska/flac_wrapper.h"
#include "support/flac_streams.h"

namespace
{

using bytes = std::vector<uint8_t>;

struct collect : raw_frame_process
{
    std::vector<bytes> pieces;
    void FrameCall(raw_frame* frame) override
    {
        const buffer_or_view& b = frame->Buffer();
        pieces.emplace_back(b.Data(), b.Data() + b.Size());
    }
    bytes All() const
    {
        bytes all;
        for (const bytes& p : pieces)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

struct decoder
{
    raw_frame frame;
    collect sink;
    flac_wrapper wrapper;

    decoder()
    {
        frame.FrameProcess = &sink;
        wrapper.output = &frame;
    }
};

test_support::flac_stream Make(const test_support::temp_dir& dir, const std::string& tool, unsigned bits, unsigned channels)
{
    test_support::flac_stream stream;
    std::string message;
    EXPECT_TRUE(test_support::Flac_Make(dir, tool, bits, channels, 48000, 0.2, stream, message)) << message;
    return stream;
}

// Runs f on its own thread; false when it has not returned within the time
// (the process then ends: the stuck thread cannot be joined).
template <typename F>
bool Within(std::chrono::seconds limit, F f)
{
    struct state
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto s = std::make_shared<state>();
    std::thread([s, f]() mutable {
        f();
        std::lock_guard<std::mutex> lock(s->mutex);
        s->done = true;
        s->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(s->mutex);
    return s->cv.wait_for(lock, limit, [&] { return s->done; });
}

struct stream_case
{
    const char* tool;
    unsigned bits;
    unsigned channels;
};

class FlacStreams : public ::testing::TestWithParam<stream_case>
{
};

} // namespace

TEST_P(FlacStreams, EveryFrameOnePieceSamplesExact)
{
    const stream_case c = GetParam();
    test_support::temp_dir dir;
    auto stream = Make(dir, c.tool, c.bits, c.channels);
    ASSERT_GE(stream.frames.size(), 2u);

    decoder d;
    ASSERT_NE(d.wrapper.decoder, nullptr);
    EXPECT_FALSE(d.wrapper.OutOfBand(stream.codec_private.data(), stream.codec_private.size()));
    EXPECT_EQ(d.wrapper.channels, c.channels);
    EXPECT_EQ(d.wrapper.stream_bits, c.bits);
    EXPECT_TRUE(d.sink.pieces.empty());
    d.wrapper.SetSampleFormat(uint8_t(c.bits), 1, false);
    for (const bytes& f : stream.frames)
        EXPECT_FALSE(d.wrapper.Process(f.data(), f.size(), nullptr));
    EXPECT_EQ(d.sink.pieces.size(), stream.frames.size());
    EXPECT_TRUE(d.sink.All() == stream.pcm) << c.tool << " " << c.bits << " bits, " << c.channels << " channels";
}

INSTANTIATE_TEST_SUITE_P(Encoders, FlacStreams,
                         ::testing::Values(stream_case{"ffmpeg", 16, 1}, stream_case{"ffmpeg", 24, 6}, stream_case{"ffmpeg", 16, 8},
                                           stream_case{"flac", 16, 2}, stream_case{"flac", 24, 8}, stream_case{"sox", 24, 1},
                                           stream_case{"sox", 16, 6}, stream_case{"sox", 24, 3}));

TEST(FlacWrapper, SeveralFramesInOneBlock)
{
    test_support::temp_dir dir;
    auto stream = Make(dir, "flac", 16, 2);
    ASSERT_GE(stream.frames.size(), 3u);
    bytes block;
    for (const bytes& f : stream.frames)
        block.insert(block.end(), f.begin(), f.end());

    decoder d;
    d.wrapper.OutOfBand(stream.codec_private.data(), stream.codec_private.size());
    d.wrapper.SetSampleFormat(16, 1, false);
    EXPECT_FALSE(d.wrapper.Process(block.data(), block.size(), nullptr));
    EXPECT_EQ(d.sink.pieces.size(), stream.frames.size());
    EXPECT_TRUE(d.sink.All() == stream.pcm);
}

TEST(FlacWrapper, RestoredLayouts)
{
    test_support::temp_dir dir;
    auto s16 = Make(dir, "sox", 16, 2);
    auto s24 = Make(dir, "ffmpeg", 24, 2);

    auto run = [](const test_support::flac_stream& s, uint8_t bits, uint8_t sign, bool big) {
        decoder d;
        d.wrapper.OutOfBand(s.codec_private.data(), s.codec_private.size());
        d.wrapper.SetSampleFormat(bits, sign, big);
        for (const bytes& f : s.frames)
            EXPECT_FALSE(d.wrapper.Process(f.data(), f.size(), nullptr));
        return d.sink.All();
    };
    auto swapped = [](const bytes& pcm, size_t width) {
        bytes out(pcm);
        for (size_t i = 0; i + width <= out.size(); i += width)
            std::reverse(out.begin() + i, out.begin() + i + width);
        return out;
    };

    // AIFF: big-endian samples.
    EXPECT_TRUE(run(s16, 16, 1, true) == swapped(s16.pcm, 2));
    EXPECT_TRUE(run(s24, 24, 1, true) == swapped(s24.pcm, 3));

    // An 8-bit file carried as a 16-bit stream: the high byte, unsigned
    // (WAV) with 128 added, signed (AIFF) as it is.
    bytes high_unsigned, high_signed;
    for (size_t i = 0; i + 1 < s16.pcm.size(); i += 2)
    {
        int16_t v = int16_t(s16.pcm[i] | (s16.pcm[i + 1] << 8));
        high_unsigned.push_back(uint8_t((v >> 8) + 128));
        high_signed.push_back(uint8_t(v >> 8));
    }
    EXPECT_TRUE(run(s16, 8, 0, false) == high_unsigned);
    EXPECT_TRUE(run(s16, 8, 1, true) == high_signed);
}

TEST(FlacWrapper, SampleFormatCodes)
{
    flac_wrapper w;
    struct row
    {
        uint8_t bits, sign;
        bool big;
        uint8_t code;
    } rows[] = {{8, 0, false, 0}, {8, 1, true, 1}, {16, 1, false, 0}, {16, 1, true, 1}, {24, 1, true, 1}, {32, 2, false, 1}};
    for (const row& r : rows)
    {
        w.SetSampleFormat(r.bits, r.sign, r.big);
        EXPECT_EQ(w.bit_depth, r.bits);
        EXPECT_EQ(w.format_code, r.code) << int(r.bits) << " " << int(r.sign) << " " << r.big;
    }
}

TEST(FlacWrapper, TruncatedBlockFailsAndTheNextDecodes)
{
    test_support::temp_dir dir;
    auto stream = Make(dir, "ffmpeg", 16, 2);
    ASSERT_GE(stream.frames.size(), 3u);
    decoder d;
    d.wrapper.OutOfBand(stream.codec_private.data(), stream.codec_private.size());
    d.wrapper.SetSampleFormat(16, 1, false);
    ASSERT_FALSE(d.wrapper.Process(stream.frames[0].data(), stream.frames[0].size(), nullptr));
    const size_t first = d.sink.pieces.size();

    // The block ends inside the frame: libFLAC wants more bytes than there
    // are, which must end the block, not wait for bytes forever.
    bool failed = false;
    const bytes& second = stream.frames[1];
    if (!Within(std::chrono::seconds(20), [&] { failed = d.wrapper.Process(second.data(), second.size() / 2, nullptr); }))
    {
        ADD_FAILURE() << "a truncated FLAC block did not end";
        std::_Exit(1);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(d.sink.pieces.size(), first);

    // The following block is a whole frame again.
    EXPECT_FALSE(d.wrapper.Process(stream.frames[2].data(), stream.frames[2].size(), nullptr));
    ASSERT_EQ(d.sink.pieces.size(), first + 1);
    const size_t frame_bytes = d.sink.pieces[0].size();
    bytes expected(stream.pcm.begin() + std::ptrdiff_t(2 * frame_bytes),
                   stream.pcm.begin() + std::ptrdiff_t(std::min(stream.pcm.size(), 3 * frame_bytes)));
    EXPECT_TRUE(d.sink.pieces.back() == expected);

    // An empty block decodes nothing and does not fail.
    EXPECT_FALSE(d.wrapper.Process(nullptr, 0, nullptr));
}

TEST(FlacWrapper, DamagedFrameFails)
{
    test_support::temp_dir dir;
    auto stream = Make(dir, "flac", 24, 2);
    decoder d;
    d.wrapper.OutOfBand(stream.codec_private.data(), stream.codec_private.size());
    d.wrapper.SetSampleFormat(24, 1, false);
    // A flipped bit inside the frame: libFLAC reports the CRC mismatch and
    // writes silence in its place, which must not pass as the samples.
    bytes broken = stream.frames[0];
    broken[broken.size() / 2] ^= 0x10;
    EXPECT_TRUE(d.wrapper.Process(broken.data(), broken.size(), nullptr));
    // Bytes that hold no frame at all.
    bytes noise(300, 0x5A);
    EXPECT_TRUE(d.wrapper.Process(noise.data(), noise.size(), nullptr));
    // Decoding goes on with the next whole frame.
    EXPECT_FALSE(d.wrapper.Process(stream.frames[1].data(), stream.frames[1].size(), nullptr));
}

TEST(FlacWrapper, WithoutOutputFrameFails)
{
    test_support::temp_dir dir;
    auto stream = Make(dir, "sox", 16, 1);
    // No frame to write into: the frame fails rather than being dropped.
    flac_wrapper w;
    w.OutOfBand(stream.codec_private.data(), stream.codec_private.size());
    EXPECT_TRUE(w.Process(stream.frames[0].data(), stream.frames[0].size(), nullptr));
}
