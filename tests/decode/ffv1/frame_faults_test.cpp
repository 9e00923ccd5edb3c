// The frame decoder on damaged, mixed and mismatched input: every frame ends
// in exactly one done call, failed frames say so, and nothing reads or writes
// outside its arrays (these tests matter most under the sanitizers).
#include "decode/ffv1/ffv1_frame.h"

#include <gtest/gtest.h>

#include <new>
#include <random>
#include <string>

#include "core/crc32.h"
#include "core/thread_pool.h"
#include "formats/dpx.h"
#include "formats/tiff.h"
#include "plane_picture.h"
#include "support/crc_seal.h"
#include "support/ffv1_encoder.h"
#include "support/ffv1_streams.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

using test_support::ffv1_stream;

namespace
{

// A macro rather than a function, because a fatal assertion returns only from the function it
// stands in: expanded in the test body, it ends the test before any stream is made.
#define REQUIRE_FFMPEG() ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"}))

// Splits a size such as "33x17" at the 'x' into width 33 and height 17. std::stoul throws when
// either part does not begin with a number.
std::string Source(const std::string& size)
{
    size_t x = size.find('x');
    return test_support::Ffv1_Source(uint32_t(std::stoul(size.substr(0, x))), uint32_t(std::stoul(size.substr(x + 1))));
}

// Encodes in a single pass. The check is an EXPECT because ASSERT needs a function returning void:
// after a failed encode the test is marked failed but still goes on with the stream as it was
// left.
ffv1_stream Make(const test_support::temp_dir& dir, const std::string& name, const std::string& pix_fmt, const std::string& size, int frames,
                 const std::string& options, const std::string& reference_pix_fmt = "")
{
    ffv1_stream stream;
    std::string message;
    EXPECT_TRUE(test_support::Ffv1_Make(dir, name, Source(size), frames, pix_fmt, options, false, reference_pix_fmt, stream,
                                        message))
        << message;
    return stream;
}

// Looks up the format of the reference rather than that of the encoded stream, so that pictures
// have the same byte layout as the reference they are compared with. For 8-bit RGB the two differ.
picture_format Format(const ffv1_stream& stream)
{
    picture_format format;
    EXPECT_TRUE(PictureFormat_Get(stream.reference_pix_fmt, format));
    return format;
}

// Frame i of a stream's reference.
std::vector<uint8_t> ReferenceFrame(const ffv1_stream& stream, size_t i)
{
    // Relies on frames of equal size and on one packet per frame: a reference of 3000 bytes with 2
    // packets gives frames of 1500 bytes, and frame 1 is bytes 1500 to 2999.
    size_t size = stream.reference.size() / stream.packets.size();
    return std::vector<uint8_t>(stream.reference.begin() + i * size, stream.reference.begin() + (i + 1) * size);
}

// The slices of a version 3 frame, from its start.
std::vector<std::vector<uint8_t>> Slices(const std::vector<uint8_t>& packet, size_t footer)
{
    std::vector<std::vector<uint8_t>> slices;
    size_t remaining = packet.size();
    // Sizes stand only in the footers, so the walk goes from the end of the packet to its start.
    // It ends because each round removes at least the footer's own bytes. The footer is 8 bytes
    // with slice CRCs and 3 without.
    while (remaining >= footer)
    {
        // The first three footer bytes hold the content size, high byte first, without the footer
        // itself: 00 01 2C is 300 bytes of content, so with an 8-byte footer the slice takes 308.
        const uint8_t* f = packet.data() + remaining - footer;
        size_t total = footer + ((size_t(f[0]) << 16) | (size_t(f[1]) << 8) | f[2]);
        if (total > remaining)
            break;
        remaining -= total;
        // Each slice found lies before the previous one, so inserting at the front leaves
        // slices[0] as the one that starts the packet. Every element keeps its footer.
        slices.insert(slices.begin(), std::vector<uint8_t>(packet.begin() + remaining, packet.begin() + remaining + total));
    }
    // Bytes left over mean that a footer named more than was there, or that the caller passed the
    // wrong footer size.
    EXPECT_EQ(remaining, 0u);
    return slices;
}

// The inverse of Slices when the order is unchanged. Footers are copied as they are, so a slice
// whose content was altered needs its size, and its CRC if it has one, updated beforehand.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& slices)
{
    std::vector<uint8_t> packet;
    for (const auto& s : slices)
        packet.insert(packet.end(), s.begin(), s.end());
    return packet;
}

TEST(Ffv1FrameFaults, NonKeyFrameNamingAnotherQuantisationSetIsRefused)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    // The same configuration record (both table sets) with contexts of set
    // 0 and of the larger set 1.
    ffv1_stream small = Make(dir, "c0", "yuv420p", "32x24", 2, "-level 3 -context 0 -slices 4 -g 2");
    ffv1_stream large = Make(dir, "c1", "yuv420p", "32x24", 2, "-level 3 -context 1 -slices 4 -g 2");
    // Equal records mean both packets are read with the same parameters, so what separates the
    // mixed stream from a sound one is the table set its slices name.
    ASSERT_EQ(small.record, large.record);

