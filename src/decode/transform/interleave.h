// Plane packers: libavcodec hands RGB pictures over as one plane per
// component; for the most common DPX and TIFF RGB layouts a packer
// interleaves one row of those planes straight into one row of the file's
// layout, without the colour-transform steps of the general path.
//
// A packer is a pure function of its arguments; the libavcodec decoder runs
// it on several bands of rows at once, each band writing its own rows.
// The 10-, 12- and 16-bit three-component packers come in three variants that
// write the same bytes: scalar (the reference), AVX2, and AVX2 with
// non-temporal stores for large frames.
#pragma once

#include "core/raw_frame.h"

#include <cstdint>

// out: the first byte of the row in plane 0. planes[c]: the row of component
// c in libavutil's order for planar RGB (0 red, 1 green, 2 blue, 3 alpha),
// bytes for the 8-bit layouts, else native-order 16-bit words holding the
// sample in their low bits. Writes exactly the bytes of width pixels (the
// bit-packed TIFF layouts up to the byte that holds the last bit) and nothing
// else of the row. Samples are cut to the layout's depth.
using interleave_function = void (*)(uint8_t* out, const void* const* planes, uint64_t width);

// Bytes R G B / R G B A.
void interleave_rgb_8(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_rgba_8(uint8_t* out, const void* const* planes, uint64_t width);
// One 32-bit word R << 22 | G << 12 | B << 2.
void interleave_dpx_rgb_10_le(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_dpx_rgb_10_be(uint8_t* out, const void* const* planes, uint64_t width);
// 16-bit words with the 12 bits at the top.
void interleave_dpx_rgb_12_le(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_dpx_rgb_12_be(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_dpx_rgba_12_le(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_dpx_rgba_12_be(uint8_t* out, const void* const* planes, uint64_t width);
// 16-bit words.
void interleave_rgb_16_le(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_rgb_16_be(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_rgba_16_le(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_rgba_16_be(uint8_t* out, const void* const* planes, uint64_t width);
// Samples as one bit stream, most significant bit first (2 pixels in 9
// bytes, 4 pixels in 15 bytes).
void interleave_tiff_rgb_12(uint8_t* out, const void* const* planes, uint64_t width);
void interleave_tiff_rgb_10(uint8_t* out, const void* const* planes, uint64_t width);

enum class interleave_layout : uint8_t
{
    rgb_8,
    rgba_8,
    dpx_rgb_10_le,
    dpx_rgb_10_be,
    dpx_rgb_12_le,
    dpx_rgb_12_be,
    rgb_16_le,
    rgb_16_be,
    dpx_rgba_12_le,
    dpx_rgba_12_be,
    rgba_16_le,
    rgba_16_be,
    tiff_rgb_12,
    tiff_rgb_10,
};
constexpr int Interleave_LayoutCount = 14;

enum class interleave_variant : uint8_t
{
    scalar,
    avx2,
    streaming, // AVX2 with non-temporal stores aligned to 32 bytes
};

// The packer of a layout in a variant; null when the layout has only the
// scalar one.
interleave_function Interleave_Get(interleave_layout layout, interleave_variant variant);
// Sample depth of the layout and whether it has alpha.
uint64_t Interleave_Depth(interleave_layout layout);
bool Interleave_Alpha(interleave_layout layout);

// The variant for a frame whose plane 0 holds that many bytes: scalar without
// AVX2 (or while the tests force the scalar path), streaming from 32 MiB on,
// where the written rows would only push the decoded planes out of the cache,
// else AVX2.
interleave_variant Interleave_Variant(uint64_t plane_bytes);

// The packer for an output frame whose planes are made, given the depth of
// the decoded picture's component 0 and whether it has alpha; null when the
// frame's kind, flavour, depth and alpha have no packer (the picture then
// goes through the pixel transforms).
interleave_function Interleave_Select(const raw_frame* frame, uint64_t depth, bool alpha);
