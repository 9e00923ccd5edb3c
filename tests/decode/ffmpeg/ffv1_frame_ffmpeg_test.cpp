// FFV1 through libavcodec against the own decoder: the same packets, made by
// the real ffmpeg, decoded by both into every family of restored layouts,
// must give byte-identical raw frames. Also the failures the scheduler reads
// (invalid data, a Vulkan decoder that cannot decode) and the band split.
#include "decode/ffmpeg/ffv1_frame_ffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffmpeg_holders.h"
#include "decode/ffmpeg/vulkan_devices.h"
#include "decode/ffv1/ffv1_frame.h"
#include "decode/transform/transform_factory.h"
#include "decode/transform/transform_fixture.h"
#include "formats/dpx.h"
#include "formats/tiff.h"
#include "support/ffv1_streams.h"
#include "support/software_vulkan.h"
#include "support/temp_dir.h"

namespace
{

const ffmpeg_functions& Av()
{
    std::string error;
    if (!FFmpeg_Load(&error))
        throw std::runtime_error("the FFmpeg libraries do not load (libavcodec-dev of tools/deps.txt missing?): " + error);
    return FFmpeg_Functions();
}

void RequireTools()
{
    for (const char* tool : {"ffmpeg", "ffprobe"})
        ASSERT_TRUE(test_support::HaveProgram(tool)) << tool << " is missing: install the ffmpeg package of tools/deps.txt";
}

// A packet buffer as the scheduler makes it: the frame's bytes and zeroed
// input padding, in a libavutil buffer that owns a copy.
struct packet
{
    std::vector<uint8_t> bytes;
    av_buffer_ptr buffer;

    explicit packet(const std::vector<uint8_t>& data) : bytes(data)
    {
        bytes.resize(data.size() + ffv1_frame_ffmpeg::Padding(), 0);
        buffer.reset(Av().av_buffer_create(bytes.data(), bytes.size(), [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY));
    }
    size_t Size() const { return bytes.size() - ffv1_frame_ffmpeg::Padding(); }
};

std::string PlaneBytes(const raw_frame& f)
{
    std::string bytes;
    for (size_t p = 0; p < f.PlaneCount(); p++)
        bytes.append(reinterpret_cast<const char*>(f.Plane(p)->Buffer().Data()), f.Plane(p)->Buffer().Size());
    return bytes;
}

// Every frame of the stream through the own decoder, planes one after the
// other; failed frames are counted.
std::vector<std::string> DecodeOwn(const test_support::ffv1_stream& stream, raw_frame_kind kind, uint64_t flavor, int& failures,
                                   ThreadPool* pool = nullptr)
{
    std::vector<std::unique_ptr<raw_frame>> frames;
    std::atomic<int> failed{0};
    {
        ffv1_frame decoder(pool);
        decoder.SetWidth(stream.width);
        decoder.SetHeight(stream.height);
        decoder.OutOfBand(stream.record.data(), stream.record.size());
        for (const auto& p : stream.packets)
        {
            frames.push_back(std::make_unique<raw_frame>());
            frames.back()->Kind = kind;
            frames.back()->Flavor = flavor;
            decoder.frame = frames.back().get();
            decoder.Process(p.data(), p.size(), [&failed](bool f) { failed += f; });
        }
        decoder.WaitIdle();
    }
    failures = failed;
    std::vector<std::string> bytes;
    for (const auto& f : frames)
        bytes.push_back(PlaneBytes(*f));
    return bytes;
}

// The same through libavcodec, into one raw frame whose planes are filled
// with junk before every transfer: planes are reused without being cleared,
// so every byte must be written again. A first decoder lays the planes out.
std::vector<std::string> DecodeFfmpeg(const test_support::ffv1_stream& stream, raw_frame_kind kind, uint64_t flavor, ThreadPool* pool,
                                      int& failures)
{
    Av();
    std::mt19937 rng(5);
    std::vector<std::string> bytes;
    failures = 0;
    raw_frame frame;
    frame.Kind = kind;
    frame.Flavor = flavor;
    for (int pass = 0; pass < 2; pass++)
    {
        ffv1_frame_ffmpeg decoder(pool, false, nullptr);
        decoder.SetWidth(stream.width);
        decoder.SetHeight(stream.height);
        EXPECT_FALSE(decoder.OutOfBand(stream.record.data(), stream.record.size()));
        for (size_t i = 0; i < (pass ? stream.packets.size() : 1); i++)
        {
            packet p(stream.packets[i]);
            for (size_t n = 0; n < frame.PlaneCount(); n++)
                for (uint64_t b = 0; b < frame.Plane(n)->Buffer().Size(); b++)
                    frame.Plane(n)->Buffer().Data()[b] = uint8_t(rng());
            decoder.frame_number = int64_t(i);
            bool failed = decoder.Decode(p.buffer.get(), p.Size());
            frame.OrderNumber = i;
            decoder.output = &frame;
            failed |= decoder.Transfer();
            failures += failed;
            if (pass)
                bytes.push_back(PlaneBytes(frame));
        }
    }
    return bytes;
}

struct family
{
    const char* name;
    const char* pix_fmt; // of the FFV1 stream
    raw_frame_kind kind;
    uint64_t flavor;
    uint32_t width;
    const char* options;
};

void PrintTo(const family& f, std::ostream* os)
{
    *os << f.name;
}

class FfmpegAgainstOwn : public testing::TestWithParam<family>
{
};

TEST_P(FfmpegAgainstOwn, RawFramesAreByteIdentical)
{
    RequireTools();
    const family& c = GetParam();
    test_support::temp_dir dir;
    test_support::ffv1_stream stream;
    std::string message;
    ASSERT_TRUE(test_support::Ffv1_Make(dir, "s", test_support::Ffv1_Source(c.width, 11), 2, c.pix_fmt, c.options, false, "gray", stream,
                                        message))
        << message;
    ASSERT_EQ(stream.packets.size(), 2u);
    int own_failures = 0;
    std::vector<std::string> own = DecodeOwn(stream, c.kind, c.flavor, own_failures);
    ASSERT_EQ(own_failures, 0);

    ThreadPool pool(3);
    pool.init();
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool})
    {
        SCOPED_TRACE(p ? "pool" : "no pool");
        int failures = 0;
        std::vector<std::string> theirs = DecodeFfmpeg(stream, c.kind, c.flavor, p, failures);
        EXPECT_EQ(failures, 0);
        ASSERT_EQ(theirs.size(), own.size());
        for (size_t i = 0; i < own.size(); i++)
        {
            ASSERT_FALSE(own[i].empty());
            EXPECT_TRUE(theirs[i] == own[i]) << "frame " << i;
        }
    }
}