    ffv1_stream mixed = small;
    // The key frame sets up contexts for set 0, then the non-key frame wants to continue contexts
    // of set 1, which that key frame did not start.
    mixed.packets = {small.packets[0], large.packets[1]};
    decoded_stream decoded = DecodeStream(mixed, Format(small), nullptr);
    EXPECT_EQ(decoded.failed, (std::vector<int>{0, 1}));
    EXPECT_EQ(decoded.first_error, "FFV1-SLICE-quant_table_index:1");
}

// Decodes packets one after the other into fresh pictures of the given
// formats, with one decoder.
struct sequence_step
{
    // Not owned: the packet has to live until DecodeSequence returns.
    const std::vector<uint8_t>* packet;
    picture_format format;
};

// No configuration record is passed in, so parameters come from the key frames themselves. Each
// result pairs the flag of the done call (0 decoded, 1 failed, -1 never called) with the picture's
// bytes.
std::vector<std::pair<int, std::vector<uint8_t>>> DecodeSequence(const std::vector<sequence_step>& steps, uint32_t w, uint32_t h,
                                                                 ThreadPool* pool, std::string* first_error = nullptr)
{
    std::vector<std::unique_ptr<plane_picture>> pictures;
    // Sized once, before the first Process call: the callbacks keep pointers to the elements, and
    // a vector that grew would leave them dangling.
    std::vector<int> failed(steps.size(), -1);
    {
        // The inner block destroys the decoder before the results are gathered, while the pictures
        // and flags declared outside it are still alive.
        ffv1_frame decoder(pool);
        decoder.TransformCreate = PlaneTransform_Create;
        decoder.SetWidth(w);
        decoder.SetHeight(h);
        for (size_t i = 0; i < steps.size(); i++)
        {
            // Held through a pointer so that a picture stays at its address when the vector grows;
            // the decoder was given that address and may still be writing to it from a worker.
            pictures.push_back(std::make_unique<plane_picture>(w, h, steps[i].format));
            decoder.frame = pictures.back().get();
            int* flag = &failed[i];
            decoder.Process(steps[i].packet->data(), steps[i].packet->size(), [flag](bool f) { *flag = f; });
        }
        // With a pool, Process can return before its frame is done. The error, the flags and the
        // pictures may be read only after this wait.
        decoder.WaitIdle();
        if (first_error)
            *first_error = Error_Get(decoder.parameters) ? Error_Get(decoder.parameters) : "";
    }
    std::vector<std::pair<int, std::vector<uint8_t>>> result;
    for (size_t i = 0; i < steps.size(); i++)
        result.emplace_back(failed[i], pictures[i]->Bytes());
    return result;
}

// One decoder meets 8-bit gray, 16-bit gray and 10-bit YUV with three planes, then the first
// stream again, so state left over from a larger format would show in the last frame. The non-key
// frames directly follow the key frame they depend on.
TEST(Ffv1FrameFaults, InBandKeyFramesChangeCoderDepthAndPlanes)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream a = Make(dir, "a", "gray", "23x15", 1, "-level 1 -coder 0 -context 0");
    ffv1_stream b = Make(dir, "b", "gray16le", "23x15", 2, "-level 1 -coder 1 -g 2");
    ffv1_stream c = Make(dir, "c", "yuv444p10le", "23x15", 2, "-level 0 -coder 0 -context 1 -g 2");
    ThreadPool pool(3);
    pool.init();
    auto result = DecodeSequence({{&a.packets[0], Format(a)},
                                  {&b.packets[0], Format(b)},
                                  {&b.packets[1], Format(b)},
                                  {&c.packets[0], Format(c)},
                                  {&c.packets[1], Format(c)},
                                  {&a.packets[0], Format(a)}},
                                 23, 15, &pool);
    const std::vector<uint8_t> expected[] = {ReferenceFrame(a, 0), ReferenceFrame(b, 0), ReferenceFrame(b, 1),
                                             ReferenceFrame(c, 0), ReferenceFrame(c, 1), ReferenceFrame(a, 0)};
    for (size_t i = 0; i < result.size(); i++)
    {
        EXPECT_EQ(result[i].first, 0) << "frame " << i;
        EXPECT_TRUE(result[i].second == expected[i]) << "frame " << i;
    }
}

