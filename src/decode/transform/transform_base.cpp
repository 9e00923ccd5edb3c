/*
 * Places DPX and TIFF slices in the picture buffer and joins the words or bytes that two
 * neighbouring slices share. The constructors work out where a slice starts and which seam cells
 * it uses. While lines are converted, the slice on the left of a shared unit parks its bits in a
 * cell, and the one on the right stores the unit with zeros in those bits. The finalize callbacks
 * then OR the cells into the picture, so they must run after all slices are written.
 */
#include "decode/transform/transform_base.h"

#include <vector>

uint8_t* SeamSlot_Get(const raw_frame::plane* plane, uint64_t x, uint64_t y, uint64_t unit)
{
    uint64_t s = plane->Line_SliceCount();
    uint64_t w = plane->Width();
    return plane->Buffer_Extra().Data() + unit * ((x * s + w - 1) / w + y * s);
}

// In the same grid e = 5 gives 2 - 1 = 1, the cell of the slice ending there. e = 0 would wrap to
// the largest value, so callers rule it out first.
uint64_t SeamSlot_Index(const raw_frame::plane* plane, uint64_t e)
{
    uint64_t w = plane->Width();
    return (e * plane->Line_SliceCount() + w - 1) / w - 1;
}

void seam_cells::Init(const raw_frame::plane* plane, uint64_t x, uint64_t w, uint64_t line, uint64_t unit, bool with_end, bool backwards)
{
    end = nullptr;
    inner = nullptr;
    inner_bytes = 0;
    uint64_t s = plane->Line_SliceCount();
    // Both pointers stay null here, so Next does nothing and a partial unit is written directly
    // into the picture.
    if (!s || plane->Buffer_Extra().Empty() || !plane->Width() || !w)
        return;
    uint8_t* line_cells = plane->Buffer_Extra().Data() + unit * line * s;
    advance = int64_t(unit * s) * (backwards ? -1 : 1);
    uint64_t first = (x * s + plane->Width() - 1) / plane->Width();
    uint64_t last = SeamSlot_Index(plane, x + w);
    if (last >= s)
        last = s - 1;
    // For W = 10, S = 4, x = 0, w = 5, first is 0 and last is 1: one inner cell, that of the
    // boundary at pixel 2.
    if (last > first)
    {
        inner = line_cells + unit * first;
        inner_bytes = unit * (last - first);
    }
    if (with_end)
        end = line_cells + unit * last;
}

void FinalizeSeams_Dpx(raw_frame* frame, uint64_t n, uint64_t)
{
    raw_frame::plane* p = frame->Plane(0);
    if (!p || p->Buffer_Extra().Empty() || !n)
        return;
    uint64_t W = p->Width(), H = p->Height(), S = p->Line_SliceCount(), P = p->PixelsPerBlock();
    bool altern = Transform_IsAltern(frame->Flavor);
    uint8_t* cells = p->Buffer_Extra().Data();

    // Lines that run on without a gap: the last word of the picture is
    // incomplete and no transform stores it whole.
    if (altern && (W * H) % P && p->Buffer().Size() >= 4)
        std::memset(p->Buffer().Data() + p->Buffer().Size() - 4, 0, 4);

    struct boundary
    {
        uint64_t x;
        uint64_t cell;
    };
    boundary list[256];
    uint64_t count = 0;
    // When lines run on, the right picture edge is a seam too, because the next line can begin in
    // the same word.
    uint64_t last = altern ? n : n - 1;
    for (uint64_t i = 0; i < last && count < 256; ++i)
    {
        uint64_t xb = (i + 1) * W / n;
        // xb is 0 when there are more slices than pixels.
        if (!xb || (!altern && xb % P == 0))
            continue;
        uint64_t cell = SeamSlot_Index(p, xb);
        if (cell < S)
            list[count++] = {xb, cell};
    }
    if (!count)
        return;

    for (uint64_t j = 0; j < H; ++j)
    {
        for (uint64_t k = 0; k < count; ++k)
        {
            uint64_t xb = list[k].x;
            if (altern && (j * W + xb) % P == 0)
                continue;
            uint8_t* word = p->Buffer_Data(xb, j, true);
            const uint8_t* cell = cells + 4 * (j * S + list[k].cell);
            word[0] |= cell[0];
            word[1] |= cell[1];
            word[2] |= cell[2];
            word[3] |= cell[3];
        }
    }
}

void FinalizeSeams_Tiff(raw_frame* frame, uint64_t n, uint64_t)
{
    raw_frame::plane* p = frame->Plane(0);
    if (!p || p->Buffer_Extra().Empty() || n < 2)
        return;
    uint64_t W = p->Width(), H = p->Height(), S = p->Line_SliceCount();
    uint64_t B = p->BitsPerLine() / 8;
    uint64_t g = p->BitsPerBlock() / p->PixelsPerBlock();
    uint8_t* cells = p->Buffer_Extra().Data();
    uint8_t* data = p->Buffer().Data();

    struct boundary
    {
        uint64_t byte;
        uint64_t cell;
    };
    boundary list[256];
    uint64_t count = 0;
    for (uint64_t i = 0; i + 1 < n && count < 256; ++i)
    {
        uint64_t xb = (i + 1) * W / n;
        // At 36 bits per pixel, a boundary at pixel 5 is bit 180, inside byte 22, and needs
        // merging; one at pixel 4 is bit 144, a byte edge.
        if (!xb || (xb * g) % 8 == 0)
            continue;
        uint64_t cell = SeamSlot_Index(p, xb);
        if (cell < S)
            list[count++] = {xb * g / 8, cell};
    }
    if (!count)
        return;

    for (uint64_t j = 0; j < H; ++j)
        for (uint64_t k = 0; k < count; ++k)
            data[j * B + list[k].byte] |= cells[j * S + list[k].cell];
}

