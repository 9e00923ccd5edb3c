/*
 * Pins down how raw frames lay out their planes and what happens to a frame's bytes when it is
 * processed. The plane tests check sizes, addresses and overflow from tables of geometries, with
 * the expected numbers worked out by hand. The frame tests fill the head, tail, payload and In
 * buffers, call Process, and look at what a recording sink saw and at what the frame still holds
 * afterwards. The last test checks how the creation flags are packed into one word.
 */
#include "core/raw_frame.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{

using plane = raw_frame::plane;

// A line is its whole blocks plus the share of a partial one, rounded up to the alignment, plus
// the line end. Ten pixels at 3 per 32 bits give 96 + 10 = 106 valid bits, rounded to 128; a line
// end of -22 takes the padding off again. The extra buffer holds one alignment unit per slice and
// line: 4 * 1080 * 8 bytes = 34560 for v210.
TEST(RawFramePlane, Geometry)
{
    struct
    {
        uint64_t width, height, bits_per_block, pixels_per_block;
        int64_t line_end;
        uint64_t alignment, slices;
        uint64_t bits_per_line, valid_bits_per_line, bytes, extra_bytes;
    } cases[] = {
        // 10-bit luma, 3 pixels in a 32-bit word, lines on words.
        {10, 2, 32, 3, 0, 32, 0, 128, 106, 32, 0},
        // The same continuous: a line is 3 whole words and 10 bits.
        {10, 2, 32, 3, -22, 32, 0, 106, 106, 28, 0},
        // DPX Y 10-bit, alternate end of line, width 1000.
        {1000, 2, 32, 3, -22, 32, 0, 10666, 10666, 2668, 0},
        {1000, 2, 32, 3, 0, 32, 0, 10688, 10666, 2672, 0},
        // 12-bit RGB, 72-bit blocks of 2 pixels, byte aligned, odd width.
        {5, 3, 72, 2, 0, 8, 2, 184, 180, 69, 6},
        // v210: 12 pixels in 32 bytes, lines on 64 bits, 4 slices.
        {48, 1080, 256, 12, 0, 64, 4, 1024, 1024, 138240, 34560},
        // OpenEXR: 48-bit pixels and an 8-byte chunk header per line, no alignment.
        {7, 3, 48, 1, 64, 0, 0, 400, 336, 150, 0},
        // No alignment with a partial block never divides by it.
        {5, 1, 24, 2, 0, 0, 0, 60, 60, 8, 0},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE("width " + std::to_string(c.width) + " line end " + std::to_string(c.line_end));
        plane p(c.width, c.height, c.bits_per_block, c.pixels_per_block, 0, c.line_end, c.alignment, c.slices);
        EXPECT_EQ(p.BitsPerLine(), c.bits_per_line);
        EXPECT_EQ(p.ValidBitsPerLine(), c.valid_bits_per_line);
        EXPECT_EQ(p.Buffer().Size(), c.bytes);
        EXPECT_EQ(p.Buffer_Extra().Size(), c.extra_bytes);
        // The extra buffer has no storage at all unless slices were asked for.
        EXPECT_EQ(p.Buffer_Extra().Data() == nullptr, c.extra_bytes == 0);
        EXPECT_EQ(p.Width(), c.width);
        EXPECT_EQ(p.Height(), c.height);
        EXPECT_EQ(p.BitsPerBlock(), c.bits_per_block);
        EXPECT_EQ(p.PixelsPerBlock(), c.pixels_per_block);
        EXPECT_EQ(p.Line_SliceCount(), c.slices);
        EXPECT_EQ(p.Buffer_Data(0, 0), p.Buffer().Data());
        EXPECT_EQ(p.Buffer_Data(0, 0, true), p.Buffer().Data());
    }
}