// A version 1 key frame whose Parameters fail in their second quantisation
// table, after the first one was replaced by a table of much larger steps.
std::vector<uint8_t> KeyFrameWithFailingTables()
{
    // Writes the in-band header by hand, since an encoder would not produce such tables. The
    // symbols have to come in exactly the order in which the decoder reads them.
    test_support::range_encoder e(default_state_transition);
    // The key-frame bit has a state of its own, apart from the states of the parameters that
    // follow.
    uint8_t key = 128;
    e.Put(key, 1);
    uint8_t s[CONTEXT_SIZE];
    std::fill(std::begin(s), std::end(s), 128);
    e.PutU(s, 1);  // version
    e.PutU(s, 1);  // coder_type
    e.PutU(s, 0);  // colorspace_type
    e.PutU(s, 16); // bits_per_raw_sample
    e.Put(s[0], 0); // chroma_planes
    // The two chroma shifts are part of the header even though the stream has no chroma planes.
    e.PutU(s, 0);
    e.PutU(s, 0);
    e.Put(s[0], 0); // extra_plane
    // Each table is coded with fresh states of 128, hence the refill before the second one.
    uint8_t q[CONTEXT_SIZE];
    std::fill(std::begin(q), std::end(q), 128);
    for (int k = 0; k < 128; k++)
        e.PutU(q, 0); // runs of one entry: steps 0 to 127
    std::fill(std::begin(q), std::end(q), 128);
    // Runs are stored less one, so 200 means a run of 201 entries where a table half has 128. The
    // zeros above are runs of a single entry for the same reason.
    e.PutU(q, 200); // a run longer than the table
    for (int i = 0; i < 64; i++)
        e.PutU(q, 0);
    // Flushes what the range coder still holds; bytes taken before this would lack the end of the
    // header.
    e.Terminate();
    return e.bytes;
}

// Five steps: a sound key frame, the failing one, a non-key frame that has to be refused, then the
// sound key frame and its non-key frame, which have to decode as if nothing had happened.
TEST(Ffv1FrameFaults, FailedInBandParametersRefuseNonKeyFramesUntilAGoodKeyFrame)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream b = Make(dir, "b", "gray16le", "29x17", 2, "-level 1 -coder 1 -context 0 -g 2");
    std::vector<uint8_t> bad = KeyFrameWithFailingTables();
    picture_format f = Format(b);
    std::string first_error;
    auto result = DecodeSequence({{&b.packets[0], f}, {&bad, f}, {&b.packets[1], f}, {&b.packets[0], f}, {&b.packets[1], f}}, 29, 17,
                                 nullptr, &first_error);
    // The key names the run length, which shows that the header was read up to the bad table and
    // not refused earlier for another reason.
    EXPECT_EQ(first_error, "FFV1-HEADER-QuantizationTable-len:1");
    EXPECT_EQ(result[0].first, 0);
    EXPECT_EQ(result[1].first, 1);
    EXPECT_EQ(result[2].first, 1); // its contexts were never set up for the tables in force
    EXPECT_EQ(result[3].first, 0);
    EXPECT_EQ(result[4].first, 0);
    // The last frame continues contexts from the repeated key frame, so an exact match also shows
    // that the right tables are in force again.
    EXPECT_TRUE(result[4].second == ReferenceFrame(b, 1));
}

// A stream, described by its pixel format and encoder options, and a file layout, described by
// kind and flavor, that cannot take its samples.
struct mismatch_case
{
    const char* name;
    const char* pix_fmt;
    const char* options;
    raw_frame_kind kind;
    uint64_t flavor;
};

class LayoutMismatch : public testing::TestWithParam<mismatch_case>
{
};

// Unlike most tests here, this one leaves TransformCreate alone, so the decoder's own choice of
// transform meets the layout. The frames are given nothing but a kind and a flavor.
TEST_P(LayoutMismatch, FailsTheFrameWithoutWriting)
{
    REQUIRE_FFMPEG();
    const mismatch_case& c = GetParam();
    test_support::temp_dir dir;
    ffv1_stream s = Make(dir, "s", c.pix_fmt, "28x16", 2, c.options);
    ThreadPool pool(2);
    pool.init();
    // Frames and flags are declared outside the decoder's block because workers may use both until
    // WaitIdle returns.
    raw_frame frames[2];
    int failed[2] = {-1, -1};
    {
        ffv1_frame decoder(&pool);
        decoder.SetWidth(s.width);
        decoder.SetHeight(s.height);
        decoder.OutOfBand(s.record.data(), s.record.size());
        for (int i = 0; i < 2; i++)
        {
            frames[i].Kind = c.kind;
            frames[i].Flavor = c.flavor;
            decoder.frame = &frames[i];
            // The index is captured by value: the callback may run on a worker after the loop has
            // moved on, when a reference would name another frame or none.
            decoder.Process(s.packets[i].data(), s.packets[i].size(), [&failed, i](bool f) { failed[i] = f; });
        }
        decoder.WaitIdle();
        EXPECT_STREQ(Error_Get(decoder.parameters), "FFV1-FRAME-layout:1");
    }
    EXPECT_EQ(failed[0], 1);
    EXPECT_EQ(failed[1], 1);
}

