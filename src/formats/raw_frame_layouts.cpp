#include "formats/raw_frame_layouts.h"

#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/tiff.h"

#include <memory>
#include <new>

namespace
{

std::unique_ptr<raw_frame::plane> Dpx(uint64_t flavor, uint64_t width, uint64_t height, uint64_t s)
{
    if ((flavor & 0xFF) >= dpx::Flavor_Max)
        return nullptr;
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
    return std::make_unique<raw_frame::plane>(width, height, bpb, ppb, 0, line_end, alignment, ppb == 1 ? 0 : s);
}

std::unique_ptr<raw_frame::plane> Tiff(uint64_t flavor, uint64_t width, uint64_t height, uint64_t s)
{
    if ((flavor & 0xFF) >= tiff::Flavor_Max)
        return nullptr;
    uint64_t ppb = tiff::PixelsPerBlock(flavor);
    uint64_t planes = tiff::PlaneCount(flavor);
    if (height > UINT64_MAX / planes)
        throw std::bad_alloc();
    // Planar rows stack their component planes in the one plane.
    return std::make_unique<raw_frame::plane>(width, height * planes, 8 * uint64_t(tiff::BytesPerBlock(flavor)), ppb, 0, 0, 8, ppb == 1 ? 0 : s);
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
    std::unique_ptr<plane> p;
    switch (frame.Kind)
    {
    case RawFrame_DPX:
        p = Dpx(frame.Flavor, width, height, s);
        break;
    case RawFrame_TIFF:
        p = Tiff(frame.Flavor, width, height, s);
        break;
    case RawFrame_EXR:
        // Each line carries the 8 bytes of its scan-line chunk header.
        p = std::make_unique<plane>(width, height, 8 * uint64_t(exr::BytesPerBlock(frame.Flavor)), exr::PixelsPerBlock(frame.Flavor), 0, 64,
                                    0, 0);
        break;
    case RawFrame_AVI:
        // v210 (the AVI reader accepts widths that are multiples of 48, so
        // lines are whole multiples of 128 bytes).
        p = std::make_unique<plane>(width, height, 8 * uint64_t(avi::BytesPerBlock(uint8_t(frame.Flavor))),
                                    avi::PixelsPerBlock(uint8_t(frame.Flavor)), 0, 0, 64, s);
        break;
    default:
        break;
    }
    if (p)
        frame.AddPlane(std::move(p));
}
