// Bit packing of TIFF RGB pixels with 12 and 10 bits per sample: samples run
// most significant bit first without gaps, so two 12-bit pixels fill 9 bytes
// and four 10-bit pixels fill 15. Every sample is cut to its low bits.
#pragma once

#include "decode/transform/transform_base.h"

#include <cstdint>

// The 72 bits R1 G1 B1 R2 G2 B2 as 9 bytes at out.
inline void Pack12_Pair(uint8_t* out, uint32_t r1, uint32_t g1, uint32_t b1, uint32_t r2, uint32_t g2, uint32_t b2)
{
    uint64_t high = uint64_t(r1 & 0xFFF) << 52 | uint64_t(g1 & 0xFFF) << 40 | uint64_t(b1 & 0xFFF) << 28 | uint64_t(r2 & 0xFFF) << 16 |
                    uint64_t(g2 & 0xFFF) << 4 | (b2 & 0xFFF) >> 8;
    Put64BE(out, high);
    out[8] = uint8_t(b2);
}

// The first 4 of the 5 bytes of a lone pixel (the 36 bits R G B); returns the
// fifth, whose low 4 bits are zero.
inline uint8_t Pack12_Single(uint8_t* out, uint32_t r, uint32_t g, uint32_t b)
{
    r &= 0xFFF;
    g &= 0xFFF;
    b &= 0xFFF;
    out[0] = uint8_t(r >> 4);
    out[1] = uint8_t(r << 4 | g >> 8);
    out[2] = uint8_t(g);
    out[3] = uint8_t(b >> 4);
    return uint8_t(b << 4);
}

// The 60 bits of two 10-bit pixels, first sample at the top.
inline uint64_t Pack10_Pair(uint32_t r1, uint32_t g1, uint32_t b1, uint32_t r2, uint32_t g2, uint32_t b2)
{
    return uint64_t(r1 & 0x3FF) << 50 | uint64_t(g1 & 0x3FF) << 40 | uint64_t(b1 & 0x3FF) << 30 | uint64_t(r2 & 0x3FF) << 20 |
           uint64_t(g2 & 0x3FF) << 10 | (b2 & 0x3FF);
}

// The 120 bits first << 60 | second (two Pack10_Pair values) as 15 bytes at
// out. The two 8-byte stores overlap in byte 7, which both write alike.
inline void Store10_Quad(uint8_t* out, uint64_t first, uint64_t second)
{
    Put64BE(out, first << 4 | second >> 56);
    Put64BE(out + 7, first << 60 | second);
}
