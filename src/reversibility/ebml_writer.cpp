/*
 * Turns element calls into EBML bytes by way of Put_Bytes, which only advances length_ while
 * measuring and copies to that offset in the buffer while writing. Masters opened in the measure
 * pass leave their content lengths in blocks_, and the write pass reads them back in the same
 * opening order. Errors are not returned by the calls but collect in failed_, which stays set
 * until Reset.
 */
#include "reversibility/ebml_writer.h"

#include <cstring>

namespace
{

// Largest value an 8-byte VINT holds: 2^56 - 1 is the reserved all-ones form.
constexpr uint64_t VintMax = (uint64_t(1) << 56) - 2;

} // namespace

// Each byte carries seven value bits: 126 fits in one, while 127 would set all seven and so takes
// two.
uint64_t ebml_writer::EB_Length(uint64_t value)
{
    uint64_t n = 1;
    while (n < 8 && (value >> (7 * n)))
        n++;
    // The value whose bits are all ones is reserved (unknown size in a size
    // field), so it takes one byte more.
    if (n < 8 && value == (uint64_t(1) << (7 * n)) - 1)
        n++;
    return n;
}

uint64_t ebml_writer::UInteger_Length(uint64_t value)
{
    uint64_t n = 1;
    while (n < 8 && (value >> (8 * n)))
        n++;
    return n;
}

void ebml_writer::Put_Bytes(const uint8_t* data, uint64_t size)
{
    if (!write_pass_)
    {
        length_ += size;
        return;
    }
    // Comparing size with capacity_ first keeps the subtraction from wrapping around.
    if (size > capacity_ || length_ > capacity_ - size)
    {
        failed_ = true;
        return;
    }
    if (size)
        std::memcpy(buffer_.get() + length_, data, size);
    length_ += size;
}

void ebml_writer::Put_BigEndian(uint64_t value, uint64_t count)
{
    uint8_t bytes[8];
    for (uint64_t i = 0; i < count; i++)
        bytes[i] = uint8_t(value >> (8 * (count - 1 - i)));
    Put_Bytes(bytes, count);
}

void ebml_writer::Put_EB(uint64_t value)
{
    if (value > VintMax)
    {
        // The clamp keeps the value's bits below the length marker that is ORed in next.
        failed_ = true;
        value = VintMax;
    }
    uint64_t n = EB_Length(value);
    // The marker is the bit just above the 7 * n value bits: 127 with n = 2 goes out as 0x40 0x7F.
    Put_BigEndian(value | (uint64_t(1) << (7 * n)), n);
}

void ebml_writer::UInteger(uint64_t id, uint64_t value)
{
    uint64_t n = UInteger_Length(value);
    Put_EB(id);
    Put_EB(n);
    Put_BigEndian(value, n);
}

void ebml_writer::String(uint64_t id, const std::string& text)
{
    Put_EB(id);
    Put_EB(text.size());
    Put_Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ebml_writer::Payload(uint64_t id, const buffer_base& bytes, uint64_t uncompressed_length)
{
    if (bytes.Empty())
        return;
    uint64_t u_length = EB_Length(uncompressed_length);
    // Subtracting on the right avoids overflow in the sum written as the size field.
    if (bytes.Size() > VintMax - u_length)
    {
        failed_ = true;
        return;
    }
    Put_EB(id);
    Put_EB(u_length + bytes.Size());
    Put_EB(uncompressed_length);
    Put_Bytes(bytes.Data(), bytes.Size());
}

void ebml_writer::Master_Begin(uint64_t id)
{
    Put_EB(id);
    if (!write_pass_)
    {
        // The size field is not counted yet, so length_ here is the content start that Master_End
        // subtracts.
        open_.push_back({blocks_.size(), length_});
        block b;
        b.IdLength = EB_Length(id);
        blocks_.push_back(b);
        return;
    }
    if (next_block_ >= blocks_.size())
    {
        failed_ = true;
        return;
    }
    open_.push_back({next_block_, 0});
    Put_EB(blocks_[next_block_++].ContentLength);
}

void ebml_writer::Master_End(uint64_t outside_length)
{
    if (open_.empty())
    {
        failed_ = true;
        return;
    }
    open_master m = open_.back();
    open_.pop_back();
    if (write_pass_)
        return;
    block& b = blocks_[m.Block];
    uint64_t inside = length_ - m.ContentStart;
    if (outside_length > VintMax || inside > VintMax - outside_length)
    {
        failed_ = true;
        outside_length = 0;
    }
    // Outside bytes count towards the size field but not towards length_, since the buffer never
    // holds them.
    b.ContentLength = inside + outside_length;
    b.SizeLength = EB_Length(b.ContentLength);
    // The size field sits between the ID and the content; counting it now
    // makes the enclosing master, and the total, come out right.
    length_ += b.SizeLength;
}

void ebml_writer::WritePass_Begin()
{
    if (!open_.empty())
        failed_ = true;
    open_.clear();
    if (capacity_ < length_)
    {
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(length_);
        capacity_ = length_;
    }
    // From here on length_ is the write offset, no longer the measured total.
    length_ = 0;
    next_block_ = 0;
    write_pass_ = true;
}

// Keeps buffer_ and capacity_, so a later group that fits needs no new allocation.
void ebml_writer::Reset()
{
    blocks_.clear();
    open_.clear();
    next_block_ = 0;
    length_ = 0;
    write_pass_ = false;
    failed_ = false;
}