TEST(RawFramePlane, BufferDataAddresses)
{
    struct
    {
        uint64_t width, bits_per_block, pixels_per_block;
        int64_t line_end;
        uint64_t alignment;
        uint64_t x, y;
        bool seam;
        uint64_t byte;
    } cases[] = {
        // 12-bit RGB in 72-bit blocks of 2 pixels, byte aligned.
        {6, 72, 2, 0, 8, 1, 0, false, 0},
        {6, 72, 2, 0, 8, 1, 0, true, 4},
        {6, 72, 2, 0, 8, 2, 0, false, 9},
        {6, 72, 2, 0, 8, 2, 0, true, 9},
        {6, 72, 2, 0, 8, 3, 1, false, 27 + 9},
        {6, 72, 2, 0, 8, 3, 1, true, 27 + 13},
        // 10-bit, 3 pixels per 32-bit word: pixel 1 begins at bit 10 (inside
        // word 0), pixel 3 on the next word.
        {10, 32, 3, 0, 32, 1, 0, false, 0},
        {10, 32, 3, 0, 32, 1, 0, true, 0},
        {10, 32, 3, 0, 32, 2, 0, false, 0},
        {10, 32, 3, 0, 32, 3, 0, true, 4},
        {10, 32, 3, 0, 32, 4, 1, false, 16 + 4},
        // A pixel that begins exactly on a unit boundary: with the seam flag
        // the unit before (shared with the slice on the left).
        {8, 32, 4, 0, 8, 1, 0, true, 0},
        {8, 32, 4, 0, 8, 2, 0, true, 1},
        {8, 32, 4, 0, 8, 2, 0, false, 1},
        // Continuous plane: blocks counted across lines.
        {10, 32, 3, -22, 32, 2, 1, false, 16},
        {10, 32, 3, -22, 32, 2, 1, true, 16},
        {10, 32, 3, -22, 32, 0, 1, false, 12},
        // No alignment.
        {5, 24, 2, 0, 0, 3, 0, true, 4},
        {5, 24, 2, 0, 0, 3, 0, false, 3},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE("x " + std::to_string(c.x) + " y " + std::to_string(c.y) + (c.seam ? " seam" : ""));
        // Two lines are enough for the rows with y = 1, and no slices are asked for: the seam
        // address is computed from the geometry alone.
        plane p(c.width, 2, c.bits_per_block, c.pixels_per_block, 0, c.line_end, c.alignment, 0);
        EXPECT_EQ(uint64_t(p.Buffer_Data(c.x, c.y, c.seam) - p.Buffer().Data()), c.byte);
    }
}

TEST(RawFramePlane, ImpossibleGeometryFailsLikeAnAllocation)
{
    // 2^40 * 2^40 * 64 bits is 2^86, far past 64 bits. The next line repeats it with a negative
    // line end, and the one after overflows through the slice count, 2^62 slices on 16 lines.
    EXPECT_THROW(plane(uint64_t(1) << 40, uint64_t(1) << 40, 64, 1, 0, 0, 8, 0), std::bad_alloc);
    EXPECT_THROW(plane(uint64_t(1) << 40, uint64_t(1) << 40, 64, 1, 0, -1, 8, 0), std::bad_alloc);
    EXPECT_THROW(plane(16, 16, 64, 1, 0, 0, 8, uint64_t(1) << 62), std::bad_alloc);
    // Zero pixels per block would be a division by zero, so it is refused as a bad argument and
    // not as a size that cannot be had.
    EXPECT_THROW(plane(16, 16, 64, 0, 0, 0, 8, 0), std::invalid_argument);
    // A line that does not fit fails even where no line is stored, so that
    // BitsPerLine of a built plane is always exact.
    EXPECT_THROW(plane(uint64_t(1) << 62, 0, 32, 3, 0, -22, 32, 0), std::bad_alloc);
}

TEST(RawFramePlane, LineBitsBeforeEnd)
{
    // The line start is counted in: 16 + 7 * 48 = 352. In the last row half a block, 4 bits, is
    // rounded up to an alignment of 2^64 - 8, the largest multiple of 8 that 64 bits hold.
    struct
    {
        uint64_t width, bits_per_block, pixels_per_block, line_start, alignment, bits;
    } cases[] = {
        // Only a partial last block is rounded to the alignment.
        {9, 32, 3, 0, 32, 96},
        {10, 32, 3, 0, 32, 128},
        {5, 72, 2, 0, 8, 184},
        {5, 24, 2, 0, 0, 60},
        {7, 48, 1, 16, 0, 352},
        // Rounding reaches the last unit that fits.
        {1, 8, 2, 0, UINT64_MAX - (UINT64_MAX % 8), UINT64_MAX - (UINT64_MAX % 8)},
    };
    for (auto& c : cases)
        EXPECT_EQ(plane::LineBitsBeforeEnd(c.width, c.bits_per_block, c.pixels_per_block, c.line_start, c.alignment), c.bits)
            << "width " << c.width;
    // Three separate places to overflow: the product of blocks and bits (2^66), adding the line
    // start (2^64 - 64 plus 64), and the rounding, where 2^63 + 4 bits would go up to twice the
    // alignment of 2^63 + 1.
    EXPECT_THROW(plane::LineBitsBeforeEnd(uint64_t(1) << 60, 64, 1, 0, 0), std::bad_alloc);
    EXPECT_THROW(plane::LineBitsBeforeEnd(1, 64, 1, UINT64_MAX - 63, 0), std::bad_alloc);
    EXPECT_THROW(plane::LineBitsBeforeEnd((uint64_t(1) << 61) + 1, 8, 2, 0, (uint64_t(1) << 63) + 1), std::bad_alloc);
}

