#include "formats/raw_frame_layouts.h"

#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/tiff.h"

#include <algorithm>
#include <memory>
#include <new>

namespace
{

// The arguments of one plane, as raw_frame::plane takes them.
struct plane_geometry
{
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bits_per_block = 0;
    uint64_t pixels_per_block = 0;
    uint64_t line_start_bits = 0;
    int64_t line_end_bits = 0;
    uint64_t alignment = 0;
    uint64_t slice_count = 0;
};

bool Dpx(uint64_t flavor, uint64_t width, uint64_t height, uint64_t s, plane_geometry& g)
{
    if ((flavor & 0xFF) >= dpx::Flavor_Max)
        return false;
    uint64_t bpb = 8 * uint64_t(dpx::BytesPerBlock(uint32_t(flavor)));
    uint64_t ppb = dpx::PixelsPerBlock(uint32_t(flavor));
    // The one line-stride rule of the DPX reader: lines start on a 32-bit
    // word (a 16-bit word for the unpadded 12-bit variant).
    uint64_t alignment = dpx::LineAlignmentBits(flavor);
    int64_t line_end;
    if (dpx::IsAltern(flavor) && width % 3)
        line_end = 10 * int64_t(width % 3) - 32; // lines run on without padding
    else
    {
        // The plane rounds only a partial last block to the alignment; the
        // line end makes up the rest of the DPX line stride.
        line_end = int64_t(dpx::LineBits(flavor, width) - raw_frame::plane::LineBitsBeforeEnd(width, bpb, ppb, 0, alignment));
    }
    g = {width, height, bpb, ppb, 0, line_end, alignment, ppb == 1 ? 0 : s};
    return true;
}

bool Tiff(uint64_t flavor, uint64_t width, uint64_t height, uint64_t s, plane_geometry& g)
{
    if ((flavor & 0xFF) >= tiff::Flavor_Max)
        return false;
    uint64_t ppb = tiff::PixelsPerBlock(flavor);
    uint64_t planes = tiff::PlaneCount(flavor);
    if (height > UINT64_MAX / planes)
        throw std::bad_alloc();
    // Planar rows stack their component planes in the one plane.
    g = {width, height * planes, 8 * uint64_t(tiff::BytesPerBlock(flavor)), ppb, 0, 0, 8, ppb == 1 ? 0 : s};
    return true;
}

// The plane of a frame of that kind and flavour word; false when the kind or
// the flavour row has none.
bool Geometry(raw_frame_kind kind, uint64_t flavor, uint64_t width, uint64_t height, uint64_t s, plane_geometry& g)
{
    switch (kind)
    {
    case RawFrame_DPX:
        return Dpx(flavor, width, height, s, g);
    case RawFrame_TIFF:
        return Tiff(flavor, width, height, s, g);
    case RawFrame_EXR:
        if ((flavor & 0xFF) >= exr::Flavor_Max)
            return false;
        // Each line carries the 8 bytes of its scan-line chunk header.
        g = {width, height, 8 * uint64_t(exr::BytesPerBlock(flavor)), exr::PixelsPerBlock(flavor), 0, 64, 0, 0};
        return true;
    case RawFrame_AVI:
        // v210 (the AVI reader accepts widths that are multiples of 48, so
        // lines are whole multiples of 128 bytes).
        g = {width, height, 8 * uint64_t(avi::BytesPerBlock(uint8_t(flavor))), avi::PixelsPerBlock(uint8_t(flavor)), 0, 0, 64, s};
        return true;
    default:
        return false;
    }
}

} // namespace

void RawFrame_Create(raw_frame& frame, uint64_t width, uint64_t height, raw_frame_create_flags flags)
{
    using plane = raw_frame::plane;
    uint64_t s = CreateFlags_SlicesPerLine(flags);
    if (const plane* p = frame.Plane(0))
    {
        uint64_t expected_height = height;
        if (frame.Kind == RawFrame_TIFF && (frame.Flavor & 0xFF) < tiff::Flavor_Max)
            expected_height = height * tiff::PlaneCount(frame.Flavor);
        if (p->Width() == width && p->Height() == expected_height &&
            (p->Line_SliceCount() == 0 || p->Line_SliceCount() == s || s == 1))
            return;
    }
    frame.ClearPlanes();

    if (CreateFlags_ColorSpace(flags) > 1)
        return;
    plane_geometry g;
    if (!Geometry(frame.Kind, frame.Flavor, width, height, s, g))
        return;
    frame.AddPlane(std::make_unique<plane>(g.width, g.height, g.bits_per_block, g.pixels_per_block, g.line_start_bits, g.line_end_bits,
                                           g.alignment, g.slice_count));
}

uint64_t RawFrame_PayloadSize(raw_frame_kind kind, uint64_t flavor, uint64_t width, uint64_t height)
{
    try
    {
        plane_geometry g;
        if (!Geometry(kind, flavor, width, height, 1, g) || !g.pixels_per_block)
            return 0;
        return raw_frame::plane::BufferSize(g.width, g.height, g.bits_per_block, g.pixels_per_block, g.line_start_bits, g.line_end_bits,
                                            g.alignment);
    }
    catch (const std::bad_alloc&)
    {
        return UINT64_MAX;
    }
}

uint64_t RawFrame_PayloadSize_Max(uint64_t width, uint64_t height)
{
    uint64_t largest = 0;
    auto keep = [&largest](uint64_t size) { largest = std::max(largest, size); };
    for (uint64_t row = 0; row < dpx::Flavor_Max; row++)
        for (uint64_t variant : {uint64_t(0), dpx::Flag_Altern, dpx::Flag_Unpadded})
            keep(RawFrame_PayloadSize(RawFrame_DPX, row | variant, width, height));
    for (uint64_t row = 0; row < tiff::Flavor_Max; row++)
        keep(RawFrame_PayloadSize(RawFrame_TIFF, row, width, height));
    for (uint64_t row = 0; row < exr::Flavor_Max; row++)
        keep(RawFrame_PayloadSize(RawFrame_EXR, row, width, height));
    return largest;
}