// Streams as ffmpeg makes them for each family of restored files, at odd
// widths (v210 excepted: AVI files hold multiples of 48 pixels).
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, FfmpegAgainstOwn,
    testing::Values(family{"DpxRgb8", "bgr0", RawFrame_DPX, dpx::Raw_RGB_8, 37, "-level 3 -slices 4 -g 1"},
                    family{"DpxRgb10Le", "gbrp10le", RawFrame_DPX, dpx::Raw_RGB_10_FilledA_LE, 39, "-level 3 -slices 6 -slicecrc 1 -g 1"},
                    family{"DpxRgb10Be", "gbrp10le", RawFrame_DPX, dpx::Raw_RGB_10_FilledA_BE, 41, "-level 1 -g 2"},
                    family{"DpxRgb12Le", "gbrp12le", RawFrame_DPX, dpx::Raw_RGB_12_FilledA_LE, 35, "-level 3 -slices 4 -g 1"},
                    family{"DpxRgb12Be", "gbrp12le", RawFrame_DPX, dpx::Raw_RGB_12_FilledA_BE, 33, "-level 3 -slices 4 -g 2"},
                    family{"DpxRgb12Packed", "gbrp12le", RawFrame_DPX, dpx::Raw_RGB_12_Packed_BE, 43, "-level 3 -slices 4 -g 1"},
                    family{"DpxRgb16Le", "gbrp16le", RawFrame_DPX, dpx::Raw_RGB_16_LE, 37, "-level 3 -slices 4 -g 1"},
                    family{"DpxRgb16Be", "gbrp16le", RawFrame_DPX, dpx::Raw_RGB_16_BE, 31, "-level 3 -coder 1 -slices 9 -g 1"},
                    family{"DpxRgba8", "bgra", RawFrame_DPX, dpx::Raw_RGBA_8, 35, "-level 3 -slices 4 -g 1"},
                    family{"DpxRgba10Be", "gbrap10le", RawFrame_DPX, dpx::Raw_RGBA_10_FilledA_BE, 29, "-level 3 -slices 4 -g 1"},
                    family{"DpxRgba12Le", "gbrap12le", RawFrame_DPX, dpx::Raw_RGBA_12_FilledA_LE, 27, "-level 3 -slices 4 -g 1"},
                    family{"DpxRgba16Be", "gbrap16le", RawFrame_DPX, dpx::Raw_RGBA_16_BE, 25, "-level 3 -slices 4 -g 1"},
                    family{"DpxY8", "gray", RawFrame_DPX, dpx::Raw_Y_8, 33, "-level 1 -coder 0 -g 1"},
                    family{"DpxY10FilledA", "gray10le", RawFrame_DPX, dpx::Raw_Y_10_FilledA_BE, 35, "-level 3 -slices 4 -g 1"},
                    family{"DpxY10FilledB", "gray10le", RawFrame_DPX, dpx::Raw_Y_10_FilledB_BE, 37, "-level 3 -slices 4 -g 1"},
                    family{"DpxY12Packed", "gray12le", RawFrame_DPX, dpx::Raw_Y_12_Packed_BE, 39, "-level 3 -slices 4 -g 1"},
                    family{"DpxY16Le", "gray16le", RawFrame_DPX, dpx::Raw_Y_16_LE, 41, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb8", "bgr0", RawFrame_TIFF, tiff::Raw_RGB_8, 37, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb10", "gbrp10le", RawFrame_TIFF, tiff::Raw_RGB_10, 39, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb12", "gbrp12le", RawFrame_TIFF, tiff::Raw_RGB_12, 41, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb14", "gbrp14le", RawFrame_TIFF, tiff::Raw_RGB_14, 33, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb16Be", "gbrp16le", RawFrame_TIFF, tiff::Raw_RGB_16_BE, 35, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgba8", "bgra", RawFrame_TIFF, tiff::Raw_RGBA_8, 31, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgba16Le", "gbrap16le", RawFrame_TIFF, tiff::Raw_RGBA_16_LE, 29, "-level 3 -slices 4 -g 1"},
                    family{"TiffY10", "gray10le", RawFrame_TIFF, tiff::Raw_Y_10, 43, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb8Planar", "bgr0", RawFrame_TIFF, tiff::Raw_RGB_8_Planar, 37, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb10Planar", "gbrp10le", RawFrame_TIFF, tiff::Raw_RGB_10_Planar, 39, "-level 3 -slices 4 -g 1"},
                    family{"TiffRgb16LePlanar", "gbrp16le", RawFrame_TIFF, tiff::Raw_RGB_16_LE_Planar, 41, "-level 3 -slices 4 -g 1"},
                    family{"AviV210", "yuv422p10le", RawFrame_AVI, 0, 54, "-level 3 -slices 4 -g 1"},
                    family{"Exr", "gbrp16le", RawFrame_EXR, 0, 37, "-level 3 -slices 4 -g 1"}),
    [](const testing::TestParamInfo<family>& info) { return std::string(info.param.name); });