// The last argument names each test after its case, so the names have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, LayoutMismatch,
    testing::Values(mismatch_case{"ChromaIntoLuma", "yuv420p", "-level 3 -slices 4", RawFrame_DPX, dpx::Raw_Y_8},
                    mismatch_case{"ChromaIntoLumaInBand", "yuv420p", "-level 1", RawFrame_DPX, dpx::Raw_Y_8},
                    mismatch_case{"LumaIntoRgba", "gray", "-level 3", RawFrame_DPX, dpx::Raw_RGBA_8},
                    mismatch_case{"RgbWithoutAlphaIntoRgba", "bgr0", "-level 3 -slices 6", RawFrame_DPX, dpx::Raw_RGBA_8},
                    mismatch_case{"RgbaIntoRgb", "bgra", "-level 3", RawFrame_TIFF, tiff::Raw_RGB_8},
                    mismatch_case{"Depth12IntoDepth16", "gray12le", "-level 3", RawFrame_DPX, dpx::Raw_Y_16_LE},
                    mismatch_case{"Depth10IntoDepth16InBand", "gray10le", "-level 1", RawFrame_TIFF, tiff::Raw_Y_16_LE},
                    mismatch_case{"Rgb16IntoRgb10", "gbrp16le", "-level 3", RawFrame_DPX, dpx::Raw_RGB_10_FilledA_BE},
                    // Samples below 8 bits are restored from 8-bit streams
                    // of the colour their transform reads.
                    mismatch_case{"Rgb16IntoRgb4Planar", "gbrp16le", "-level 3 -slices 4", RawFrame_TIFF, tiff::Raw_RGB_4_Planar},
                    mismatch_case{"RgbaIntoRgb2", "bgra", "-level 3", RawFrame_TIFF, tiff::Raw_RGB_2},
                    mismatch_case{"LumaIntoGrey2", "gray", "-level 3", RawFrame_TIFF, tiff::Raw_Y_2},
                    mismatch_case{"RgbIntoY6", "bgr0", "-level 3", RawFrame_TIFF, tiff::Raw_Y_6},
                    mismatch_case{"ChromaIntoY6InBand", "yuv420p", "-level 1", RawFrame_TIFF, tiff::Raw_Y_6},
                    mismatch_case{"Luma10IntoY6", "gray10le", "-level 3", RawFrame_TIFF, tiff::Raw_Y_6}),
    [](const testing::TestParamInfo<mismatch_case>& info) { return std::string(info.param.name); });

// A frame that yields no slice has no slice job to finish it, so its done call has to come by
// another way. Sound frames before and after show that the decoder stays usable.
TEST(Ffv1FrameFaults, FrameWithoutSliceFailsAtOnce)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream s = Make(dir, "s", "gray", "31x17", 2, "-level 3 -slices 4 -g 2");
    picture_format f = Format(s);
    ThreadPool pool(2);
    pool.init();
    // If a done call were lost, WaitIdle could block for good; the guard turns that into a failure
    // with a message.
    test_support::watchdog guard(60, "the decoder hangs");
    // The cast gives both list elements the type ThreadPool*, without which the list's type cannot
    // be deduced.
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool})
    {
        ffv1_frame decoder(p);
        decoder.TransformCreate = PlaneTransform_Create;
        decoder.SetWidth(s.width);
        decoder.SetHeight(s.height);
        decoder.OutOfBand(s.record.data(), s.record.size());
        const uint8_t stray[1] = {0x80}; // a key-frame bit and nothing a slice could be cut from
        // The key frame is sent again after the two bad packets, because a failed frame leaves
        // nothing for a non-key frame to continue from.
        const std::pair<const uint8_t*, size_t> packets[] = {{s.packets[0].data(), s.packets[0].size()},
                                                             {nullptr, 0},
                                                             {stray, 1},
                                                             {s.packets[0].data(), s.packets[0].size()},
                                                             {s.packets[1].data(), s.packets[1].size()}};
        std::vector<std::unique_ptr<plane_picture>> pictures;
        int failed[5] = {-1, -1, -1, -1, -1};
        for (int i = 0; i < 5; i++)
        {
            pictures.push_back(std::make_unique<plane_picture>(s.width, s.height, f));
            decoder.frame = pictures.back().get();
            decoder.Process(packets[i].first, packets[i].second, [&failed, i](bool e) { failed[i] = e; });
        }
        decoder.WaitIdle();
        EXPECT_EQ(std::vector<int>(failed, failed + 5), (std::vector<int>{0, 1, 1, 0, 0}));
        EXPECT_STREQ(Error_Get(decoder.parameters) ? Error_Get(decoder.parameters) : "", ""); // malformed sizes record no key
        // The last picture is a non-key frame, so it matches only if the repeated key frame left
        // sound contexts.
        EXPECT_TRUE(pictures[4]->Bytes() == ReferenceFrame(s, 1));
    }
}

