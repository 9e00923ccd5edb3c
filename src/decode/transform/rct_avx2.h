// AVX2 kernels of the reversible colour transform for the 10-bit filled and
// 16-bit RGB layouts. Each converts the largest whole number of vector steps
// of a line and returns that pixel count; the scalar loop of the transform,
// which is the reference, converts the rest. Output is byte-identical to the
// scalar loop.
#pragma once

#include <cstdint>

// Whether the AVX2 kernels may run: the platform's kernel level is AVX2 or
// above (detected once per process, lowered by the tests' level override).
// Asked once per line by the transforms and the plane packers.
bool Avx2_IsSupported();

// 10-bit filled words (red << 22 | green << 12 | blue << 2, green from
// G' + Cb'); out is the first word of the slice's line. Steps of 8 pixels.
uint64_t Rct10_Avx2_LE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count);
uint64_t Rct10_Avx2_BE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count);

// 16-bit R G B values (6 bytes per pixel); steps of 16 pixels.
uint64_t Rct16_Avx2_LE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count);
uint64_t Rct16_Avx2_BE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count);

// Shuffle masks that interleave three vectors of sixteen 16-bit values into
// R0 G0 B0 R1 ... B15: for output vector t, component c, 128-bit lane l and
// element k, the two bytes at 96 t + 32 c + 16 l + 2 k select, with
// p = k + 8 t, element p / 3 of the lane when p mod 3 = c, else zero.
template <bool BigEndian>
struct interleave_16_rgb_avx2
{
    static const uint8_t* Get();
};

// Writes the 96 bytes R0 G0 B0 ... R15 G15 B15 at out from three 256-bit
// vectors (red, green, blue: sixteen 16-bit values each, pixels in order),
// each value in the byte order of the masks (a table of interleave_16_rgb_avx2).
// values points at 3 x 32 bytes.
void Store_16_Rgb_Avx2(uint8_t* out, const void* values, const uint8_t* masks);
// The same with non-temporal stores: out must be 32-byte aligned, and the
// caller issues a store fence before the bytes are read by another thread.
void Store_16_Rgb_Avx2_Stream(uint8_t* out, const void* values, const uint8_t* masks);
