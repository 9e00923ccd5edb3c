// TIFF layouts that are not those of DPX: bit-packed chunky lines (10 and 12
// bits, luma and RGB) and the generic sample writer (2 to 16 bits, chunky or
// planar). Samples are packed most significant bit first without gaps; every
// line starts on a byte. A line that ends inside a byte shared with the next
// slice parks that byte in its seam cell (FinalizeSeams_Tiff merges it).
#pragma once

#include "decode/transform/transform_base.h"
#include "decode/transform/transform_pixels.h"

// Fields of Bits bits per component, most significant bit first, at the
// transform_tiff_packed line pointer and start bit offset.
template <class Source, int Bits>
class transform_tiff_bits : public transform_tiff_packed
{
public:
    using transform_tiff_packed::transform_tiff_packed;

    void From(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3) override
    {
        if (!Line_Begin(Source::Accepts(p1, p2, p3), lines_left_))
            return;
        constexpr uint64_t Mask = (uint64_t(1) << Bits) - 1;
        uint8_t* out = line_;
        uint64_t acc = 0;
        uint32_t count = start_bit_offset_; // the left slice's bits of the first byte stay 0
        uint32_t k[4];
        for (uint64_t i = 0; i < w_; ++i)
        {
            Source::Get(p0, p1, p2, p3, i, k);
            for (int c = 0; c < Source::Components; ++c)
            {
                acc = (acc << Bits) | (k[c] & Mask);
                count += Bits;
                if (count >= 32)
                {
                    count -= 32;
                    Put32BE(out, uint32_t(acc >> count));
                    out += 4;
                }
            }
        }
        while (count >= 8)
        {
            count -= 8;
            *out++ = uint8_t(acc >> count);
        }
        if (count)
            Last(out, uint8_t(acc << (8 - count)));
        Next();
    }
};

INKWASHED_TRANSFORM_CLASS(transform_passthrough_tiff_Raw_Y_12_U, transform_tiff_bits<source_luma, 12>)
INKWASHED_TRANSFORM_CLASS(transform_passthrough_tiff_Raw_Y_10_U, transform_tiff_bits<source_luma, 10>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_tiff_Raw_RGB_12_U, transform_tiff_bits<source_rct<12, true, false>, 12>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_tiff_Raw_RGB_10_U, transform_tiff_bits<source_rct<10, true, false>, 10>)

// Luma lines of Coded bits written with Sample bits (the value shifted right
// by the difference).
template <int Coded, int Sample>
class transform_passthrough_tiff_generic : public transform_tiff_generic
{
public:
    // The depth of the streams it reads (the factory's layout question).
    static constexpr uint32_t CodedBits = Coded;

    transform_passthrough_tiff_generic(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
        : transform_tiff_generic(frame, x, y, w, h, 1, Sample, false, false)
    {
    }

protected:
    bool Convert(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3) override
    {
        if (!source_luma::Accepts(p1, p2, p3))
            return false;
        for (uint64_t i = 0; i < w_; ++i)
            scratch_[i] = uint32_t(p0[i]) >> (Coded - Sample);
        return true;
    }
};

// RGB lines of an FFV1 stream of Coded bits, written as Samples samples of
// Sample bits per pixel (1: the grey G' of an RGB-coded grey picture).
template <int Coded, int Sample, int Samples, bool Planar, bool LittleEndian16>
class transform_jpeg2000rct_tiff_generic : public transform_tiff_generic
{
public:
    static constexpr uint32_t CodedBits = Coded;

    transform_jpeg2000rct_tiff_generic(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
        : transform_tiff_generic(frame, x, y, w, h, Samples, Sample, Planar, LittleEndian16)
    {
    }

protected:
    bool Convert(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3) override
    {
        if (!p1 || !p2 || p3)
            return false;
        constexpr bool Exchanged = Coded == 10 || Coded == 12 || Coded == 14;
        constexpr int Shift = Coded - Sample;
        uint32_t* s = scratch_.get();
        uint64_t w = w_;
        for (uint64_t i = 0; i < w; ++i)
        {
            uint32_t k1, k2, k3;
            Rct_Pixel<Coded, Exchanged>(p0[i], p1[i], p2[i], k1, k2, k3);
            if constexpr (Samples == 1)
                s[i] = (Exchanged ? k3 : k2) >> Shift; // G'
            else
            {
                s[i] = k1 >> Shift;
                s[i + w] = k2 >> Shift;
                s[i + 2 * w] = k3 >> Shift;
            }
        }
        return true;
    }
};