// A slice names its own cells of the grid in its header, so its place in the packet does not
// decide where it is drawn. What counts is that each cell is covered exactly once.
TEST(Ffv1FrameFaults, EveryCellOfTheSliceGridOnce)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream s = Make(dir, "s", "gray", "37x23", 1, "-level 3 -slices 4 -slicecrc 1 -g 1");
    std::vector<std::vector<uint8_t>> slices = Slices(s.packets[0], 8);
    ASSERT_EQ(slices.size(), 4u);
    picture_format f = Format(s);

    struct variant
    {
        const char* name;
        std::vector<std::vector<uint8_t>> slices;
        int failed;
    };
    // "twice" has four slices for four cells, so counting slices alone would accept it. Each
    // variant keeps slices[0] first.
    std::vector<variant> variants = {
        {"missing", {slices[0], slices[1], slices[3]}, 1},
        {"twice", {slices[0], slices[1], slices[1], slices[3]}, 1},
        {"more than the grid", {slices[0], slices[1], slices[2], slices[3], slices[2]}, 1},
        // The slice at the start of the frame carries the key-frame bit.
        {"reordered", {slices[0], slices[3], slices[1], slices[2]}, 0},
    };
    for (const variant& v : variants)
    {
        SCOPED_TRACE(v.name);
        ffv1_stream changed = s;
        changed.packets = {Join(v.slices)};
        decoded_stream decoded = DecodeStream(changed, f, nullptr);
        EXPECT_EQ(decoded.failed[0], v.failed);
        // Up to four slices are read and then found not to cover the grid, which gives the
        // coverage key. Five are refused while the packet is being cut, before any coverage is
        // known.
        if (v.failed && v.slices.size() <= 4)
            EXPECT_EQ(decoded.first_error, "FFV1-FRAME-slice_coverage:1");
        else if (v.failed)
            EXPECT_EQ(decoded.first_error, ""); // malformed slice sizes record no key
        else
            EXPECT_TRUE(decoded.bytes == s.reference);
    }
}

// Each variant changes one slice in a way found only by the checks at its end. The frame has to be
// reported as failed, yet its samples have to equal the reference.
TEST(Ffv1FrameFaults, SliceFooterChecksKeepTheDecodedSamples)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream s = Make(dir, "s", "gray", "37x23", 1, "-level 3 -slices 4 -slicecrc 1 -g 1");
    std::vector<std::vector<uint8_t>> slices = Slices(s.packets[0], 8);
    ASSERT_EQ(slices.size(), 4u);

    // One byte between the content and the footer of the second slice.
    std::vector<uint8_t> junk = slices[1];
    size_t content = junk.size() - 8;
    // Everything from the footer on moves by one. With 100 bytes of content, the stray byte lands
    // at 100 and the footer begins at 101, where the new size, 101, is written high byte first.
    junk.insert(junk.begin() + std::ptrdiff_t(content), 0x5A);
    junk[content + 1] = uint8_t((content + 1) >> 16);
    junk[content + 2] = uint8_t((content + 1) >> 8);
    junk[content + 3] = uint8_t(content + 1);
    // Sealing again after the edit leaves the stray byte as the one fault; otherwise the CRC key
    // could be reported in its place.
    ASSERT_TRUE(test_support::Crc_Seal(junk)) << "no parity completes the CRC";
    // A CRC parity that does not check.
    std::vector<uint8_t> crc = slices[2];
    // The last four bytes of the footer are the parity, so the content and its size stay
    // untouched.
    crc.back() ^= 0x01;
    // error_status set, the CRC sealed over it.
    std::vector<uint8_t> status = slices[3];
    // The footer is three size bytes, one status byte and four parity bytes, which puts the status
    // fifth from the end.
    status[status.size() - 5] = 1;
    ASSERT_TRUE(test_support::Crc_Seal(status)) << "no parity completes the CRC";

    struct variant
    {
        const char* name;
        std::vector<std::vector<uint8_t>> slices;
        const char* key;
    };
    const variant variants[] = {
        {"junk", {slices[0], junk, slices[2], slices[3]}, "FFV1-SLICE-JUNK:1"},
        {"crc", {slices[0], slices[1], crc, slices[3]}, "FFV1-SLICE-slice_crc_parity:1"},
        {"error_status", {slices[0], slices[1], slices[2], status}, "FFV1-SLICE-error_status:1"},
    };
    for (const variant& v : variants)
    {
        SCOPED_TRACE(v.name);
        ffv1_stream changed = s;
        changed.packets = {Join(v.slices)};
        decoded_stream decoded = DecodeStream(changed, Format(s), nullptr);
        EXPECT_EQ(decoded.failed[0], 1);
        EXPECT_EQ(decoded.first_error, v.key);
        EXPECT_TRUE(decoded.bytes == s.reference);
    }
}

