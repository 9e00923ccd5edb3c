/*
 * Computes the geometry of a plane, allocates its bytes and finds where a pixel is written in
 * them, then takes a filled frame through its last step. BufferSize and BitsPerLine both build on
 * LineBitsBeforeEnd, so that allocation and addressing agree on the length of a line. Sizes are
 * worked out in bits and become bytes at the end. Process must run after the payload is written,
 * because it combines In with those bytes before it calls the sink.
 */
#include "core/raw_frame.h"

#include <new>
#include <stdexcept>

namespace
{

uint64_t CheckedMul(uint64_t a, uint64_t b)
{
    uint64_t result;
    if (__builtin_mul_overflow(a, b, &result))
        throw std::bad_alloc();
    return result;
}

uint64_t CheckedAdd(uint64_t a, uint64_t b)
{
    uint64_t result;
    if (__builtin_add_overflow(a, b, &result))
        throw std::bad_alloc();
    return result;
}

// Example: 70 bits at an alignment of 32 leave a rest of 6, so 26 are added to give 96. An
// alignment of 0 returns the value as it is and keeps the modulo from dividing by zero.
uint64_t RoundUp(uint64_t value, uint64_t alignment)
{
    if (!alignment)
        return value;
    uint64_t rest = value % alignment;
    return rest ? CheckedAdd(value, alignment - rest) : value;
}

void XorInto(uint8_t* target, const uint8_t* source, uint64_t size)
{
    for (uint64_t i = 0; i < size; ++i)
        target[i] ^= source[i];
}

} // namespace

raw_frame::plane::plane(uint64_t width, uint64_t height, uint64_t bits_per_block, uint64_t pixels_per_block, uint64_t line_start_bits,
                        int64_t line_end_bits, uint64_t alignment, uint64_t slice_count)
    : line_start_bits_(line_start_bits), line_end_bits_(line_end_bits), alignment_(alignment), line_slice_count_(slice_count),
      width_(width), height_(height), bits_per_block_(bits_per_block), pixels_per_block_(pixels_per_block)
{
    buffer_.Create(BufferSize(width, height, bits_per_block, pixels_per_block, line_start_bits, line_end_bits, alignment));
    if (slice_count)
        buffer_extra_.Create(CheckedMul(CheckedMul(slice_count, height), alignment / 8));
}

uint64_t raw_frame::plane::BufferSize(uint64_t width, uint64_t height, uint64_t bits_per_block, uint64_t pixels_per_block,
                                      uint64_t line_start_bits, int64_t line_end_bits, uint64_t alignment)
{
    if (!pixels_per_block)
        throw std::invalid_argument("raw_frame::plane: 0 pixels per block");

    // The sizes come from decoded picture headers: every step is checked, an
    // impossible geometry fails like an allocation. The line is checked for
    // every plane, so that BitsPerLine never overflows.
    uint64_t line = LineBitsBeforeEnd(width, bits_per_block, pixels_per_block, line_start_bits, alignment);
    uint64_t bits;
    if (line_end_bits >= 0)
        bits = CheckedMul(CheckedAdd(line, uint64_t(line_end_bits)), height);
    else
    {
        // Without line structure only the total is rounded up to whole blocks: 5 by 3 pixels at 2
        // per block are 15 pixels in 8 blocks, where separate lines would take 9.
        uint64_t pixels = CheckedMul(width, height);
        uint64_t blocks = pixels / pixels_per_block + (pixels % pixels_per_block ? 1 : 0);
        bits = CheckedMul(blocks, bits_per_block);
    }
    bits = RoundUp(bits, alignment);
    // Adding 7 before the division could wrap near the 64-bit limit; testing the remainder can
    // not.
    return bits / 8 + (bits % 8 ? 1 : 0);
}

