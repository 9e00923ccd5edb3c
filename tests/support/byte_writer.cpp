/*
 * Builds binary test data in a growing byte vector. Multi-byte values, floats included, end up in
 * one of two loops, low byte first or high byte first, and the writer's current byte order picks
 * one unless the call names it. Size fields are written as zeros, remembered on a stack and
 * patched when closed, so nested chunks must be closed innermost first.
 */
#include "support/byte_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace test_support
{

byte_writer& byte_writer::U8(uint8_t v)
{
    bytes_.push_back(v);
    return *this;
}

byte_writer& byte_writer::Le(uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

byte_writer& byte_writer::Be(uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

byte_writer& byte_writer::F32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

byte_writer& byte_writer::F64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U64(bits);
}

// Stores sign and exponent in 2 bytes and the mantissa in 8. Zero skips the computation and gives
// ten zero bytes.
byte_writer& byte_writer::Extended80(long double v)
{
    uint16_t sign_exponent = 0;
    uint64_t mantissa = 0;
    if (v < 0)
    {
        sign_exponent = 0x8000;
        v = -v;
    }
    if (v != 0)
    {
        int exponent;
        long double fraction = std::frexp(v, &exponent); // v = fraction * 2^exponent, fraction in [0.5, 1)
        // The format keeps its leading 1 bit explicitly, so the mantissa counts as 1.x, one power
        // below what frexp returns. For 44100, frexp gives exponent 16, so 16 - 1 + 16383 = 0x400E
        // is stored with mantissa 0xAC44000000000000.
        sign_exponent |= uint16_t(exponent - 1 + 16383);
        mantissa = uint64_t(std::ldexp(fraction, 64));
    }
    B16(sign_exponent);
    return B64(mantissa);
}

byte_writer& byte_writer::Bytes(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

byte_writer& byte_writer::FixedText(const std::string& text, size_t width)
{
    size_t n = text.size() < width ? text.size() : width;
    Bytes(text.data(), n);
    return Fill(width - n);
}

byte_writer& byte_writer::Fill(size_t count, uint8_t value)
{
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

// Counts from the start of the buffer, not of the current chunk; alignment must not be 0.
byte_writer& byte_writer::Align(size_t alignment, uint8_t value)
{
    while (bytes_.size() % alignment)
        bytes_.push_back(value);
    return *this;
}

void byte_writer::Patch(size_t offset, uint64_t v, int n, bool big_endian)
{
    // Subtracting the offset, once it is known to be in range, avoids an overflow in offset + n.
    // Nothing is changed when this throws.
    if (offset > bytes_.size() || size_t(n) > bytes_.size() - offset)
        throw std::out_of_range("patch beyond the written bytes");
    for (int i = 0; i < n; i++)
        bytes_[offset + i] = uint8_t(v >> (8 * (big_endian ? n - 1 - i : i)));
}

void byte_writer::PatchU16(size_t offset, uint16_t v) { Patch(offset, v, 2, big_endian_); }
void byte_writer::PatchU32(size_t offset, uint32_t v) { Patch(offset, v, 4, big_endian_); }
void byte_writer::PatchL32(size_t offset, uint32_t v) { Patch(offset, v, 4, false); }
void byte_writer::PatchB32(size_t offset, uint32_t v) { Patch(offset, v, 4, true); }
void byte_writer::PatchU64(size_t offset, uint64_t v) { Patch(offset, v, 8, big_endian_); }

void byte_writer::OpenSize32()
{
    open_sizes_.push_back(bytes_.size());
    U32(0);
}

void byte_writer::CloseSize32(bool pad_odd)
{
    if (open_sizes_.empty())
        throw std::logic_error("no open size field");
    size_t at = open_sizes_.back();
    open_sizes_.pop_back();
    // Leaves out the 4-byte field itself: a field at offset 4 in an 11-byte buffer gets 3. A pad
    // byte added below is not part of this size but does count in the enclosing chunk.
    size_t size = bytes_.size() - at - 4;
    PatchU32(at, uint32_t(size));
    if (pad_odd && (size & 1))
        U8(0);
}

} // namespace test_support
