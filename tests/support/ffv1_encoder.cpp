/*
 * Encodes FFV1 symbols in two independent ways: range_encoder turns bits with adaptive
 * probabilities into bytes, and golombrice_encoder turns residuals into codes in a bit_writer. The
 * range coder's symbol methods all go through Put, which narrows an interval while Shift and Emit
 * send out finished bytes, until Terminate closes the code. In the Golomb-Rice coder Plane_Set
 * must come before the first Put, because it selects the contexts; zeros in a run are only counted
 * until a nonzero residual or the end of the line writes them.
 */
#include "support/ffv1_encoder.h"

#include <cstring>
#include <stdexcept>

namespace test_support
{

range_encoder::range_encoder(const uint8_t one_state[256])
{
    std::memcpy(one_, one_state, 256);
    zero_[0] = 0;
    // A state is the chance of a 1 in 256ths, so a 0 is the same step seen from the other side: if
    // one_[120] is 130, zero_[136] is 126. Index 0 is set apart because its mirror, 256, is
    // outside the table.
    for (int i = 1; i < 256; i++)
        zero_[i] = uint8_t(256 - one_[256 - i]);
}

// The code value is kept as the bytes already emitted plus a 16-bit window
// (low_) whose bit 16 is a carry into the emitted bytes.
void range_encoder::Emit(uint32_t byte_and_carry)
{
    // The carry passes through trailing 0xFF bytes to the first that can take it: 12 FF followed
    // by 0x103 becomes 13 00 03.
    if (byte_and_carry & 0x100)
    {
        size_t i = bytes.size();
        while (i > 0 && bytes[i - 1] == 0xFF)
            bytes[--i] = 0;
        if (i == 0)
            throw std::logic_error("range_encoder: carry out of the first byte");
        bytes[i - 1]++;
    }
    bytes.push_back(uint8_t(byte_and_carry));
}

void range_encoder::Shift()
{
    Emit(low_ >> 8);
    low_ = (low_ & 0xFF) << 8;
    range_ <<= 8;
}

void range_encoder::Put(uint8_t& state, int bit)
{
    // A 1 takes the upper r1 of the interval, a 0 the rest below. At the start, state 128 and bit
    // 1 make low_ and range_ both 0x7F80.
    uint32_t r1 = (range_ * state) >> 8;
    if (!bit)
    {
        range_ -= r1;
        state = zero_[state];
    }
    else
    {
        low_ += range_ - r1;
        range_ = r1;
        state = one_[state];
    }
    // Must come before the loop, which would not end on a zero range.
    if (range_ == 0)
        throw std::logic_error("range_encoder: a bit of probability zero (state 0 or past 248)");
    while (range_ < 0x100)
        Shift();
}

void range_encoder::PutU(uint8_t* states, uint32_t value)
{
    if (value == 0)
    {
        Put(states[0], 1);
        return;
    }
    Put(states[0], 0);
    // The exponent goes out in unary, then the bits below the leading one. For 5, e is 2: 1, 1, 0
    // use states 1 to 3, then 0 and 1 use states 23 and 22. Zero has already returned, as
    // __builtin_clz(0) is undefined.
    int e = 31 - __builtin_clz(value);
    for (int i = 0; i < e; i++)
        Put(states[1 + (i < 9 ? i : 9)], 1);
    Put(states[1 + (e < 9 ? e : 9)], 0);
    for (int i = e - 1; i >= 0; i--)
        Put(states[22 + (i < 9 ? i : 9)], (value >> i) & 1);
}

void range_encoder::PutS(uint8_t* states, int32_t value)
{
    // Unsigned negation also works for the lowest int32_t.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    PutU(states, magnitude);
    if (magnitude)
    {
        int e = 31 - __builtin_clz(magnitude);
        Put(states[11 + (e < 10 ? e : 10)], value < 0);
    }
}

void range_encoder::PutExponentOnes(uint8_t* states, int count)
{
    Put(states[0], 0);
    for (int i = 0; i < count; i++)
        Put(states[1 + (i < 9 ? i : 9)], 1);
}

size_t range_encoder::Terminate()
{
    // range_ is at least 0x100 after a Put, so rounding up stays inside the interval: 0x1234
    // becomes 0x1333, and the byte 0x13 stands for 0x1300.
    low_ += 0xFF;
    Emit(low_ >> 8);
    low_ = 0;
    range_ = 0xFF00;
    return bytes.size();
}

void bit_writer::Put(uint32_t value, unsigned n)
{
    for (unsigned i = n; i-- > 0;)
    {
        if ((bits_ & 7) == 0)
            bytes_.push_back(0);
        if ((value >> i) & 1)
            bytes_.back() |= uint8_t(0x80 >> (bits_ & 7));
        bits_++;
    }
}

std::vector<uint8_t> bit_writer::Bytes() const
{
    return bytes_;
}

// Keeps the log2_run pointer and not a copy, so the table must outlive the encoder.
golombrice_encoder::golombrice_encoder(std::vector<uint64_t> context_counts, int bits, const uint8_t* log2_run)
    : log2_run_(log2_run), bits_(bits)
{
    for (uint64_t n : context_counts)
        contexts_.emplace_back(n);
}

void golombrice_encoder::Reset()
{
    if (in_line_)
        LineEnd();
    // The contexts keep their adapted values; only the run length starts over.
    run_index_ = 0;
}

void golombrice_encoder::Plane_Set(size_t index, uint32_t width)
{
    if (in_line_)
        LineEnd();
    current_ = &contexts_.at(index);
    width_ = width;
    in_line_ = true;
    run_mode_ = false;
    pending_ = 0;
}

void golombrice_encoder::LineEnd()
{
    if (run_mode_)
    {
        // The run goes to the end of the line: full runs only, the last one
        // allowed to reach past it.
        while (pending_ > 0)
        {
            writer.PutBit(1);
            uint32_t run = uint32_t(1) << log2_run_[run_index_];
            if (run <= pending_)
            {
                if (run_index_ < 40)
                    run_index_++;
                pending_ -= run;
            }
            else
                pending_ = 0;
        }
    }
    run_mode_ = false;
    in_line_ = false;
}

void golombrice_encoder::Put(int32_t context, int32_t residual)
{
    // Context 0 opens run mode; after that the context is not looked at until a nonzero residual
    // ends the run.
    if (!run_mode_ && context != 0)
    {
        PutValue((*current_).at(size_t(context)), residual);
        return;
    }
    run_mode_ = true;
    if (residual == 0)
    {
        pending_++;
        return;
    }
    while (pending_ >= (uint32_t(1) << log2_run_[run_index_]))
    {
        writer.PutBit(1);
        pending_ -= uint32_t(1) << log2_run_[run_index_];
        if (run_index_ < 40)
            run_index_++;
    }
    writer.PutBit(0);
    if (run_index_ > 0)
    {
        writer.Put(pending_, log2_run_[run_index_]);
        run_index_--;
    }
    // A run can't end on a zero, so positive residuals move down to fill that code: 1 is written
    // as 0, while -1 stays.
    PutValue((*current_).at(size_t(context)), residual > 0 ? residual - 1 : residual);
    run_mode_ = false;
    pending_ = 0;
}

void golombrice_encoder::PutValue(state& s, int32_t residual)
{
    // Smallest k with count << k >= error_sum, bounded like the decoder.
    int k = 0;
    while (k < 24 && (int64_t(s.count) << k) < s.error_sum)
        k++;
    int32_t half = int32_t(1) << (bits_ - 1);
    // v such that v + bias, folded into the sample bits, is the residual.
    int64_t v = int64_t(residual) - s.bias;
    // Wraps v into the sample range: with 8 bits, 200 becomes -56. Adding span again is needed
    // because % keeps a negative sign.
    int64_t span = int64_t(1) << bits_;
    v = ((v + half) % span + span) % span - half;
    int64_t coded = (2 * int64_t(s.drift) + s.count < 0) ? -1 - v : v;
    // Folds 0, -1, 1, -2 into 0, 1, 2, 3. A new context has k = 2, so residual 3 gives m = 6 and
    // the bits 0, 1, 10.
    uint64_t m = coded >= 0 ? uint64_t(2 * coded) : uint64_t(-2 * coded - 1);
    if ((m >> k) < 12)
    {
        for (uint64_t i = 0; i < (m >> k); i++)
            writer.PutBit(0);
        writer.PutBit(1);
        writer.Put(uint32_t(m), unsigned(k));
    }
    else
    {
        for (int i = 0; i < 12; i++)
            writer.PutBit(0);
        writer.Put(uint32_t(m - 11), unsigned(bits_));
    }
    s.drift += int32_t(v);
    s.error_sum += int32_t(v < 0 ? -v : v);
    if (s.count == 128)
    {
        s.count >>= 1;
        s.error_sum >>= 1;
        s.drift >>= 1;
    }
    s.count++;
    // Moves bias one step at most and brings drift back between -count + 1 and 0. After that
    // residual 3, drift is 3 and count 2, so bias becomes 1 and drift is cut to 0.
    if (s.drift <= -s.count)
    {
        if (s.bias > -128)
            s.bias--;
        s.drift += s.count;
        if (s.drift <= -s.count)
            s.drift = -s.count + 1;
    }
    else if (s.drift > 0)
    {
        if (s.bias < 127)
            s.bias++;
        s.drift -= s.count;
        if (s.drift > 0)
            s.drift = 0;
    }
}

std::vector<uint8_t> golombrice_encoder::Finish()
{
    if (in_line_)
        LineEnd();
    return writer.Bytes();
}

} // namespace test_support
