// The Golomb-Rice side of FFV1 (RFC 9043, section "Golomb Rice Mode"): an
// MSB-first bit reader, the signed Golomb-Rice code with its escape, and the
// adaptive state of one context.
//
// The reader keeps a bit position rather than a current byte, and reads up to
// 32 bits with one unaligned 8-byte load; reading past the end yields zero
// bits and sets the overflow flag, which the slice decoder checks once at the
// end of the slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class BitStream
{
public:
    void Attach(const uint8_t* data, size_t size)
    {
        data_ = data;
        size_ = size;
        pos_ = 0;
        total_ = uint64_t(size) * 8;
        overflow = false;
    }

    // One bit; 0 and the overflow flag when none is left.
    uint32_t GetB()
    {
        if (pos_ >= total_)
        {
            overflow = true;
            return 0;
        }
        uint32_t bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        pos_++;
        return bit;
    }

    // n bits (0 to 32), most significant first. When fewer than n are left,
    // the stream is used up, the overflow flag is set and the result is 0.
    uint32_t Get4(unsigned n)
    {
        if (total_ - pos_ < n)
        {
            pos_ = total_;
            overflow = true;
            return 0;
        }
        if (n == 0)
            return 0;
        uint32_t v = Peek32() >> (32 - n);
        pos_ += n;
        return v;
    }

    // The next 32 bits without consuming them, zero past the end.
    uint32_t Peek32() const
    {
        size_t byte = size_t(pos_ >> 3);
        uint64_t w;
        if (size_ >= 8 && byte <= size_ - 8)
        {
            std::memcpy(&w, data_ + byte, 8);
            w = __builtin_bswap64(w);
        }
        else
        {
            w = 0;
            for (size_t i = 0; i < 8; i++)
                w = (w << 8) | (byte + i < size_ ? data_[byte + i] : 0);
        }
        return uint32_t((w << (pos_ & 7)) >> 32);
    }

    // Consumes n bits; the caller has checked that they are there.
    void Skip(unsigned n) { pos_ += n; }
    // Consumes everything left and records that more was wanted.
    void Exhaust()
    {
        pos_ = total_;
        overflow = true;
    }

    uint64_t Remain() const { return total_ - pos_; }
    // Bytes touched so far, a partly read byte counting whole.
    size_t Offset_Get() const { return size_t((pos_ + 7) >> 3); }

    bool overflow = false;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint64_t pos_ = 0;
    uint64_t total_ = 0;
};

// Largest Golomb-Rice parameter a context may take. Real streams stay below
// their sample bits plus one (at most 18 here); the bound keeps the shifts
// defined and the values small enough that a crafted stream cannot overflow
// the context sums.
constexpr int GR_MAX_K = 24;

// One signed Golomb-Rice value with parameter k (0 to 31): a unary prefix of
// zero bits ended by a one, then k bits; after 12 zero bits the escape form,
// `bits` raw bits plus 11. The unsigned code maps 0, 1, 2, 3... to
// 0, -1, 1, -2... A prefix cut short by the end of the data counts as ended.
inline int32_t GR_Decode(BitStream& stream, int bits, int k)
{
    uint32_t w = stream.Peek32();
    uint64_t remain = stream.Remain();
    uint32_t zeros = w ? uint32_t(__builtin_clz(w)) : 32;
    uint32_t v;
    if (zeros >= 12 && remain >= 12)
    {
        stream.Skip(12);
        v = stream.Get4(unsigned(bits)) + 11;
    }
    else if (zeros < 12 && zeros < remain)
    {
        stream.Skip(zeros + 1);
        v = (zeros << k) | stream.Get4(unsigned(k));
    }
    else
    {
        // Only zero bits were left: the data ends inside the prefix.
        uint32_t prefix = uint32_t(remain);
        stream.Exhaust();
        v = (prefix << k) | stream.Get4(unsigned(k));
    }
    return int32_t((v >> 1) ^ (0u - (v & 1)));
}

// Adaptive state of one Golomb-Rice context (RFC 9043 "count", "error_sum",
// "drift", "bias"). count stays in 1..128, drift in 1-count..0 between
// values, bias in -128..127; error_sum saturates instead of wrapping.
struct GR_Context
{
    int32_t count = 1;
    int32_t error_sum = 4;
    int32_t drift = 0;
    int32_t bias = 0;

    // Smallest k with (count << k) >= error_sum, at most GR_MAX_K.
    int K() const
    {
        uint32_t e = uint32_t(error_sum);
        uint32_t c = uint32_t(count);
        if (e <= c)
            return 0;
        int k = (31 - __builtin_clz(e - 1)) - (31 - __builtin_clz(c));
        if (k < 0)
            k = 0;
        if ((uint64_t(c) << k) < e)
            k++;
        return k < GR_MAX_K ? k : GR_MAX_K;
    }

    // Adds one decoded value (after the drift-sign flip, before the bias).
    void Add(int32_t v)
    {
        drift += v;
        uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        uint64_t sum = uint64_t(uint32_t(error_sum)) + magnitude;
        error_sum = sum > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(sum);
    }

    void Update()
    {
        if (count == 128)
        {
            count >>= 1;
            error_sum >>= 1;
            drift >>= 1;
        }
        count++;
        if (drift <= -count)
        {
            bias = bias > -128 ? bias - 1 : -128;
            drift = drift + count > 1 - count ? drift + count : 1 - count;
        }
        else if (drift > 0)
        {
            bias = bias < 127 ? bias + 1 : 127;
            drift = drift - count < 0 ? drift - count : 0;
        }
    }
};