// Copies what it is shown during the call, because Process empties the head and tail before it
// returns and a look at the frame afterwards would find nothing.
struct recording_sink : raw_frame_process
{
    void FrameCall(raw_frame* frame) override
    {
        ++calls;
        pre = std::string(frame->Pre());
        post = std::string(frame->Post());
        in_size = frame->In().Size();
        payload = std::string(frame->Buffer());
    }
    int calls = 0;
    std::string pre, post, payload;
    // Starts at a value the tests do not expect, so that a 0 seen later must have come from the
    // call.
    uint64_t in_size = 99;
};

// Builds a buffer with storage of its own, filled from the text. Empty text skips the copy, as
// memcpy must not be given a null pointer even for zero bytes.
buffer_or_view Owned(const std::string& text)
{
    buffer_or_view b;
    b.Create(text.size());
    if (!text.empty())
        std::memcpy(b.DataForModification(), text.data(), text.size());
    return b;
}

TEST(RawFrame, NewFrameAndPlaneAccess)
{
    raw_frame frame;
    EXPECT_EQ(frame.Flavor, 0u);
    EXPECT_EQ(frame.Kind, RawFrame_None);
    EXPECT_EQ(frame.FrameProcess, nullptr);
    EXPECT_EQ(frame.BytesHandedOn, 0u);
    EXPECT_EQ(frame.OrderNumber, UINT64_MAX);
    EXPECT_EQ(frame.FinalizeCallback, nullptr);
    EXPECT_EQ(frame.Plane(0), nullptr);
    EXPECT_TRUE(frame.Planes().empty());

    auto owned = std::make_unique<plane>(4, 4, 8, 1, 0, 0, 8, 0);
    // The address is noted before ownership moves to the frame, to show later that the frame holds
    // this very plane and that swapping hands it over without a copy.
    plane* p = owned.get();
    frame.AddPlane(std::move(owned));
    EXPECT_EQ(frame.Plane(0), p);
    EXPECT_EQ(frame.Plane(1), nullptr);
    EXPECT_EQ(frame.Plane(SIZE_MAX), nullptr);

    raw_frame other;
    frame.SwapPlanes(other);
    EXPECT_EQ(frame.Plane(0), nullptr);
    EXPECT_EQ(other.Plane(0), p);

    frame.Finalize(1, 1); // no callback: nothing
    // The lambda captures nothing, which lets it convert to a plain function pointer, so the
    // values it receives have to leave through statics.
    static uint64_t seen_x, seen_y;
    static raw_frame* seen_frame;
    frame.FinalizeCallback = [](raw_frame* f, uint64_t x, uint64_t y) {
        seen_frame = f;
        seen_x = x;
        seen_y = y;
    };
    frame.Finalize(4, 2);
    EXPECT_EQ(seen_frame, &frame);
    EXPECT_EQ(seen_x, 4u);
    EXPECT_EQ(seen_y, 2u);
}

// Total size is head plus tail plus the larger of In and payload, not their sum. First that is
// 2048 + 100 with no payload yet; then the payload is 32 + 8 = 40, still below 100, and the tail
// adds 4.
TEST(RawFrame, SizesCountThePayloadAndTheLongerOfInAndData)
{
    raw_frame frame;
    frame.SetPre(Owned(std::string(2048, 'h')));
    frame.SetIn(Owned(std::string(100, 'i')));
    EXPECT_EQ(frame.DataSize(), 0u);
    EXPECT_EQ(frame.TotalSize(), 2148u);

    frame.AddPlane(std::make_unique<plane>(10, 2, 32, 3, 0, 0, 32, 4)); // 32 bytes, seams not counted
    frame.Buffer().Create(8);
    frame.SetPost(Owned("tail"));
    EXPECT_EQ(frame.DataSize(), 40u);
    EXPECT_EQ(frame.TotalSize(), 2048u + 100 + 4);
}