// Every layout of every format, restored from a real stream of the shape its
// transform reads (8-bit streams for the TIFF samples narrower than a byte,
// RGB ones for the grey 2 and 4-bit rows, 4:2:2 for v210): the own decoder,
// with and without a pool, and the libavcodec path must both give the bytes
// of the test-side layout writer fed with ffmpeg's own decoding of the
// stream.
struct stream_recipe
{
    std::string pix_fmt;   // of the FFV1 stream
    std::string reference; // ffmpeg's decoding: planar, of the coded depth
    std::string source;    // lavfi graph
    std::string options;
    uint32_t width;
    int reference_shift = 0; // of ffmpeg's decoding above the coded samples
};

stream_recipe Recipe(const transform_test::layout& l)
{
    const uint32_t height = 13;
    // v210 lines are whole 128-byte blocks of 48 pixels; odd widths
    // elsewhere so that every packing ends lines in the middle of a block.
    const uint32_t width = l.pack == transform_test::packing::V210 ? 48 : 37;
    stream_recipe r{"", "", test_support::Ffv1_Source(width, height), "-level 3 -slices 4 -g 1", width};
    const std::string bits = std::to_string(l.coded_bits);
    if (l.pack == transform_test::packing::V210)
        r.pix_fmt = r.reference = "yuv422p10le";
    else if (l.colour_kind == Transform_Rct)
    {
        const bool alpha = l.components == 4;
        if (l.coded_bits == 8)
        {
            r.pix_fmt = alpha ? "bgra" : "bgr0";
            r.reference = alpha ? "gbrap" : "gbrp";
        }
        else
            r.pix_fmt = r.reference = (alpha ? "gbrap" : "gbrp") + bits + "le";
    }
    else if (l.coded_bits == 8)
        r.pix_fmt = r.reference = "gray";
    else if (l.coded_bits == 14)
    {
        // The encoder has no 14-bit grey format: it codes the top 14 bits
        // of 16-bit samples, and ffmpeg's decoding gives them back in the
        // top bits.
        r.pix_fmt = r.reference = "gray16le";
        r.options += " -bits_per_raw_sample 14";
        r.reference_shift = 2;
    }
    else
        r.pix_fmt = r.reference = "gray" + bits + "le";
    // Parameters in band (version 1, no slices) for some shapes too.
    if (r.pix_fmt == "gray" || r.pix_fmt == "gbrp12le" || r.pix_fmt == "bgra")
        r.options = "-level 1 -coder 1 -g 2";
    if (r.pix_fmt == "bgr0")
        r.options = "-level 3 -slices 16 -slicecrc 1 -g 1";
    return r;
}

