/*
 * Packs decoded 10-bit 4:2:2 lines into v210 words, and reversible-colour lines into the 16-bit
 * planar lines of OpenEXR. The v210 class takes one component line per From call, in three passes
 * over the slice: luma, Cb, then Cr. Luma must come first, because it sets or clears the words
 * that both chroma passes then OR into. Words shared by two neighbouring slices go partly to seam
 * cells, which FinalizeSeams_V210 merges into the picture afterwards. The OpenEXR class instead
 * gets all three components in one call and writes a B, a G and an R run per line.
 */
#include "decode/transform/transform_v210.h"

namespace
{

inline uint32_t Get32LE(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Keeps the fields already in the word, so the target bits must be zero beforehand; leftovers of
// an earlier frame would mix into the new value.
inline void Or32LE(uint8_t* p, uint32_t v)
{
    Put32LE(p, Get32LE(p) | v);
}

// Position (word, lowest bit) of each component in a block of 6 pixels: luma
// Y0-Y5, then chroma Cb0-Cb2, Cr0-Cr2.
struct position
{
    uint8_t word;
    uint8_t bit;
};
// The chroma rows use just their first three entries, since From_BlockSpan indexes them modulo 3;
// the zeros are filler.
constexpr position Positions[3][6] = {
    {{0, 10}, {1, 0}, {1, 20}, {2, 10}, {3, 0}, {3, 20}},
    {{0, 0}, {1, 10}, {2, 20}, {0, 0}, {0, 0}, {0, 0}},
    {{0, 20}, {2, 0}, {3, 10}, {0, 0}, {0, 0}, {0, 0}},
};

} // namespace

transform_v210::transform_v210(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
    : count_(w), lines_(h), lines_left_(h), plane_(0), x_(x), line_index_(0)
{
    // The plane is used unchecked: Transform_Create has already turned away a missing or empty
    // plane and a rectangle outside it.
    raw_frame::plane* p = frame->Plane(0);
    if (!x && !y)
        frame->FinalizeCallback = FinalizeSeams_V210;
    uint64_t W = p->Width();
    stride_ = p->BitsPerLine() / 8;
    unaligned_ = x % 6 || (x + w) % 6;
    first_word_ = V210_BoundaryWord(x);
    end_word_ = V210_BoundaryWord(x + w);
    uint8_t* line = p->Buffer().Data() + y * stride_;
    // From_BlockSpan computes word indexes from the start of the line, while From_Blocks writes
    // relative to the slice's own first word.
    cursor_ = unaligned_ ? line : line + first_word_ * 4;
    seam_.Init(p, x, w, y, 8, unaligned_ && (x + w) % 6 && x + w < W, false);
}

void transform_v210::From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3)
{
    if (plane_ >= 3 || !plane0 || plane1 || plane2 || plane3)
    {
        failed_ = true;
        return;
    }
    if (unaligned_)
        From_BlockSpan(plane0);
    else
        From_Blocks(plane0);
    Next();
}

// Moves to the next line, and after the slice's last line rewinds to its top for the next
// component. Chroma has half the samples, rounded up, so the count is halved once, after luma.
// Once plane_ reaches 3, From reports failure.
void transform_v210::Next()
{
    cursor_ += stride_;
    if (plane_ == 0 && seam_.inner_bytes)
    {
        // The luma pass zeroes the cells of the grid boundaries inside the slice.
        std::memset(seam_.inner + line_index_ * seam_.advance, 0, seam_.inner_bytes);
    }
    ++line_index_;
    if (--lines_left_ == 0)
    {
        cursor_ -= lines_ * stride_;
        lines_left_ = lines_;
        line_index_ = 0;
        if (plane_ == 0)
            count_ = (count_ + 1) / 2;
        ++plane_;
    }
}

void transform_v210::From_Blocks(const int32_t* line)
{
    uint8_t* out = cursor_;
    // This path runs only when both slice edges are multiples of 6, so count_ divides by 3 in
    // every pass and no sample is dropped.
    uint64_t n = count_ / 3 * 3;
    switch (plane_)
    {
    case 0:
        for (uint64_t i = 0; i < n; i += 3, out += 8)
        {
            Put32LE(out, (uint32_t(line[i]) & 0x3FF) << 10);
            Put32LE(out + 4, (uint32_t(line[i + 1]) & 0x3FF) | (uint32_t(line[i + 2]) & 0x3FF) << 20);
        }
        break;
    case 1:
        for (uint64_t i = 0; i < n; i += 3, out += 16)
        {
            Or32LE(out, uint32_t(line[i]) & 0x3FF);
            Or32LE(out + 4, (uint32_t(line[i + 1]) & 0x3FF) << 10);
            Or32LE(out + 8, (uint32_t(line[i + 2]) & 0x3FF) << 20);
        }
        break;
    case 2:
        for (uint64_t i = 0; i < n; i += 3, out += 16)
        {
            Or32LE(out, (uint32_t(line[i]) & 0x3FF) << 20);
            Or32LE(out + 8, uint32_t(line[i + 1]) & 0x3FF);
            Or32LE(out + 12, (uint32_t(line[i + 2]) & 0x3FF) << 10);
        }
        break;
    }
}

void transform_v210::From_BlockSpan(const int32_t* line)
{
    uint8_t* seam = seam_.end ? seam_.end + line_index_ * seam_.advance : nullptr;
    if (plane_ == 0)
    {
        // Clears only the words this slice owns; those from end_word_ on belong to the right
        // neighbour, which may already have written them.
        if (end_word_ > first_word_)
            std::memset(cursor_ + first_word_ * 4, 0, (end_word_ - first_word_) * 4);
        if (seam)
            std::memset(seam, 0, 8);
    }
    uint64_t s0 = plane_ ? x_ / 2 : x_;
    uint64_t g = plane_ ? 3 : 6;
    const position* table = Positions[plane_];
    for (uint64_t i = 0; i < count_; ++i)
    {
        // Positions count from the picture's left edge. Luma sample 8 has table entry 2, word 1
        // bit 20, and lands in word 8 / 6 * 4 + 1 = 5; Cb sample 4 has entry 1 and lands in the
        // same word at bit 10.
        uint64_t s = s0 + i;
        position at = table[s % g];
        uint64_t index = s / g * 4 + at.word;
        uint32_t value = (uint32_t(line[i]) & 0x3FF) << at.bit;
        if (index < end_word_)
            Or32LE(cursor_ + index * 4, value);
        else if (seam && index - end_word_ < 2)
            Or32LE(seam + (index - end_word_) * 4, value);
    }
}

void FinalizeSeams_V210(raw_frame* frame, uint64_t n, uint64_t)
{
    raw_frame::plane* p = frame->Plane(0);
    if (!p || p->Buffer_Extra().Empty() || n < 2)
        return;
    uint64_t W = p->Width(), H = p->Height(), S = p->Line_SliceCount();
    uint64_t B = p->BitsPerLine() / 8;
    struct boundary
    {
        uint64_t word;
        uint64_t cell;
    };
    boundary list[256];
    uint64_t count = 0;
    for (uint64_t i = 0; i + 1 < n && count < 256; ++i)
    {
        // Recomputes the slice edges from the slice count: a width of 1280 in 4 slices gives 320,
        // 640 and 960, and 960 is skipped as a multiple of 6, having no shared words.
        uint64_t e = (i + 1) * W / n;
        if (!e || e % 6 == 0)
            continue;
        uint64_t cell = SeamSlot_Index(p, e);
        if (cell < S)
            list[count++] = {V210_BoundaryWord(e), cell};
    }
    if (!count)
        return;
    uint8_t* data = p->Buffer().Data();
    const uint8_t* cells = p->Buffer_Extra().Data();
    for (uint64_t j = 0; j < H; ++j)
        for (uint64_t k = 0; k < count; ++k)
        {
            uint8_t* word = data + j * B + list[k].word * 4;
            const uint8_t* cell = cells + 8 * (j * S + list[k].cell);
            // The two sides hold disjoint fields, each zero where the other has data, so OR joins
            // them.
            Or32LE(word, Get32LE(cell));
            Or32LE(word + 4, Get32LE(cell + 4));
        }
}

transform_exr::transform_exr(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h) : w_(w), lines_left_(h)
{
    raw_frame::plane* p = frame->Plane(0);
    uint64_t line_bytes = p->BitsPerLine() / 8;
    uint8_t* line = p->Buffer().Data() + y * line_bytes;
    W_ = p->Width();
    if (x)
        cursor_ = line + 8 + 2 * x;
    else
    {
        // The slice at the left edge writes the chunk header of its lines:
        // line number and pixel byte count, 32-bit little-endian.
        uint32_t data_size = uint32_t(p->ValidBitsPerLine() / 8);
        for (uint64_t i = 0; i < h; ++i)
        {
            Put32LE(line + i * line_bytes, uint32_t(y + i));
            Put32LE(line + i * line_bytes + 4, data_size);
        }
        cursor_ = line + 8;
    }
    // From advances the cursor by the 2 * w bytes of the first run, leaving this remainder to
    // reach the next line.
    line_advance_ = line_bytes - 2 * w;
}

void transform_jpeg2000rct_exr_Raw_RGB_16::From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3)
{
    if (!Line_Begin(plane1 && plane2 && !plane3, lines_left_))
        return;
    // Each run spans the full picture width, so slices fill their own part of all three: at width
    // 1920 the runs start 3840 bytes apart.
    uint8_t* b = cursor_;
    uint8_t* g = cursor_ + 2 * W_;
    uint8_t* r = cursor_ + 4 * W_;
    for (uint64_t i = 0; i < w_; ++i)
    {
        uint32_t k1, k2, k3;
        Rct_Pixel<16, false>(plane0[i], plane1[i], plane2[i], k1, k2, k3);
        Put16LE(b + 2 * i, k3);
        Put16LE(g + 2 * i, k2);
        Put16LE(r + 2 * i, k1);
    }
    cursor_ += 2 * w_;
    Next();
}
