#include "decode/ffv1/ffv1_layout.h"

#include "formats/dpx.h"
#include "formats/tiff.h"
#include "decode/transform/transform_factory.h"

namespace
{

// What the encoder was given for each DPX layout: components (0 RGB, 1 RGBA,
// 2 Y) and bits per component, in the order of the flavour rows.
struct stream_shape
{
    uint8_t components;
    uint8_t bits;
};

const stream_shape DpxShapes[dpx::Flavor_Max] = {
    {0, 8},  {0, 10}, {0, 10}, {0, 12}, {0, 12}, {0, 12}, {0, 16}, {0, 16}, // RGB
    {1, 8},  {1, 10}, {1, 10}, {1, 12}, {1, 12}, {1, 12}, {1, 16}, {1, 16}, // RGBA
    {2, 8},  {2, 10}, {2, 10}, {2, 12}, {2, 16}, {2, 16},                   // Y
};

// The parameters carry exactly the planes of `components` at `bits`.
bool Fits(const ffv1_parameters& p, uint8_t components, uint32_t bits)
{
    if (p.bits_per_raw_sample != bits)
        return false;
    if (components == 2)
        return p.colorspace_type == 0 && !p.chroma_planes && !p.extra_plane;
    return p.colorspace_type == 1 && p.extra_plane == (components == 1);
}

} // namespace

bool Ffv1_LayoutFits(const raw_frame& frame, const ffv1_parameters& p)
{
    const uint64_t row = frame.Flavor & 0xFF;
    switch (frame.Kind)
    {
    case RawFrame_DPX:
        return row < dpx::Flavor_Max && Fits(p, DpxShapes[row].components, DpxShapes[row].bits);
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
        return row == 0 && Fits(p, 0, 16);
    case RawFrame_AVI:
        // v210: 10-bit 4:2:2 YCbCr.
        return row == 0 && p.colorspace_type == 0 && p.bits_per_raw_sample == 10 && p.chroma_planes && !p.extra_plane
            && p.log2_h_chroma_subsample == 1 && p.log2_v_chroma_subsample == 0;
    default:
        // Frames of no file layout get the transforms their owner supplies.
        return true;
    }
}
