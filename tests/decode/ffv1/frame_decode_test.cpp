// The frame decoder on real ffmpeg streams: every frame decoded and compared
// byte for byte with ffmpeg's own decoding of the same file, without a pool,
// with one worker and with many, slice by slice and with the lines of slices
// interleaved, for versions 0, 1 and 3, both coders, with
// and without context model 1, slice grids on odd widths, slice CRCs, key
// frame intervals and two-pass initial states; then the same through the
// file layouts of the pixel transforms.
#include "decode/ffv1/ffv1_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/thread_pool.h"
#include "plane_picture.h"
#include "support/ffv1_streams.h"
#include "support/programs.h"
#include "support/temp_dir.h"

using test_support::ffv1_stream;

namespace
{

struct stream_case
{
    const char* name;
    const char* pix_fmt;
    const char* size;
    int frames;
    const char* options;
    bool two_pass = false;
    const char* reference_pix_fmt = ""; // for 8-bit RGB, whose own format is packed
};

// The first differing byte, for a readable failure.
testing::AssertionResult SameBytes(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs)
{
    if (ours.size() != theirs.size())
        return testing::AssertionFailure() << "sizes " << ours.size() << " and " << theirs.size();
    for (size_t i = 0; i < ours.size(); i++)
        if (ours[i] != theirs[i])
            return testing::AssertionFailure() << "byte " << i << ": " << int(ours[i]) << " instead of " << int(theirs[i]);
    return testing::AssertionSuccess();
}

std::string Source(const std::string& size)
{
    size_t x = size.find('x');
    return test_support::Ffv1_Source(uint32_t(std::stoul(size.substr(0, x))), uint32_t(std::stoul(size.substr(x + 1))));
}

// Enough jobs for every worker, and as many slices in each as the frame has
// for every worker (24 slices on 8 workers: 3 per job).
TEST(Ffv1FrameInterleave, SlicesPerJobFromSlicesAndWorkers)
{
    struct row
    {
        uint64_t slices, workers, expected;
    };
    const row rows[] = {{24, 8, 3}, {24, 1, 24}, {4, 8, 1}, {9, 4, 2}, {1, 1, 1}, {16, 0, 16}};
    for (const row& r : rows)
        EXPECT_EQ(ffv1_frame::Interleave_Get(r.slices, r.workers), r.expected) << r.slices << " slices, " << r.workers << " workers";
}

class RealStream : public testing::TestWithParam<stream_case>
{
};

TEST_P(RealStream, DecodesLikeFfmpegWithAndWithoutPool)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"}));
    const stream_case& c = GetParam();
    test_support::temp_dir dir;
    ffv1_stream stream;
    std::string message;
    ASSERT_TRUE(test_support::Ffv1_Make(dir, "s", Source(c.size), c.frames, c.pix_fmt, c.options, c.two_pass,
                                        c.reference_pix_fmt, stream, message))
        << message;
    picture_format format;
    ASSERT_TRUE(PictureFormat_Get(stream.reference_pix_fmt, format)) << stream.reference_pix_fmt;
    ASSERT_EQ(stream.packets.size(), size_t(c.frames));

    ThreadPool one(1);
    one.init();
    ThreadPool many(6);
    many.init();
    ThreadPool* pools[] = {nullptr, &one, &many};
    // The decoder's own choice of slices per job, every slice alone, and
    // jobs of three (a pair of range-coded slices interleaved, then one).
    const uint64_t interleaves[] = {0, 1, 3};
    for (ThreadPool* pool : pools)
        for (uint64_t interleave : interleaves)
        {
            SCOPED_TRACE((pool ? "workers: " + std::to_string(pool->size()) : std::string("no pool")) +
                         ", slices per job: " + std::to_string(interleave));
            decoded_stream decoded = DecodeStream(stream, format, pool, interleave);
            EXPECT_EQ(decoded.first_error, "");
            for (size_t i = 0; i < decoded.failed.size(); i++)
                EXPECT_EQ(decoded.failed[i], 0) << "frame " << i;
            EXPECT_TRUE(SameBytes(decoded.bytes, stream.reference));
        }
}

