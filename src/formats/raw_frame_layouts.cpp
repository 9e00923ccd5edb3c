// raw_frame::Create: the plane of a frame laid out as the payload of the file
// to restore (DPX, TIFF and PSD, OpenEXR, AVI v210), from the flavour tables
// of the readers. The plane's bytes are the payload itself; the readers cut
// out exactly that many bytes, so the readers, the pixel transforms and the
// frame writer agree through these layouts.
#include "core/raw_frame.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/tiff.h"

#include <new>

namespace
{

// Bits of a line of the plane before any line end, as raw_frame::plane
// counts them.
uint64_t PlaneLineBits(uint64_t width, uint64_t bits_per_block, uint64_t pixels_per_block, uint64_t alignment)
{
    uint64_t bits = width / pixels_per_block * bits_per_block;
    if (uint64_t rest = width % pixels_per_block)
    {
        bits += bits_per_block / pixels_per_block * rest;
        bits = (bits + alignment - 1) / alignment * alignment;
    }
    return bits;
}

raw_frame::plane* Dpx(uint64_t flavor, uint64_t width, uint64_t height, uint64_t s)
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
        line_end = int64_t(dpx::LineBits(flavor, width) - PlaneLineBits(width, bpb, ppb, alignment));
    return new raw_frame::plane(width, height, bpb, ppb, 0, line_end, alignment, ppb == 1 ? 0 : s);
}

raw_frame::plane* Tiff(uint64_t flavor, uint64_t width, uint64_t height, uint64_t s)
{
    if ((flavor & 0xFF) >= tiff::Flavor_Max)
        return nullptr;
    uint64_t ppb = tiff::PixelsPerBlock(flavor);
    uint64_t planes = tiff::PlaneCount(flavor);
    if (height > UINT64_MAX / planes)
        throw std::bad_alloc();
    // Planar rows stack their component planes in the one plane.
    return new raw_frame::plane(width, height * planes, 8 * uint64_t(tiff::BytesPerBlock(flavor)), ppb, 0, 0, 8, ppb == 1 ? 0 : s);
}

} // namespace

void raw_frame::Create(uint64_t width, uint64_t height, raw_frame_create_flags flags)
{
    uint64_t s = CreateFlags_SlicesPerLine(flags);
    if (!planes_.empty())
    {
        uint64_t expected_height = height;
        if (Kind == RawFrame_TIFF && (Flavor & 0xFF) < tiff::Flavor_Max)
            expected_height = height * tiff::PlaneCount(Flavor);
        const plane* p = planes_[0];
        if (p && p->Width() == width && p->Height() == expected_height &&
            (p->Line_SliceCount() == 0 || p->Line_SliceCount() == s || s == 1))
            return;
    }
    ClearPlanes();

    if (CreateFlags_ColorSpace(flags) > 1)
        return;
    plane* p = nullptr;
    switch (Kind)
    {
    case RawFrame_DPX:
        p = Dpx(Flavor, width, height, s);
        break;
    case RawFrame_TIFF:
        p = Tiff(Flavor, width, height, s);
        break;
    case RawFrame_EXR:
        // Each line carries the 8 bytes of its scan-line chunk header.
        p = new plane(width, height, 8 * uint64_t(exr::BytesPerBlock(Flavor)), exr::PixelsPerBlock(Flavor), 0, 64, 0, 0);
        break;
    case RawFrame_AVI:
        // v210 (the AVI reader accepts widths that are multiples of 48, so
        // lines are whole multiples of 128 bytes).
        p = new plane(width, height, 8 * uint64_t(avi::BytesPerBlock(uint8_t(Flavor))), avi::PixelsPerBlock(uint8_t(Flavor)), 0, 0, 64, s);
        break;
    default:
        break;
    }
    if (p)
        planes_.push_back(p);
}
