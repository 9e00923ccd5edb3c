#include "decode/ffv1/ffv1_layout.h"

#include "decode/transform/transform_factory.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/tiff.h"

namespace
{

// The parameters carry exactly the planes of a colour (raw_color: 0 RGB,
// 1 RGBA, 2 Y) at that bit depth.
bool Fits(const ffv1_parameters& p, uint8_t colour, uint32_t bits)
{
    if (p.bits_per_raw_sample != bits)
        return false;
    if (colour == raw_color::Y)
        return p.colorspace_type == 0 && !p.chroma_planes && !p.extra_plane;
    return p.colorspace_type == 1 && p.extra_plane == (colour == raw_color::RGBA);
}

} // namespace

bool Ffv1_LayoutFits(const raw_frame& frame, const ffv1_parameters& p)
{
    // What the encoder was given for each layout is the colour and depth of
    // the format's flavour row.
    const uint64_t row = frame.Flavor & 0xFF;
    switch (frame.Kind)
    {
    case RawFrame_DPX:
        return row < dpx::Flavor_Max && Fits(p, dpx::Flavors[row].ColorSpace, dpx::Flavors[row].BitDepth);
    case RawFrame_TIFF:
    {
        if (row >= tiff::Flavor_Max)
            return false;
        const tiff_tested& t = tiff::Flavors[row];
        // Samples below 8 bits travel in wider samples, and the 2 and 4-bit
        // grey layouts come from an RGB stream: for those the transform's
        // own table says which streams it takes, and only alpha is checked.
        if (t.BitDepth < 8)
            return Transform_IsSupported(&frame, p.colorspace_type == 1 ? Transform_Rct : Transform_Passthrough) && !p.extra_plane;
        return Fits(p, t.ColorSpace, t.BitDepth);
    }
    case RawFrame_EXR:
        return row < exr::Flavor_Max && Fits(p, exr::Flavors[row].ColorSpace, exr::Flavors[row].BitDepth);
    case RawFrame_AVI:
        // v210: 4:2:2 YCbCr.
        return row < avi::Flavor_Max && p.colorspace_type == 0 && p.bits_per_raw_sample == avi::Flavors[row].BitDepth && p.chroma_planes &&
               !p.extra_plane && p.log2_h_chroma_subsample == 1 && p.log2_v_chroma_subsample == 0;
    default:
        // Frames of no file layout get the transforms their owner supplies.
        return true;
    }
}