transform_dpx::transform_dpx(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h) : w_(w), lines_left_(h)
{
    raw_frame::plane* p = frame->Plane(0);
    uint64_t line_bytes = p->BitsPerLine() / 8;
    uint64_t block_bytes = p->BitsPerBlock() / 8;
    cursor_ = p->Buffer().Data() + y * line_bytes + x * block_bytes / p->PixelsPerBlock();
    // Counted from the end of the slice's pixels, so the cursor must have passed all w of them
    // before Next.
    line_advance_ = int64_t(line_bytes) - int64_t(w * block_bytes / p->PixelsPerBlock());
    uint64_t used = p->ValidBitsPerLine() / 8;
    pad_ = x + w == p->Width() && p->PixelsPerBlock() == 1 && line_bytes > used ? line_bytes - used : 0;
}

transform_tiff_packed::transform_tiff_packed(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
    : w_(w), lines_left_(h)
{
    raw_frame::plane* p = frame->Plane(0);
    uint64_t g = p->BitsPerBlock() / p->PixelsPerBlock();
    bytes_per_line_ = p->BitsPerLine() / 8;
    line_ = p->Buffer().Data() + y * bytes_per_line_ + x * g / 8;
    start_bit_offset_ = uint32_t((x * g) % 8);
    // The last byte of a picture line has no right neighbour, so it is written in place.
    bool with_end = (g * (x + w)) % 8 != 0 && x + w < p->Width();
    seam_.Init(p, x, w, y, 1, with_end, false);
    if (!x && !y)
        frame->FinalizeCallback = FinalizeSeams_Tiff;
}

transform_tiff_generic::transform_tiff_generic(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h, uint64_t samples,
                                               uint64_t sample_bits, bool planar, bool little_endian_16)
    : w_(w), samples_(samples), sample_bits_(uint32_t(sample_bits)), little_endian_16_(little_endian_16),
      plane_count_(planar ? samples : 1), line_{}, lines_left_(h)
{
    raw_frame::plane* p = frame->Plane(0);
    uint64_t g = p->BitsPerBlock() / p->PixelsPerBlock();
    // Planar samples are stacked in the one buffer, hp lines each; line_ and seam_ have room for
    // three.
    uint64_t hp = p->Height() / plane_count_;
    bytes_per_line_ = p->BitsPerLine() / 8;
    start_bit_offset_ = uint32_t((x * g) % 8);
    bool with_end = (g * (x + w)) % 8 != 0 && x + w < p->Width();
    for (uint64_t i = 0; i < plane_count_; ++i)
    {
        line_[i] = p->Buffer().Data() + (y + hp * i) * bytes_per_line_ + x * g / 8;
        seam_[i].Init(p, x, w, y + hp * i, 1, with_end, false);
    }
    // The values start uninitialised, so Convert must set each one that Write reads.
    scratch_ = std::make_unique_for_overwrite<uint32_t[]>(w * samples + 1);
    if (!x && !y)
        frame->FinalizeCallback = FinalizeSeams_Tiff;
}

void transform_tiff_generic::From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3)
{
    if (!Line_Begin(true, lines_left_))
        return;
    if (!Convert(plane0, plane1, plane2, plane3))
    {
        failed_ = true;
        return;
    }
    if (plane_count_ == 1)
        Write(0, scratch_.get(), samples_);
    else
        for (uint64_t i = 0; i < plane_count_; ++i)
            Write(i, scratch_.get() + i * w_, 1);
}

void transform_tiff_generic::Write(uint64_t index, const uint32_t* values, uint64_t count)
{
    uint8_t* out = line_[index];
    if (little_endian_16_)
    {
        for (uint64_t i = 0; i < w_; ++i)
            for (uint64_t j = 0; j < count; ++j, out += 2)
                Put16LE(out, values[i + j * w_]);
    }
    else
    {
        uint32_t acc = 0;
        // Starting at the offset with an empty accumulator leaves zeros in the left neighbour's
        // bits, ready for the OR.
        uint32_t bits = start_bit_offset_;
        uint32_t n = sample_bits_;
        for (uint64_t i = 0; i < w_; ++i)
            for (uint64_t j = 0; j < count; ++j)
                PutBits(out, acc, bits, values[i + j * w_], n);
        if (bits)
        {
            // Moves the leftover bits to the top of the byte: with 4 left, the low 4 become zero.
            uint8_t last = uint8_t(acc << (8 - bits));
            if (seam_[index].end)
                *seam_[index].end = last;
            else
                *out = last;
        }
    }
    line_[index] += bytes_per_line_;
    seam_[index].Next();
}