// A damaged slice decoded in a pair whose lines are interleaved: the frame
// fails as when every slice decodes alone, with the same key, and every
// sample comes out the same, the damaged slice's as well as its neighbour's
// (the pictures start zeroed, so unwritten samples compare too).
TEST(Ffv1FrameFaults, DamagedSliceOfAnInterleavedPairDecodesAsAlone)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    // No CRCs: a damage shows only in what the slice decodes.
    ffv1_stream s = Make(dir, "s", "yuv420p10le", "42x26", 1, "-level 3 -coder 1 -slices 4 -slicecrc 0 -g 1");
    // Without slice CRCs the footer is just the three size bytes: no status and no parity.
    const std::vector<std::vector<uint8_t>> slices = Slices(s.packets[0], 3);
    ASSERT_EQ(slices.size(), 4u);

    // The slice with `content` in place of its content, its size updated.
    auto with_content = [](const std::vector<uint8_t>& content) {
        std::vector<uint8_t> slice = content;
        // The same order that Slices reads: 300 bytes of content end in 00 01 2C.
        slice.push_back(uint8_t(content.size() >> 16));
        slice.push_back(uint8_t(content.size() >> 8));
        slice.push_back(uint8_t(content.size()));
        return slice;
    };
    // The lambdas below capture nothing, so they convert to a plain function pointer.
    struct damage
    {
        const char* name;
        // The damaged content from the sound one.
        std::vector<uint8_t> (*apply)(const std::vector<uint8_t>& content);
    };
    const damage damages[] = {
        // Flipped bits in the middle: the slice decodes other samples and
        // ends elsewhere than its content.
        {"flipped",
         [](const std::vector<uint8_t>& c) {
             std::vector<uint8_t> d = c;
             d[d.size() / 2] ^= 0x5A;
             return d;
         }},
        // Cut to a quarter: the slice reads past its end, through the exact
        // decoder, while its neighbour is still far from its own end.
        {"truncated", [](const std::vector<uint8_t>& c) { return std::vector<uint8_t>(c.begin(), c.begin() + std::ptrdiff_t(c.size() / 4)); }},
        // A header of nonsense: the slice does not begin, its neighbour
        // decodes alone.
        {"header", [](const std::vector<uint8_t>& c) { return std::vector<uint8_t>(c.size(), 0xFF); }},
    };
    ThreadPool pool(2);
    pool.init();
    // Damaging slice 0 and then slice 1 puts the fault in either half of the first pair.
    for (const damage& d : damages)
        for (size_t index : {size_t(0), size_t(1)})
        {
            SCOPED_TRACE(std::string(d.name) + " slice " + std::to_string(index));
            std::vector<std::vector<uint8_t>> changed = slices;
            const std::vector<uint8_t>& sound = slices[index];
            // The old three-byte footer is taken off first, so that the damage falls on content
            // alone and with_content can write a footer for the new length.
            changed[index] = with_content(d.apply(std::vector<uint8_t>(sound.begin(), sound.end() - 3)));
            ffv1_stream damaged = s;
            damaged.packets = {Join(changed)};

            // One slice per job gives the result that the interleaved runs below are measured
            // against.
            decoded_stream alone = DecodeStream(damaged, Format(s), nullptr, 1);
            EXPECT_EQ(alone.failed[0], 1);
            EXPECT_NE(alone.first_error, "");
            // Guards the test itself: a damage that left the samples intact would make the
            // comparisons below prove little.
            EXPECT_FALSE(alone.bytes == s.reference);
            // Two slices per job pair up all four; three give a pair and a single slice, then a
            // job with the last one.
            for (uint64_t interleave : {2, 3})
            {
                SCOPED_TRACE("slices per job: " + std::to_string(interleave));
                decoded_stream paired = DecodeStream(damaged, Format(s), nullptr, interleave);
                EXPECT_EQ(paired.failed, alone.failed);
                EXPECT_EQ(paired.first_error, alone.first_error);
                EXPECT_TRUE(paired.bytes == alone.bytes);
                decoded_stream pooled = DecodeStream(damaged, Format(s), &pool, interleave);
                EXPECT_EQ(pooled.failed, alone.failed);
                EXPECT_TRUE(pooled.bytes == alone.bytes);
            }
        }
}

