// The byte-aligned pixel layouts (one pixel per block: 8-bit bytes, 16-bit
// values, 12-bit values shifted into 16 bits, 10-bit filled words): one
// template over where the components come from and how a pixel is stored,
// shared by the DPX and TIFF reversible-colour and passthrough classes.
#pragma once

#include "decode/transform/rct_avx2.h"
#include "decode/transform/transform_base.h"

// Components of pixel i.
template <int N, bool Exchanged, bool Alpha>
struct source_rct
{
    static constexpr int Components = Alpha ? 4 : 3;
    // RGB layouts take exactly Y, Cb and Cr; RGBA layouts need alpha too.
    static bool Accepts(const int32_t* p1, const int32_t* p2, const int32_t* p3)
    {
        return p1 && p2 && (Alpha ? p3 != nullptr : p3 == nullptr);
    }
    static void Get(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3, uint64_t i, uint32_t* k)
    {
        Rct_Pixel<N, Exchanged>(p0[i], p1[i], p2[i], k[0], k[1], k[2]);
        if constexpr (Alpha)
            k[3] = uint32_t(p3[i]);
    }
};

struct source_luma
{
    static constexpr int Components = 1;
    static bool Accepts(const int32_t* p1, const int32_t* p2, const int32_t* p3) { return !p1 && !p2 && !p3; }
    static void Get(const int32_t* p0, const int32_t*, const int32_t*, const int32_t*, uint64_t i, uint32_t* k) { k[0] = uint32_t(p0[i]); }
};

// One byte per component.
template <int C>
struct store_bytes
{
    static constexpr uint64_t Bytes = C;
    static void Pixel(uint8_t* out, const uint32_t* k)
    {
        for (int c = 0; c < C; ++c)
            out[c] = uint8_t(k[c]);
    }
};

// One 16-bit value per component, shifted left by Shift (12-bit filled: 4).
template <int C, int Shift, bool BigEndian>
struct store_values16
{
    static constexpr uint64_t Bytes = 2 * C;
    static void Pixel(uint8_t* out, const uint32_t* k)
    {
        for (int c = 0; c < C; ++c)
            Put16<BigEndian>(out + 2 * c, k[c] << Shift);
    }
};

// One 32-bit word per pixel: K1 << 22 | K2 << 12 | K3 << 2.
template <bool BigEndian>
struct store_word10
{
    static constexpr uint64_t Bytes = 4;
    static void Pixel(uint8_t* out, const uint32_t* k) { Put32<BigEndian>(out, k[0] << 22 | k[1] << 12 | k[2] << 2); }
};

// The vector kernel of a (source, store) pair: none by default.
template <class Source, class Store>
struct vector_kernel
{
    static uint64_t Run(uint8_t*, const int32_t*, const int32_t*, const int32_t*, uint64_t) { return 0; }
};
template <>
struct vector_kernel<source_rct<10, true, false>, store_word10<false>>
{
    static uint64_t Run(uint8_t* out, const int32_t* p0, const int32_t* p1, const int32_t* p2, uint64_t w)
    {
        return Avx2_IsSupported() ? Rct10_Avx2_LE(out, p0, p1, p2, w) : 0;
    }
};
template <>
struct vector_kernel<source_rct<10, true, false>, store_word10<true>>
{
    static uint64_t Run(uint8_t* out, const int32_t* p0, const int32_t* p1, const int32_t* p2, uint64_t w)
    {
        return Avx2_IsSupported() ? Rct10_Avx2_BE(out, p0, p1, p2, w) : 0;
    }
};
template <>
struct vector_kernel<source_rct<16, false, false>, store_values16<3, 0, false>>
{
    static uint64_t Run(uint8_t* out, const int32_t* p0, const int32_t* p1, const int32_t* p2, uint64_t w)
    {
        return Avx2_IsSupported() ? Rct16_Avx2_LE(out, p0, p1, p2, w) : 0;
    }
};
template <>
struct vector_kernel<source_rct<16, false, false>, store_values16<3, 0, true>>
{
    static uint64_t Run(uint8_t* out, const int32_t* p0, const int32_t* p1, const int32_t* p2, uint64_t w)
    {
        return Avx2_IsSupported() ? Rct16_Avx2_BE(out, p0, p1, p2, w) : 0;
    }
};

// Whole pixels at the DPX base's cursor: the vector kernel first where there
// is one, the scalar loop (the reference) for the rest of the line.
template <class Source, class Store>
class transform_dpx_pixels : public transform_dpx
{
public:
    transform_dpx_pixels(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h) : transform_dpx(frame, x, y, w, h) {}

    void From(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3) override
    {
        if (!Line_Begin(Source::Accepts(p1, p2, p3), lines_left_))
            return;
        uint8_t* out = cursor_;
        uint64_t i = vector_kernel<Source, Store>::Run(out, p0, p1, p2, w_);
        uint32_t k[4];
        for (; i < w_; ++i)
        {
            Source::Get(p0, p1, p2, p3, i, k);
            Store::Pixel(out + i * Store::Bytes, k);
        }
        cursor_ += w_ * Store::Bytes;
        if (pad_)
            std::memset(cursor_, 0, pad_);
        Next();
    }
};