// Widths are odd so that slices and chroma planes end off any alignment;
// "-g 1" makes every frame a key frame, larger values continue contexts
// across frames.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, RealStream,
    testing::Values(
        // Versions 0 and 1: one slice, parameters in band.
        stream_case{"L1Gray8Rice", "gray", "33x17", 3, "-level 1 -slices 1 -coder 0 -context 0 -g 2"},
        stream_case{"L1Gray8RiceContext", "gray", "41x19", 3, "-level 1 -coder 0 -context 1 -g 1"},
        stream_case{"L0Yuv420Rice", "yuv420p", "35x21", 3, "-level 0 -coder 0 -g 3"},
        stream_case{"L1Yuv422p10Range", "yuv422p10le", "37x19", 3, "-level 1 -coder 1 -context 1 -g 2"},
        stream_case{"L1Gray16RangeTab", "gray16le", "29x13", 3, "-level 1 -coder 2 -g 3"},
        stream_case{"L1Rgb8Rice", "bgr0", "31x15", 3, "-level 1 -coder 0 -g 2", false, "gbrp"},
        // Version 3: slices from the end of the frame, CRCs, grids.
        stream_case{"L3Gray16Slices6", "gray16le", "45x23", 3, "-level 3 -coder 1 -slices 6 -slicecrc 1 -g 2"},
        stream_case{"L3Yuv444p16Slices4", "yuv444p16le", "39x21", 2, "-level 3 -coder 1 -slices 4 -g 1"},
        stream_case{"L3Yuv420p16Rice", "yuv420p16le", "36x26", 2, "-level 3 -coder 0 -slices 4 -g 2"},
        stream_case{"L3Yuv420pRice9", "yuv420p", "48x30", 3, "-level 3 -coder 0 -context 1 -slices 9 -slicecrc 1 -g 2"},
        stream_case{"L3Gray12Rice16", "gray12le", "51x33", 2, "-level 3 -coder 0 -slices 16 -slicecrc 0 -g 1"},
        // Odd slice counts of uneven sizes, range coded: pairs of slices of
        // different widths and heights interleave, one slice is left alone.
        stream_case{"L3Yuv420p10Slices9", "yuv420p10le", "50x26", 3, "-level 3 -coder 1 -slices 9 -g 2"},
        stream_case{"L3Gbrp10TabSlices9", "gbrp10le", "50x29", 2, "-level 3 -coder 2 -context 1 -slices 9 -g 1"},
        stream_case{"L3Gray10NoCrc", "gray10le", "27x17", 3, "-level 3 -coder 1 -slices 4 -slicecrc 0 -g 3"},
        stream_case{"L3Yuva444pTab", "yuva444p", "33x19", 3, "-level 3 -coder 2 -slices 4 -g 3"},
        stream_case{"L3Yuva420p10Ctx", "yuva420p10le", "38x24", 2, "-level 3 -coder 1 -context 1 -slices 6 -g 2"},
        stream_case{"L3Yuv444p12Slices12", "yuv444p12le", "49x29", 2, "-level 3 -coder 1 -slices 12 -g 1"},
        stream_case{"L3Gbrp10Slices24", "gbrp10le", "61x35", 3, "-level 3 -slices 24 -slicecrc 1 -g 2"},
        stream_case{"L3Gbrp12Rice", "gbrp12le", "43x21", 2, "-level 3 -coder 0 -slices 4 -g 2"},
        stream_case{"L3Gbrp16Slices16", "gbrp16le", "53x31", 2, "-level 3 -slices 16 -g 2"},
        stream_case{"L3Rgb8RiceSlices9", "bgr0", "41x27", 3, "-level 3 -coder 0 -slices 9 -g 3", false, "gbrp"},
        stream_case{"L3Rgba8TabSlices12", "bgra", "43x29", 2, "-level 3 -coder 2 -slices 12 -g 2", false, "gbrap"},
        stream_case{"L3Gbrap16", "gbrap16le", "29x17", 2, "-level 3 -slices 4 -g 1"},
        // A record whose last range-coded byte is followed by its CRC-32 and
        // then the zero that pads it in the file: read with the pad as a
        // record byte, intra comes out 2.
        stream_case{"L3Gbrap16Slices24", "gbrap16le", "47x27", 2, "-level 3 -coder 1 -context 1 -slices 24 -slicecrc 1 -g 1"},
        // Initial context states measured by a first pass.
        stream_case{"L3TwoPassYuv420p", "yuv420p", "38x22", 3, "-level 3 -coder 2 -context 1 -slices 4 -g 3", true},
        stream_case{"L3TwoPassGbrp10", "gbrp10le", "31x19", 2, "-level 3 -coder 2 -slices 6 -g 2", true}),
    [](const testing::TestParamInfo<stream_case>& info) { return std::string(info.param.name); });

} // namespace