// Plane transforms, except for the slice at the origin, whose transform
// finds no memory.
std::unique_ptr<transform_base> NoMemoryAtOrigin(raw_frame* frame, int colour_kind, uint64_t bits, uint64_t x, uint64_t y, uint64_t w,
                                                 uint64_t h)
{
    // Only the slice that starts at the picture's top left corner has both coordinates zero, so
    // exactly one slice of the frame fails.
    if (x == 0 && y == 0)
        throw std::bad_alloc();
    return PlaneTransform_Create(frame, colour_kind, bits, x, y, w, h);
}

// A slice that finds no memory fails the frame with its own key; the slice
// it was paired with decodes as it does alone.
TEST(Ffv1FrameFaults, SliceWithoutMemoryLeavesItsPairToDecode)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream s = Make(dir, "s", "gbrp10le", "30x18", 1, "-level 3 -coder 1 -slices 4 -g 1");
    // One slice per job again gives the expected outcome, here with the transform of the first
    // slice throwing.
    decoded_stream alone = DecodeStream(s, Format(s), nullptr, 1, NoMemoryAtOrigin);
    EXPECT_EQ(alone.failed[0], 1);
    EXPECT_EQ(alone.first_error, "FFV1-SLICE-memory:1");
    EXPECT_FALSE(alone.bytes == s.reference);
    decoded_stream paired = DecodeStream(s, Format(s), nullptr, 2, NoMemoryAtOrigin);
    EXPECT_EQ(paired.failed, alone.failed);
    EXPECT_EQ(paired.first_error, alone.first_error);
    // Equal bytes mean the partner of the failed slice wrote all it writes when decoded alone,
    // although its pair broke up before the first line.
    EXPECT_TRUE(paired.bytes == alone.bytes);
}