uint64_t raw_frame::plane::LineBitsBeforeEnd(uint64_t width, uint64_t bits_per_block, uint64_t pixels_per_block, uint64_t line_start_bits,
                                             uint64_t alignment)
{
    uint64_t bits = CheckedAdd(line_start_bits, CheckedMul(width / pixels_per_block, bits_per_block));
    // Pixels of a partial block count with the whole bits per pixel. For 4 pixels at 32 bits per
    // 3, that is 32 + 10 = 42 bits, or 64 at an alignment of 32.
    if (uint64_t rest = width % pixels_per_block)
        bits = RoundUp(CheckedAdd(bits, (bits_per_block / pixels_per_block) * rest), alignment);
    return bits;
}

uint64_t raw_frame::plane::BitsPerLine() const
{
    // A negative line end is added as an unsigned quantity: it takes back the
    // bits by which the last, partial block was rounded up.
    return LineBitsBeforeEnd(width_, bits_per_block_, pixels_per_block_, line_start_bits_, alignment_) + uint64_t(line_end_bits_);
}

uint8_t* raw_frame::plane::Buffer_Data(uint64_t x, uint64_t y, bool seam) const
{
    uint8_t* start = buffer_.Data();
    if (!x && !y)
        return start;
    if (line_end_bits_ < 0)
    {
        // Pixels run on across lines, so the block follows from the running pixel number: x = 1, y
        // = 2 at width 5 is pixel 11.
        uint64_t block = (x + y * width_) / pixels_per_block_;
        return start + block * bits_per_block_ / 8;
    }
    // The line-start bits of line y itself are not added.
    uint64_t bit = y * BitsPerLine() + (x / pixels_per_block_) * bits_per_block_;
    uint64_t rest = x % pixels_per_block_;
    if (rest)
    {
        // Example with 96 bits per 8 pixels, alignment 32 and y = 0: pixel 3 begins at bit 36, so
        // the seam unit starts at bit 32. Without the flag pixel 2 counts, which begins at bit 24,
        // in the unit at bit 0.
        if (!seam)
            --rest;
        bit += (bits_per_block_ / pixels_per_block_) * rest;
        if (alignment_)
        {
            uint64_t misalignment = bit % alignment_;
            if (misalignment)
                bit -= misalignment;
            else if (seam)
                bit -= alignment_;
        }
    }
    return start + bit / 8;
}

std::vector<raw_frame::plane*> raw_frame::Planes() const
{
    std::vector<plane*> planes;
    planes.reserve(planes_.size());
    for (const std::unique_ptr<plane>& p : planes_)
        planes.push_back(p.get());
    return planes;
}

void raw_frame::AssignBufferView(const uint8_t* data, uint64_t size)
{
    buffer_ = buffer_or_view(data, size);
}

uint64_t raw_frame::DataSize() const
{
    uint64_t size = buffer_.Size();
    for (const std::unique_ptr<plane>& p : planes_)
        if (p)
            size += p->Buffer().Size();
    return size;
}

uint64_t raw_frame::TotalSize() const
{
    uint64_t data_size = DataSize();
    // In overlaps the payload instead of following it, so the larger of the two counts: 4 bytes
    // before, 100 of payload, 120 of In and 8 after make 132.
    return pre_.Size() + (in_.Size() > data_size ? in_.Size() : data_size) + post_.Size();
}

bool raw_frame::Process()
{
    // In is combined only when it has exactly the payload's length.
    if (!in_.Empty())
    {
        if (!buffer_.Empty() && buffer_.Size() == in_.Size())
            XorInto(buffer_.DataForModification(), in_.Data(), in_.Size());
        // A plane takes In only when it is the sole one, since the payload is then a single run of
        // bytes.
        if (planes_.size() == 1 && planes_[0] && !planes_[0]->Buffer().Empty() && planes_[0]->Buffer().Size() == in_.Size())
            XorInto(planes_[0]->Buffer().Data(), in_.Data(), in_.Size());
    }
    // In is emptied before the sink runs, so the sink sees the combined payload alone. Pre and
    // Post must last until FrameCall returns.
    in_.Clear();
    BytesHandedOn += DataSize();
    if (FrameProcess)
        FrameProcess->FrameCall(this);
    pre_.Clear();
    post_.Clear();
    return false;
}
