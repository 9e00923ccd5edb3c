// AVI v210 (10-bit 4:2:2 YCbCr, 6 pixels in 4 little-endian 32-bit words)
// and uncompressed OpenEXR scan lines of 16-bit half floats (8-byte chunk
// header, then the B, G and R channels of the line).
#pragma once

#include "decode/transform/transform_base.h"

// Passthrough of a YCbCr 4:2:2 slice: the luma lines, then the Cb lines, then
// the Cr lines, each set written over the same lines of the plane.
class transform_v210 : public transform_base
{
public:
    transform_v210(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h);

    void From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3) override;
    // Also failed when the slice did not receive its three planes.
    bool Failed() const override { return failed_ || (lines_ && plane_ != 3); }

private:
    void From_Blocks(const int32_t* line);
    void From_BlockSpan(const int32_t* line);
    void Next();

    uint8_t* cursor_;
    uint64_t count_;
    uint64_t lines_;
    uint64_t stride_;
    uint64_t lines_left_;
    uint64_t plane_;
    bool unaligned_;
    uint64_t x_;
    uint64_t first_word_;
    uint64_t end_word_;
    seam_cells seam_;
    uint64_t line_index_;
};

INKWASHED_TRANSFORM_CLASS(transform_passthrough_avi_v210, transform_v210)

// The first word of a v210 line that holds data of pixels at or after e.
inline uint64_t V210_BoundaryWord(uint64_t e)
{
    static constexpr uint8_t k[6] = {0, 0, 1, 1, 2, 2};
    return e / 6 * 4 + k[e % 6];
}

void FinalizeSeams_V210(raw_frame* frame, uint64_t n, uint64_t m);

class transform_exr : public transform_base
{
public:
    transform_exr(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h);

protected:
    void Next() { cursor_ += line_advance_; }

    uint8_t* cursor_;
    uint64_t w_;
    uint64_t W_;
    uint64_t line_advance_;
    uint64_t lines_left_;
};

class transform_jpeg2000rct_exr_Raw_RGB_16 : public transform_exr
{
public:
    using transform_exr::transform_exr;
    void From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3) override;
};
