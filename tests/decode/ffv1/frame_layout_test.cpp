// The frame decoder writing straight into file layouts through the pixel
// transforms: each decoded frame must equal, byte for byte, the payload of
// the DPX file that ffmpeg writes from the same FFV1 stream.
#include "decode/ffv1/ffv1_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "formats/dpx.h"
#include "formats/tiff.h"
#include "support/ffv1_streams.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace
{

// One row ties an FFV1 stream to two descriptions of the same output: dpx_pix_fmt is what ffmpeg
// is told to write, flavor is what the decoder is told to produce. The two must agree on component
// order, depth and endianness, or the bytes differ even when decoding is right.
struct layout_case
{
    const char* name;
    const char* pix_fmt;     // of the FFV1 stream
    const char* dpx_pix_fmt; // of ffmpeg's DPX file
    const char* size;
    const char* options;
    uint64_t flavor;
};

class DpxLayout : public testing::TestWithParam<layout_case>
{
};

TEST_P(DpxLayout, FramesEqualFfmpegsDpxPayload)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"}));
    const layout_case& c = GetParam();
    test_support::temp_dir dir;
    std::string size = c.size;
    size_t x = size.find('x');
    // Width and height are split at the x: "37x21" has it at index 2, giving w = 37 and h = 21.
    uint32_t w = uint32_t(std::stoul(size.substr(0, x))), h = uint32_t(std::stoul(size.substr(x + 1)));
    test_support::ffv1_stream stream;
    std::string message;
    // This sizes the arrays below, while the initialiser of failed spells out three values: with a
    // fourth frame and no fourth -1, that flag would start at 0 and read as success.
    const int frames = 3;
    ASSERT_TRUE(test_support::Ffv1_Make(dir, "s", test_support::Ffv1_Source(w, h), frames, c.pix_fmt, c.options, false, "gray", stream,
                                        message))
        << message;
    ASSERT_EQ(test_support::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + dir.File("s.mkv") + "' -c:v dpx -pix_fmt " +
                                c.dpx_pix_fmt + " -f image2 '" + dir.File("f%03d.dpx") + "' 2>&1"),
              0);

    ThreadPool pool(5);
    pool.init();
    // The same packets are decoded without a pool and then on one, into new frames each time. The
    // cast gives both list elements the type ThreadPool*; without it the braced list has no common
    // type.
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool})
    {
        SCOPED_TRACE(p ? "pool" : "no pool");
        raw_frame raw[frames];
        // -1 means that the callback never ran, so the later comparison with 0 checks both that
        // the frame was reported and that it did not fail.
        int failed[frames] = {-1, -1, -1};
        {
            ffv1_frame decoder(p);
            // An FFV1 configuration record holds no picture size, so the dimensions are passed
            // separately.
            decoder.SetWidth(stream.width);
            decoder.SetHeight(stream.height);
            decoder.OutOfBand(stream.record.data(), stream.record.size());
            for (int i = 0; i < frames; i++)
            {
                raw[i].Kind = RawFrame_DPX;
                raw[i].Flavor = c.flavor;
                // The target is switched for each packet, after its layout has been set, so that
                // no two packets share an output. raw and failed are declared outside the
                // decoder's scope and outlive it.
                decoder.frame = &raw[i];
                decoder.Process(stream.packets[i].data(), stream.packets[i].size(), [&failed, i](bool f) { failed[i] = f; });
            }
            // Nothing is read from raw or failed before this returns, so the checks do not rely on
            // a callback having run by the end of Process.
            decoder.WaitIdle();
        }
        for (int i = 0; i < frames; i++)
        {
            char name[16];
            // image2 numbers its files from 1, so frame 0 is f001.dpx.
            std::snprintf(name, sizeof(name), "f%03d.dpx", i + 1);
            std::string file = test_support::ReadFile(dir.File(name));
            ASSERT_GE(file.size(), 8u);
            // The image data offset, in the byte order of the magic number.
            const uint8_t* o = reinterpret_cast<const uint8_t*>(file.data()) + 4;
            // Bytes 4 to 7 hold the offset, which is why 8 bytes were required. SDPX marks
            // big-endian: 00 00 08 00 then gives 2048, and the other branch reads the same value
            // from 00 08 00 00. Widening before the shift keeps a high byte out of int's sign bit.
            size_t offset = file.compare(0, 4, "SDPX") == 0 ? (size_t(o[0]) << 24 | size_t(o[1]) << 16 | size_t(o[2]) << 8 | o[3])
                                                             : (size_t(o[3]) << 24 | size_t(o[2]) << 16 | size_t(o[1]) << 8 | o[0]);
            ASSERT_EQ(failed[i], 0) << "frame " << i;
            ASSERT_EQ(raw[i].PlaneCount(), 1u);
            // ffmpeg pads 8-bit lines less than the layout does: lines are
            // compared on their pixels, and the layout's padding must be 0.
            const raw_frame::plane& plane = *raw[i].Plane(0);
            size_t stride = size_t(plane.BitsPerLine() / 8);
            // Rounds up to whole bytes: 37 pixels of 24 bits are 888 bits, thus 111 bytes.
            size_t valid = size_t((plane.ValidBitsPerLine() + 7) / 8);
            // ffmpeg's stride is worked out from the file size, padding included, which holds only
            // while the image lines are the last thing in the file.
            size_t theirs = (file.size() - offset) / stream.height;
            ASSERT_GE(theirs, valid);
            // Pins the buffer size before the loop takes pointers into it at y * stride.
            ASSERT_EQ(plane.Buffer().Size(), stride * stream.height);
            for (uint32_t y = 0; y < stream.height; y++)
            {
                const uint8_t* ours = plane.Buffer().Data() + y * stride;
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(ours), valid), file.substr(offset + y * theirs, valid))
                    << "frame " << i << " line " << y;
                for (size_t b = valid; b < stride; b++)
                    ASSERT_EQ(ours[b], 0) << "frame " << i << " line " << y;
            }
        }
    }
}

