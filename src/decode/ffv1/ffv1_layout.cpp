#include "decode/ffv1/ffv1_layout.h"

#include "decode/transform/transform_factory.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/tiff.h"

namespace
{

// Whether the layout's file holds alpha.
bool HasAlpha(const raw_frame& frame)
{
    const uint64_t row = frame.Flavor & 0xFF;
    switch (frame.Kind)
    {
    case RawFrame_DPX:
        return row < dpx::Flavor_Max && dpx::Flavors[row].ColorSpace == raw_color::RGBA;
    case RawFrame_TIFF:
        return row < tiff::Flavor_Max && tiff::Flavors[row].ColorSpace == raw_color::RGBA;
    case RawFrame_EXR:
        return row < exr::Flavor_Max && exr::Flavors[row].ColorSpace == raw_color::RGBA;
    default:
        return false;
    }
}

} // namespace

bool Ffv1_LayoutFits(const raw_frame& frame, const ffv1_parameters& p)
{
    if (frame.Kind != RawFrame_DPX && frame.Kind != RawFrame_TIFF && frame.Kind != RawFrame_EXR && frame.Kind != RawFrame_AVI)
        return true; // their owner supplies the transforms

    // The stream the layout's transform reads, asked of the factory from the
    // kind and flavour alone: the frame's planes are laid out only once the
    // stream is known to fit. Its depth is the row's own, but 8 bits for the
    // TIFF samples narrower than a byte.
    const std::optional<transform_stream> stream = Transform_Stream(frame.Kind, frame.Flavor);
    if (!stream || p.bits_per_raw_sample != stream->coded_bits)
        return false;
    if (stream->colour_kind == Transform_Rct)
        // Exactly Y, Cb and Cr, plus alpha where the file holds it (the TIFF
        // grey 2 and 4-bit layouts come from RGB streams without alpha).
        return p.colorspace_type == 1 && p.extra_plane == HasAlpha(frame);
    if (p.colorspace_type != 0 || p.extra_plane)
        return false;
    if (frame.Kind == RawFrame_AVI) // v210: 4:2:2 YCbCr
        return p.chroma_planes && p.log2_h_chroma_subsample == 1 && p.log2_v_chroma_subsample == 0;
    return !p.chroma_planes;
}