// The frames of ffmpeg's planar decoding as the layout writer's pictures, in
// file component order.
std::vector<transform_test::picture> Pictures(const transform_test::layout& l, const test_support::ffv1_stream& stream, int shift)
{
    const uint64_t W = stream.width, H = stream.height, area = W * H;
    const size_t sample = l.coded_bits > 8 ? 2 : 1;
    auto at = [&](size_t i) {
        return (sample == 2 ? uint32_t(stream.reference[2 * i] | stream.reference[2 * i + 1] << 8) : stream.reference[i]) >> shift;
    };
    std::vector<transform_test::picture> pictures;
    if (l.pack == transform_test::packing::V210)
    {
        const size_t frame = 2 * area; // Y, then Cb and Cr of half width
        for (size_t f = 0; f * frame * sample < stream.reference.size(); f++)
        {
            transform_test::picture p;
            p.width = W;
            p.height = H;
            for (size_t i = 0; i < area; i++)
                p.y.push_back(at(f * frame + i));
            for (size_t i = 0; i < area / 2; i++)
            {
                p.cb.push_back(at(f * frame + area + i));
                p.cr.push_back(at(f * frame + area + area / 2 + i));
            }
            pictures.push_back(std::move(p));
        }
        return pictures;
    }
    // Planes G, B, R, A for RGB; Y alone for grey.
    const bool rgb = l.colour_kind == Transform_Rct;
    const size_t planes = rgb ? size_t(l.components) : 1;
    const size_t frame = planes * area;
    for (size_t f = 0; f * frame * sample < stream.reference.size(); f++)
    {
        transform_test::picture p;
        p.width = W;
        p.height = H;
        p.components = l.components;
        for (size_t i = 0; i < area; i++)
        {
            const size_t base = f * frame + i;
            if (!rgb)
            {
                p.k.push_back(at(base));
                continue;
            }
            // The file holds the picture as ffmpeg gives it (where a layout
            // is exchanged, so are the planes in ffmpeg's own streams).
            p.k.push_back(at(base + 2 * area));
            p.k.push_back(at(base));
            p.k.push_back(at(base + area));
            if (l.components == 4)
                p.k.push_back(at(base + 3 * area));
        }
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// The layouts of one stream shape: ctest runs every case in a process of its
// own, so each case makes its stream once and restores it into them all.
struct shape_layouts
{
    std::string name;
    stream_recipe recipe;
    std::vector<transform_test::layout> layouts;
};

void PrintTo(const shape_layouts& s, std::ostream* os)
{
    *os << s.name;
}

std::vector<shape_layouts> ByShape()
{
    std::vector<shape_layouts> shapes;
    for (const transform_test::layout& l : transform_test::Layouts())
    {
        const stream_recipe r = Recipe(l);
        const std::string name = r.pix_fmt + (r.reference_shift ? "Bits14" : "");
        auto same = std::find_if(shapes.begin(), shapes.end(), [&](const shape_layouts& s) { return s.name == name; });
        if (same == shapes.end())
            same = shapes.insert(shapes.end(), shape_layouts{name, r, {}});
        same->layouts.push_back(l);
    }
    return shapes;
}

class EveryLayout : public testing::TestWithParam<shape_layouts>
{
};

TEST_P(EveryLayout, OwnDecoderAndLibavcodecGiveTheLayoutWritersBytes)
{
    RequireTools();
    const stream_recipe& r = GetParam().recipe;
    test_support::temp_dir dir;
    test_support::ffv1_stream stream;
    std::string message;
    ASSERT_TRUE(test_support::Ffv1_Make(dir, "s", r.source, 2, r.pix_fmt, r.options, false, r.reference, stream, message)) << message;
    ASSERT_EQ(stream.packets.size(), 2u);
    ASSERT_EQ(stream.width, r.width);

    ThreadPool pool(3);
    pool.init();
    for (const transform_test::layout& l : GetParam().layouts)
    {
        SCOPED_TRACE(l.name);
        const std::vector<transform_test::picture> pictures = Pictures(l, stream, r.reference_shift);
        ASSERT_EQ(pictures.size(), 2u) << "reference of " << stream.reference.size() << " bytes";
        std::vector<std::vector<uint8_t>> expected;
        for (const transform_test::picture& p : pictures)
            expected.push_back(transform_test::Reference(l, p));

        for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool})
        {
            SCOPED_TRACE(p ? "pool" : "no pool");
            int own_failures = -1, failures = -1;
            std::vector<std::string> own = DecodeOwn(stream, l.kind, l.flavor, own_failures, p);
            std::vector<std::string> theirs = DecodeFfmpeg(stream, l.kind, l.flavor, p, failures);
            EXPECT_EQ(own_failures, 0);
            // libavcodec hands 14-bit grey samples out in the top bits of
            // 16-bit ones: that path refuses the layout (every frame of both
            // passes fails) instead of writing the samples shifted.
            const bool refused = r.reference_shift != 0;
            EXPECT_EQ(failures, refused ? 3 : 0);
            ASSERT_EQ(own.size(), 2u);
            ASSERT_EQ(theirs.size(), 2u);
            for (size_t i = 0; i < 2; i++)
            {
                EXPECT_EQ(transform_test::Diff(std::vector<uint8_t>(own[i].begin(), own[i].end()), expected[i]), "")
                    << "own decoder, frame " << i;
                if (!refused)
                {
                    EXPECT_EQ(transform_test::Diff(std::vector<uint8_t>(theirs[i].begin(), theirs[i].end()), expected[i]), "")
                        << "libavcodec, frame " << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, EveryLayout, testing::ValuesIn(ByShape()),
                         [](const testing::TestParamInfo<shape_layouts>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

} // namespace

namespace
{

// A level 3 stream with slice CRCs, two key frames.
test_support::ffv1_stream SlicedStream(const test_support::temp_dir& dir)
{
    test_support::ffv1_stream stream;
    std::string message;
    EXPECT_TRUE(test_support::Ffv1_Make(dir, "s", test_support::Ffv1_Source(37, 11), 2, "gbrp10le", "-level 3 -slices 4 -slicecrc 1 -g 1",
                                        false, "gray", stream, message))
        << message;
    return stream;
}

} // namespace

TEST(FfmpegDecoder, CorruptedSliceIsInvalidData)
{
    RequireTools();
    Av();
    test_support::temp_dir dir;
    test_support::ffv1_stream stream = SlicedStream(dir);
    ASSERT_EQ(stream.packets.size(), 2u);
    // The size field of the last slice's footer (3 bytes, then error_status
    // and the CRC) pointing before the frame: the slices cannot be found.
    std::vector<uint8_t> broken = stream.packets[0];
    ASSERT_GT(broken.size(), 8u);
    broken[broken.size() - 8] = broken[broken.size() - 7] = broken[broken.size() - 6] = 0xFF;

    ffv1_frame_ffmpeg decoder(nullptr, false, nullptr);
    decoder.SetWidth(stream.width);
    decoder.SetHeight(stream.height);
    decoder.OutOfBand(stream.record.data(), stream.record.size());
    raw_frame frame;
    frame.Kind = RawFrame_DPX;
    frame.Flavor = dpx::Raw_RGB_10_FilledA_BE;
    decoder.output = &frame;
    {
        packet p(broken);
        decoder.frame_number = 0;
        EXPECT_TRUE(decoder.Decode(p.buffer.get(), p.Size()));
        EXPECT_TRUE(decoder.IsInvalidData());
        EXPECT_EQ(decoder.VulkanIssue(), 0);
    }
    // The failed attempt was queued: its transfer fails, the next one is good.
    EXPECT_TRUE(decoder.Transfer());
    packet good(stream.packets[1]);
    decoder.frame_number = 1;
    EXPECT_FALSE(decoder.Decode(good.buffer.get(), good.Size()));
    EXPECT_FALSE(decoder.IsInvalidData());
    EXPECT_FALSE(decoder.Transfer());
    EXPECT_TRUE(decoder.Transfer()); // nothing queued

    // A picture dropped after decoding is not transferred.
    EXPECT_FALSE(decoder.Decode(good.buffer.get(), good.Size()));
    EXPECT_FALSE(decoder.Decode(good.buffer.get(), good.Size()));
    decoder.DropLast();
    EXPECT_FALSE(decoder.Transfer());
    EXPECT_TRUE(decoder.Transfer());
    decoder.DropLast(); // empty queue: nothing happens
}

TEST(FfmpegDecoder, LayoutThatCannotHoldThePictureFails)
{
    RequireTools();
    Av();
    test_support::temp_dir dir;
    test_support::ffv1_stream stream = SlicedStream(dir);
    ASSERT_FALSE(stream.packets.empty());
    // 10-bit RGB into 12-bit, RGBA and luma layouts, into layouts of samples
    // below 8 bits (restored from 8-bit streams only), and into a kind of no
    // file layout the decoder knows.
    const std::pair<raw_frame_kind, uint64_t> layouts[] = {{RawFrame_DPX, dpx::Raw_RGB_12_FilledA_BE},
                                                           {RawFrame_DPX, dpx::Raw_RGBA_10_FilledA_BE},
                                                           {RawFrame_DPX, dpx::Raw_Y_10_FilledA_BE},
                                                           {RawFrame_TIFF, tiff::Raw_RGB_12},
                                                           {RawFrame_TIFF, tiff::Raw_RGB_2},
                                                           {RawFrame_TIFF, tiff::Raw_RGB_6_Planar},
                                                           {RawFrame_TIFF, tiff::Raw_Y_4},
                                                           {RawFrame_AVI, 0}};
    for (auto [kind, flavor] : layouts)
    {
        ffv1_frame_ffmpeg decoder(nullptr, false, nullptr);
        decoder.SetWidth(stream.width);
        decoder.SetHeight(stream.height);
        decoder.OutOfBand(stream.record.data(), stream.record.size());
        raw_frame frame;
        frame.Kind = kind;
        frame.Flavor = flavor;
        decoder.output = &frame;
        packet p(stream.packets[0]);
        EXPECT_FALSE(decoder.Decode(p.buffer.get(), p.Size()));
        EXPECT_TRUE(decoder.Transfer()) << "kind " << kind << " flavour " << flavor;
    }
}

TEST(FfmpegDecoder, VulkanDecoderWithoutDeviceNeverOpens)
{
    RequireTools();
    Av();
    test_support::temp_dir dir;
    test_support::ffv1_stream stream = SlicedStream(dir);
    ASSERT_FALSE(stream.packets.empty());
    ffv1_frame_ffmpeg decoder(nullptr, true, nullptr);
    decoder.OutOfBand(stream.record.data(), stream.record.size());
    raw_frame frame;
    frame.Kind = RawFrame_DPX;
    frame.Flavor = dpx::Raw_RGB_10_FilledA_BE;
    decoder.output = &frame;
    packet p(stream.packets[0]);
    for (int i = 0; i < 2; i++)
    {
        EXPECT_TRUE(decoder.Decode(p.buffer.get(), p.Size()));
        EXPECT_FALSE(decoder.IsInvalidData());
        EXPECT_EQ(decoder.VulkanIssue(), 0);
        EXPECT_TRUE(decoder.Transfer()); // queued, without a picture
    }
    EXPECT_EQ(decoder.DeviceContext_Get(), nullptr);
}

// libavcodec 59 has no Vulkan FFV1 decoder and never offers the hardware
// format: such a slot decodes on the processor, which must not count as
// Vulkan decoding.
TEST(FfmpegDecoder, VulkanDecoderWithoutHardwareFormatReportsIt)
{
    RequireTools();
    const ffmpeg_functions& av = Av();
    test_support::temp_dir dir;
    test_support::ffv1_stream stream = SlicedStream(dir);
    ASSERT_FALSE(stream.packets.empty());
    ASSERT_TRUE(test_support::PinSoftwareVulkanDevice())
        << test_support::SoftwareVulkanIcd() << " is missing: mesa-vulkan-drivers of tools/deps.txt is not installed";
    AVBufferRef* device = Vulkan_DeviceContext_Get(0);
    ASSERT_NE(device, nullptr) << "no Vulkan device";
    {
        ffv1_frame_ffmpeg decoder(nullptr, true, device);
        decoder.SetWidth(stream.width);
        decoder.SetHeight(stream.height);
        decoder.OutOfBand(stream.record.data(), stream.record.size());
        packet p(stream.packets[0]);
        bool failed = decoder.Decode(p.buffer.get(), p.Size());
        if (av.avcodec_version() >> 16 < 60)
        {
            EXPECT_TRUE(failed);
            EXPECT_EQ(decoder.VulkanIssue(), 2);
            EXPECT_FALSE(decoder.IsInvalidData());
        }
        av_buffer_ptr again(decoder.DeviceContext_Get());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->data, device->data);
    }
    Vulkan_DeviceContext_Release(0, device);
}

TEST(FfmpegDecoder, RecordThatCannotBeCopiedFailsTheOpen)
{
    Av();
    ffv1_frame_ffmpeg decoder(nullptr, false, nullptr);
    uint8_t record[4] = {};
    EXPECT_FALSE(decoder.OutOfBand(record, size_t(INT_MAX))); // too large for libavcodec
    std::vector<uint8_t> bytes(16, 0);
    packet p(bytes);
    EXPECT_TRUE(decoder.Decode(p.buffer.get(), p.Size()));
    EXPECT_FALSE(decoder.IsInvalidData());
    // A record that fits replaces it.
    EXPECT_FALSE(decoder.OutOfBand(record, 0));
}

TEST(FfmpegBands, SplitIntoAlignedBands)
{
    ThreadPool pool(3);
    pool.init();
    struct split
    {
        uint64_t parts, rows, alignment;
        std::vector<std::pair<uint64_t, uint64_t>> bands;
    };
    std::vector<split> cases = {
        {8, 1080, 2, {{0, 136}, {136, 272}, {272, 408}, {408, 544}, {544, 680}, {680, 816}, {816, 952}, {952, 1080}}},
        {4, 1080, 1, {{0, 270}, {270, 540}, {540, 810}, {810, 1080}}},
        {4, 3, 2, {{0, 2}, {2, 3}}},
        {1, 7, 4, {{0, 8 > 7 ? 7 : 8}}},
        {4, 0, 1, {}},
    };
    for (const split& c : cases)
        for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool})
        {
            std::mutex mutex;
            std::vector<std::pair<uint64_t, uint64_t>> seen;
            std::atomic<bool> elsewhere{false};
            const std::thread::id caller = std::this_thread::get_id();
            bool failed = ffv1_frame_ffmpeg::Bands_Run(p, c.parts, c.rows, c.alignment, [&](uint64_t start, uint64_t end) {
                std::lock_guard<std::mutex> lock(mutex);
                seen.emplace_back(start, end);
                if (std::this_thread::get_id() != caller)
                    elsewhere = true;
                return false;
            });
            EXPECT_FALSE(failed);
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, c.bands) << c.rows << " rows in " << c.parts;
            if (!p)
            {
                EXPECT_FALSE(elsewhere); // without a pool, on the calling thread
            }
        }
}

TEST(FfmpegBands, FailedOrThrowingBandFailsAfterAllBandsRan)
{
    ThreadPool pool(2);
    pool.init();
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool})
        for (int mode = 0; mode < 2; mode++)
        {
            std::atomic<int> ran{0};
            bool failed = ffv1_frame_ffmpeg::Bands_Run(p, 4, 40, 1, [&](uint64_t start, uint64_t) {
                ++ran;
                if (start == 10)
                {
                    if (mode)
                        throw std::bad_alloc();
                    return true;
                }
                return false;
            });
            EXPECT_TRUE(failed);
            EXPECT_EQ(ran, p || !mode ? 4 : 2) << (p ? "pool" : "no pool") << " mode " << mode;
        }
}