// The options vary the slice count, the coder and the place of the header, which level 1 carries
// in the frames. With three frames and -g 2 the second is not a key frame and depends on what the
// first left behind, while -g 1 makes each frame stand alone.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, DpxLayout,
    testing::Values(layout_case{"Rgb8", "bgr0", "rgb24", "37x21", "-level 3 -coder 0 -slices 6 -g 2", dpx::Raw_RGB_8},
                    layout_case{"Rgba8", "bgra", "rgba", "35x19", "-level 3 -slices 4 -g 1", dpx::Raw_RGBA_8},
                    layout_case{"Y8InBand", "gray", "gray", "33x17", "-level 1 -coder 0 -g 2", dpx::Raw_Y_8},
                    layout_case{"Y16Be", "gray16le", "gray16be", "39x23", "-level 3 -slices 9 -g 2", dpx::Raw_Y_16_BE},
                    layout_case{"Rgb16Be", "gbrp16le", "rgb48be", "41x25", "-level 3 -slices 12 -g 3", dpx::Raw_RGB_16_BE},
                    layout_case{"Rgba16Be", "gbrap16le", "rgba64be", "29x17", "-level 3 -slices 4 -g 1", dpx::Raw_RGBA_16_BE},
                    layout_case{"Rgb10FilledABe", "gbrp10le", "gbrp10be", "61x35", "-level 3 -slices 24 -slicecrc 1 -g 1",
                                dpx::Raw_RGB_10_FilledA_BE},
                    layout_case{"Rgb12FilledABe", "gbrp12le", "gbrp12be", "43x27", "-level 3 -slices 6 -g 2", dpx::Raw_RGB_12_FilledA_BE}),
    [](const testing::TestParamInfo<layout_case>& info) { return std::string(info.param.name); });

// Decodes every frame of a stream into fresh frames of one layout; the
// planes one after the other, with the done flags.
std::string DecodeInto(const test_support::ffv1_stream& stream, raw_frame_kind kind, uint64_t flavor, ThreadPool* pool,
                       std::vector<int>& failed)
{
    // Held by pointer so that a frame keeps its address when the vector grows; the decoder is
    // given that raw address.
    std::vector<std::unique_ptr<raw_frame>> frames;
    // Sized once, before the callbacks take addresses of its elements, as a later resize could
    // move them.
    failed.assign(stream.packets.size(), -1);
    {
        ffv1_frame decoder(pool);
        decoder.SetWidth(stream.width);
        decoder.SetHeight(stream.height);
        decoder.OutOfBand(stream.record.data(), stream.record.size());
        for (size_t i = 0; i < stream.packets.size(); i++)
        {
            frames.push_back(std::make_unique<raw_frame>());
            frames.back()->Kind = kind;
            frames.back()->Flavor = flavor;
            decoder.frame = frames.back().get();
            int* flag = &failed[i];
            decoder.Process(stream.packets[i].data(), stream.packets[i].size(), [flag](bool f) { *flag = f; });
        }
        decoder.WaitIdle();
    }
    std::string bytes;
    // Whole buffers are joined, line padding included, so a comparison of two results covers the
    // padding too.
    for (const auto& f : frames)
        for (size_t p = 0; p < f->PlaneCount(); p++)
            bytes.append(reinterpret_cast<const char*>(f->Plane(p)->Buffer().Data()), f->Plane(p)->Buffer().Size());
    return bytes;
}

