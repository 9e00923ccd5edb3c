// The DPX layouts whose blocks hold several pixels in big-endian 32-bit words:
// the 12-bit packed stream (every component 12 bits, least significant bit
// first, crossing word boundaries) and the 10-bit filled words (three 10-bit
// components per word at fixed positions). One template over where the
// components come from and how they fill words serves the packed RGB, RGBA
// and luma rows and the filled RGBA and luma rows.
//
// A slice whose first pixel starts inside a word stores that word whole, with
// zero in the bits of the pixels on its left; a slice whose line ends inside a
// word parks that word's part in its seam cell, merged by FinalizeSeams_Dpx.
// Bottom-up files write decoded line y into plane line H - 1 - y. With the
// alternate end of line (luma 10-bit only) the lines run on without padding:
// the whole picture is one stream of components.
#pragma once

#include "decode/transform/transform_base.h"
#include "decode/transform/transform_pixels.h"

// Components of 12 bits packed from bit 0 of word 0 upwards.
struct words_packed12
{
    static constexpr uint64_t FieldBits = 12;
    static void Store(uint8_t* out, uint32_t word) { Put32BE(out, word); }
    uint64_t acc;
    uint32_t bits;
    void Begin(uint64_t stream_bit)
    {
        acc = 0;
        bits = uint32_t(stream_bit % 32);
    }
    static uint64_t Word(uint64_t component) { return component * 12 / 32; }
    static bool OnWordEdge(uint64_t component) { return component * 12 % 32 == 0; }
    static uint64_t Phase(uint64_t component) { return component * 12 % 32; }
    void Put(uint8_t*& out, uint32_t v)
    {
        acc |= uint64_t(v & 0xFFF) << bits;
        bits += 12;
        if (bits >= 32)
        {
            Store(out, uint32_t(acc));
            out += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    bool Pending() const { return bits != 0; }
    uint32_t Partial() const { return uint32_t(acc); }
};

// Three 10-bit components per word, component i at bit First + Step i.
template <int First, int Step, bool BigEndian = true>
struct words_filled10
{
    static void Store(uint8_t* out, uint32_t word) { Put32<BigEndian>(out, word); }
    static constexpr uint64_t FieldBits = 10;
    uint32_t acc;
    uint32_t count;
    void Begin(uint64_t phase)
    {
        acc = 0;
        count = uint32_t(phase);
    }
    static uint64_t Word(uint64_t component) { return component / 3; }
    static bool OnWordEdge(uint64_t component) { return component % 3 == 0; }
    static uint64_t Phase(uint64_t component) { return component % 3; }
    void Put(uint8_t*& out, uint32_t v)
    {
        acc |= (v & 0x3FF) << (First + Step * int(count));
        if (++count == 3)
        {
            Store(out, acc);
            out += 4;
            acc = 0;
            count = 0;
        }
    }
    bool Pending() const { return count != 0; }
    uint32_t Partial() const { return acc; }
};

template <class Source, class Words>
class transform_dpx_stream : public transform_dpx
{
public:
    transform_dpx_stream(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h) : transform_dpx(frame, x, y, w, h)
    {
        raw_frame::plane* p = frame->Plane(0);
        constexpr uint64_t C = Source::Components;
        uint64_t W = p->Width();
        base_ = p->Buffer().Data();
        altern_ = Transform_IsAltern(frame->Flavor) && p->LineEndBits() < 0;
        bool bottom_up = Transform_IsVFlip(frame->Flavor) && !altern_;
        uint64_t line = bottom_up ? p->Height() - 1 - y : y;
        uint64_t first, end;
        if (altern_)
        {
            // One stream for the whole picture: lines follow without a gap.
            first = (y * W + x) * C;
            end = first + w * C;
            stride_ = int64_t(W * C); // in components
        }
        else
        {
            uint64_t line_bytes = p->BitsPerLine() / 8;
            base_ += line * line_bytes;
            first = x * C;
            end = first + w * C;
            stride_ = bottom_up ? -int64_t(line_bytes) : int64_t(line_bytes);
        }
        first_ = first;
        // With the alternate end of line the phase changes from line to line:
        // the cell is written on every line, merged where the line ends
        // inside a word.
        bool with_end = altern_ || (!Words::OnWordEdge(end) && x + w < W);
        seam_.Init(p, x, w, line, 4, with_end, bottom_up);
        if (!x && !y)
            frame->FinalizeCallback = FinalizeSeams_Dpx;
    }

    void From(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3) override
    {
        if (!Line_Begin(Source::Accepts(p1, p2, p3), lines_left_))
            return;
        constexpr int C = Source::Components;
        uint8_t* out = base_ + Words::Word(first_) * 4;
        Words words;
        words.Begin(Words::Phase(first_));
        uint32_t k[4];
        for (uint64_t i = 0; i < w_; ++i)
        {
            Source::Get(p0, p1, p2, p3, i, k);
            for (int c = 0; c < C; ++c)
                words.Put(out, k[c]);
        }
        if (words.Pending() || (altern_ && seam_.end))
        {
            if (seam_.end)
                Words::Store(seam_.end, words.Partial());
            else
                Words::Store(out, words.Partial());
        }
        seam_.Next();
        if (altern_)
            first_ += uint64_t(stride_);
        else
            base_ += stride_;
    }

private:
    uint8_t* base_;    // start of the current line (whole plane with the alternate end of line)
    uint64_t first_;   // component index of the slice's first component from base_
    int64_t stride_;   // bytes between written lines, or components with the alternate end of line
    bool altern_;
    seam_cells seam_;
};

// Rows of the DPX flavour table written through the stream template.
class transform_jpeg2000rct_dpx_Raw_RGB_12_Packed_BE : public transform_dpx_stream<source_rct<12, true, false>, words_packed12>
{
public:
    using transform_dpx_stream::transform_dpx_stream;
};
class transform_jpeg2000rct_dpx_Raw_RGBA_12_Packed_BE : public transform_dpx_stream<source_rct<12, false, true>, words_packed12>
{
public:
    using transform_dpx_stream::transform_dpx_stream;
};
// The first component at bits 31-22 of each word; BigEndian false stores the
// words little-endian.
template <bool BigEndian>
class transform_jpeg2000rct_dpx_Raw_RGBA_10_FilledA
    : public transform_dpx_stream<source_rct<10, false, true>, words_filled10<22, -10, BigEndian>>
{
public:
    using transform_dpx_stream<source_rct<10, false, true>, words_filled10<22, -10, BigEndian>>::transform_dpx_stream;
    static uint32_t Swap(uint32_t word) { return BigEndian ? __builtin_bswap32(word) : word; }
};
class transform_passthrough_dpx_Raw_Y_12_Packed_BE : public transform_dpx_stream<source_luma, words_packed12>
{
public:
    using transform_dpx_stream::transform_dpx_stream;
};
// Samples at bits Shift + 10 i of each word (FilledA: 2, FilledB: 0).
template <int Shift>
class transform_passthrough_dpx_Raw_Y_10_FilledX_BE : public transform_dpx_stream<source_luma, words_filled10<Shift, 10>>
{
public:
    using transform_dpx_stream<source_luma, words_filled10<Shift, 10>>::transform_dpx_stream;
};