TEST(RawFrame, ProcessXorsInOfTheSameLengthIntoTheMainBuffer)
{
    const uint8_t source[4] = {0x00, 0xFF, 0x0F, 0xAA};
    raw_frame frame;
    recording_sink sink;
    frame.FrameProcess = &sink;
    // The frame only views this constant array here, so the XOR has to work on a copy.
    frame.AssignBufferView(source, 4);
    frame.SetPre(Owned("head"));
    frame.SetPost(Owned("tail"));
    frame.SetIn(Owned(std::string("\x01\x01\xF0\x0A", 4)));
    EXPECT_FALSE(frame.Process());
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.pre, "head");
    EXPECT_EQ(sink.post, "tail");
    // In is already used up and empty when the sink is called; the sink sees the finished payload
    // together with the head and tail.
    EXPECT_EQ(sink.in_size, 0u);
    EXPECT_EQ(sink.payload, std::string("\x01\xFE\xFF\xA0", 4));
    EXPECT_EQ(source[1], 0xFF); // the viewed bytes were copied before the change
    EXPECT_TRUE(frame.Pre().Empty());
    EXPECT_TRUE(frame.Post().Empty());
    EXPECT_TRUE(frame.In().Empty());
    // Counts the payload alone: the 4 bytes of head and the 4 of tail are left out.
    EXPECT_EQ(frame.BytesHandedOn, 4u);
}

// Three bytes of In against a payload of four: nothing is XORed, yet In and the head are still
// dropped.
TEST(RawFrame, ProcessLeavesThePayloadForInOfAnotherLength)
{
    raw_frame frame;
    frame.Buffer().Create(4);
    std::memset(frame.Buffer().DataForModification(), 7, 4);
    frame.SetIn(Owned("xyz"));
    frame.SetPre(Owned("head"));
    frame.Process(); // no sink
    EXPECT_EQ(std::string(frame.Buffer()), std::string(4, 7));
    EXPECT_TRUE(frame.In().Empty());
    EXPECT_TRUE(frame.Pre().Empty());
    EXPECT_EQ(frame.BytesHandedOn, 4u);
    // The payload stays in the frame after processing, so a second call hands on the same 4 bytes
    // again and the count adds up, even without a sink.
    frame.Process();
    EXPECT_EQ(frame.BytesHandedOn, 8u);
}

TEST(RawFrame, ProcessXorsInIntoASinglePlaneOnly)
{
    raw_frame frame;
    frame.AddPlane(std::make_unique<plane>(4, 1, 8, 1, 0, 0, 8, 0)); // 4 bytes
    plane* p = frame.Plane(0);
    std::memset(p->Buffer().Data(), 0x11, 4);
    frame.SetIn(Owned(std::string("\x01\x02\x03\x04", 4)));
    frame.Process();
    // 0x11 XORed with 1, 2, 3 and 4 gives 0x10, 0x13, 0x12 and 0x15.
    EXPECT_EQ(std::string(p->Buffer()), std::string("\x10\x13\x12\x15", 4));

    frame.AddPlane(std::make_unique<plane>(4, 1, 8, 1, 0, 0, 8, 0));
    plane* q = frame.Plane(1);
    std::memset(q->Buffer().Data(), 0x22, 4);
    // In now has the length of each plane but not of both together, and neither plane changes. The
    // first one keeps the result of the earlier call.
    frame.SetIn(Owned(std::string("\x01\x02\x03\x04", 4)));
    frame.Process();
    EXPECT_EQ(std::string(p->Buffer()), std::string("\x10\x13\x12\x15", 4));
    EXPECT_EQ(std::string(q->Buffer()), std::string(4, 0x22));
    // The first call handed on one plane of 4 bytes, the second both planes, 8 bytes.
    EXPECT_EQ(frame.BytesHandedOn, 4u + 8u);
}

TEST(RawFrame, CreationFlagsWord)
{
    raw_frame_create_flags flags = CreateFlags_Make(10, true, false, 1, 0, 1, 4);
    // Sample bits and slices are stored less one, 10 as 9 and 4 as 3. The subsampling arguments
    // are powers of two and are stored as divisors: 1 becomes 2 at bit 8, and 0 becomes 1 at bit
    // 12.
    EXPECT_EQ(flags, 9u | 1u << 6 | 2u << 8 | 1u << 12 | 1u << 16 | 3u << 24);
    EXPECT_EQ(CreateFlags_BitsPerRawSample(flags), 10u);
    EXPECT_TRUE(CreateFlags_ChromaPlanes(flags));
    EXPECT_FALSE(CreateFlags_Alpha(flags));
    EXPECT_EQ(CreateFlags_HorizontalDivisor(flags), 2u);
    EXPECT_EQ(CreateFlags_VerticalDivisor(flags), 1u);
    EXPECT_EQ(CreateFlags_ColorSpace(flags), 1u);
    EXPECT_EQ(CreateFlags_SlicesPerLine(flags), 4u);
    // A single slice is stored as 0 and must read back as 1.
    EXPECT_EQ(CreateFlags_SlicesPerLine(CreateFlags_Make(16, false, true, 0, 0, 0, 1)), 1u);
    EXPECT_TRUE(CreateFlags_Alpha(CreateFlags_Make(16, false, true, 0, 0, 0, 1)));
}

} // namespace