struct seam_case
{
    const char* name;
    const char* pix_fmt;
    raw_frame_kind kind;
    uint64_t flavor;
    uint32_t width = 53; // odd, except where ffmpeg wants chroma-aligned slices
};

class SlicedLayout : public testing::TestWithParam<seam_case>
{
};

// Layouts that pack pixels of neighbouring slices into one unit (the seams
// merged after all slices): a picture cut into 16 slices must give the bytes
// of the same picture decoded as one slice.
TEST_P(SlicedLayout, SlicesGiveTheBytesOfOneSlice)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"}));
    const seam_case& c = GetParam();
    test_support::temp_dir dir;
    test_support::ffv1_stream whole, sliced;
    std::string message;
    const std::string source = test_support::Ffv1_Source(c.width, 29);
    // Level 1 codes the picture as one slice, which makes this the side without seams.
    ASSERT_TRUE(test_support::Ffv1_Make(dir, "w", source, 2, c.pix_fmt, "-level 1 -g 1", false, "gray", whole, message)) << message;
    ASSERT_TRUE(test_support::Ffv1_Make(dir, "s", source, 2, c.pix_fmt, "-level 3 -slices 16 -g 2", false, "gray", sliced, message))
        << message;
    ThreadPool pool(4);
    pool.init();
    std::vector<int> failed_whole, failed_sliced;
    std::string expected = DecodeInto(whole, c.kind, c.flavor, nullptr, failed_whole);
    // Only the sliced stream uses the pool, so its slices may finish in any order. With four
    // slices across, 53 pixels are cut at 13, 26 and 39; at three samples per 32-bit word, the cut
    // at 13 falls inside the word of pixels 12 to 14.
    std::string bytes = DecodeInto(sliced, c.kind, c.flavor, &pool, failed_sliced);
    EXPECT_EQ(failed_whole, (std::vector<int>{0, 0}));
    EXPECT_EQ(failed_sliced, (std::vector<int>{0, 0}));
    // Two empty strings would compare equal, so an output without any bytes is ruled out first.
    ASSERT_FALSE(expected.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary buffers.
    EXPECT_TRUE(bytes == expected);
}

// The units differ: filled 10-bit DPX puts three samples in a 32-bit word, packed 12-bit samples
// may straddle two words, and v210 puts six pixels in 16 bytes, so that 54 pixels fill nine units.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, SlicedLayout,
    testing::Values(seam_case{"DpxY10FilledA", "gray10le", RawFrame_DPX, dpx::Raw_Y_10_FilledA_BE},
                    seam_case{"DpxY10FilledB", "gray10le", RawFrame_DPX, dpx::Raw_Y_10_FilledB_BE},
                    seam_case{"DpxY12Packed", "gray12le", RawFrame_DPX, dpx::Raw_Y_12_Packed_BE},
                    seam_case{"DpxRgb12Packed", "gbrp12le", RawFrame_DPX, dpx::Raw_RGB_12_Packed_BE},
                    seam_case{"DpxRgba10FilledA", "gbrap10le", RawFrame_DPX, dpx::Raw_RGBA_10_FilledA_BE},
                    seam_case{"TiffY10", "gray10le", RawFrame_TIFF, tiff::Raw_Y_10},
                    seam_case{"TiffRgb12", "gbrp12le", RawFrame_TIFF, tiff::Raw_RGB_12},
                    seam_case{"TiffRgb10Planar", "gbrp10le", RawFrame_TIFF, tiff::Raw_RGB_10_Planar},
                    seam_case{"AviV210", "yuv422p10le", RawFrame_AVI, 0, 54}),
    [](const testing::TestParamInfo<seam_case>& info) { return std::string(info.param.name); });

} // namespace