// With "-g 3", frames 0 and 3 are key frames. Damage to frame 0 takes frames 1 and 2 with it,
// since they continue its contexts, and frame 3 starts afresh.
TEST(Ffv1FrameFaults, FailedFrameFailsTheNonKeyFramesOfItsSlot)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream s = Make(dir, "s", "gray", "33x19", 6, "-level 3 -slices 4 -slicecrc 1 -g 3");
    ffv1_stream damaged = s;
    damaged.packets[0][damaged.packets[0].size() / 3] ^= 0x10;
    ThreadPool pool(4);
    pool.init();
    decoded_stream decoded = DecodeStream(damaged, Format(s), &pool);
    EXPECT_EQ(decoded.failed, (std::vector<int>{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(decoded.first_error, "FFV1-SLICE-slice_crc_parity:1");
    size_t frame = s.reference.size() / 6;
    // Compares frames 3 to 5 only; the samples of the failed frames are left open.
    EXPECT_TRUE(std::equal(decoded.bytes.begin() + 3 * frame, decoded.bytes.end(), s.reference.begin() + 3 * frame));
}

TEST(Ffv1FrameFaults, FirstFrameMustBeAKeyFrame)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream s = Make(dir, "s", "gray", "21x13", 2, "-level 3 -slices 4 -g 2");
    ffv1_stream reordered = s;
    // The stream's non-key frame comes first, then the pair in its proper order.
    reordered.packets = {s.packets[1], s.packets[0], s.packets[1]};
    decoded_stream decoded = DecodeStream(reordered, Format(s), nullptr);
    EXPECT_EQ(decoded.failed, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(decoded.first_error, "FFV1-FRAME-key_frame-NOINFIRSTFRAME:1");
    size_t frame = s.reference.size() / 2;
    // Three frames were decoded against two in the reference, so skipping the refused one lines up
    // the rest with the whole reference.
    EXPECT_TRUE(std::equal(decoded.bytes.begin() + frame, decoded.bytes.end(), s.reference.begin()));
}

TEST(Ffv1FrameFaults, SliceCrcOnlyWithCrcsAndNoError)
{
    REQUIRE_FFMPEG();
    test_support::temp_dir dir;
    ffv1_stream with = Make(dir, "a", "gray", "21x13", 1, "-level 3 -slicecrc 1");
    ffv1_stream without = Make(dir, "b", "gray", "21x13", 1, "-level 3 -slicecrc 0");
    // Neither decoder gets a frame: the answer has to come from the configuration record alone.
    ffv1_frame a, b;
    a.OutOfBand(with.record.data(), with.record.size());
    b.OutOfBand(without.record.data(), without.record.size());
    EXPECT_TRUE(a.SliceCrc());
    EXPECT_FALSE(b.SliceCrc());
    // Once an error is recorded, SliceCrc is false even though the stream does carry CRCs.
    Error_Set(a.parameters, "FFV1-SLICE-JUNK:1");
    EXPECT_FALSE(a.SliceCrc());

    EXPECT_FALSE(ffv1_frame::SliceCrc_Error(with.packets[0].data(), with.packets[0].size(), nullptr));
    std::vector<uint8_t> damaged = with.packets[0];
    damaged[2] ^= 1;
    EXPECT_TRUE(ffv1_frame::SliceCrc_Error(damaged.data(), damaged.size(), nullptr));
}

// A frame of random slices, each closed by an 8-byte footer whose CRC
// parity makes the CRC of the slice 0.
std::vector<uint8_t> CrcFrame(size_t slices, size_t slice_bytes, uint32_t seed)
{
    // The fixed seed makes the same frame on every run, and the random extra of up to 999 bytes
    // gives the slices uneven sizes.
    std::mt19937 rng(seed);
    std::vector<uint8_t> frame;
    for (size_t s = 0; s < slices; s++)
    {
        size_t start = frame.size();
        size_t size = slice_bytes + rng() % 1000;
        for (size_t i = 0; i < size; i++)
            frame.push_back(uint8_t(rng()));
        frame.push_back(uint8_t(size >> 16));
        frame.push_back(uint8_t(size >> 8));
        frame.push_back(uint8_t(size));
        frame.push_back(0); // error_status
        // Makes room for the parity, which Crc_Seal then works out over this slice alone, from
        // start to the end of the frame so far.
        frame.resize(frame.size() + 4);
        test_support::Crc_Seal(frame, start);
    }
    return frame;
}

TEST(Ffv1FrameCrc, FindsTheOneBadSliceOfALargeFrame)
{
    std::vector<uint8_t> frame = CrcFrame(48, 120000, 7); // about 5.5 MiB
    ThreadPool pool(8);
    pool.init();
    EXPECT_FALSE(ffv1_frame::SliceCrc_Error(frame.data(), frame.size(), &pool));
    EXPECT_FALSE(ffv1_frame::SliceCrc_Error(frame.data(), frame.size(), nullptr));

    // One flipped bit in every position class: first, middle and last slices.
    for (size_t at : {size_t(10), frame.size() / 2, frame.size() - 20})
    {
        std::vector<uint8_t> bad = frame;
        bad[at] ^= 0x04;
        EXPECT_TRUE(ffv1_frame::SliceCrc_Error(bad.data(), bad.size(), &pool)) << at;
        EXPECT_TRUE(ffv1_frame::SliceCrc_Error(bad.data(), bad.size(), nullptr)) << at;
    }
    // Frames that do not cut into slices.
    std::vector<uint8_t> cut(frame.begin(), frame.end() - 1);
    // Without its last byte the frame's final footer is read one byte too early, so the size found
    // there is wrong.
    EXPECT_TRUE(ffv1_frame::SliceCrc_Error(cut.data(), cut.size(), &pool));
    std::vector<uint8_t> stray = frame;
    // Here all the slices are intact and check; what makes the frame bad is the one byte left at
    // the front that belongs to none.
    stray.insert(stray.begin(), 0);
    EXPECT_TRUE(ffv1_frame::SliceCrc_Error(stray.data(), stray.size(), &pool));
}

TEST(Ffv1FrameCrc, ErrorStatusMakesASliceBad)
{
    std::vector<uint8_t> frame = CrcFrame(3, 100, 3);
    // The last slice's error_status is the fifth byte from the end; a set
    // status with a CRC recomputed to match is still bad.
    size_t start = frame.size() - 8 - (size_t(frame[frame.size() - 8]) << 16 | size_t(frame[frame.size() - 7]) << 8 | frame[frame.size() - 6]);
    // Drops the status and the parity, five bytes, and the next two lines put back a set status
    // and four bytes for the new parity. The size bytes stay as they were.
    frame.resize(frame.size() - 5);
    frame.push_back(1);
    frame.resize(frame.size() + 4);
    test_support::Crc_Seal(frame, start);
    // Proves that the CRC is good, so that the error found next can come only from the status
    // byte.
    ASSERT_EQ(ComputeCrc32(frame.data() + start, frame.size() - start), 0u);
    EXPECT_TRUE(ffv1_frame::SliceCrc_Error(frame.data(), frame.size(), nullptr));
}

} // namespace
