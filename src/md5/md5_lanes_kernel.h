// Eight-lane MD5 block function on 256-bit vectors.
//
// Lane state: 4 rows of 8 u32; row 0 holds a, row 1 b, row 2 c, row 3 d of
// RFC 1321, column j belongs to lane j. Lane j hashes `blocks` consecutive
// 64-byte blocks starting at addresses[j]. Lanes may share an address; neither
// the state nor the data needs any alignment. Every column of the result is
// what MD5_Blocks gives over that lane's blocks from that lane's chaining
// words; a block count of 0 reads nothing and changes nothing.
#pragma once

#include <cstdint>

using md5_lanes_kernel = void (*)(uint32_t state[4][8], const uint8_t* const addresses[8], uint64_t blocks);

// Needs AVX2 (SIMD level 1 or more).
void MD5_Lanes_Kernel_Avx2(uint32_t state[4][8], const uint8_t* const addresses[8], uint64_t blocks);
// Needs AVX2, AVX-512F, AVX-512VL and AVX-512BW (SIMD level 2).
void MD5_Lanes_Kernel_Avx512(uint32_t state[4][8], const uint8_t* const addresses[8], uint64_t blocks);

// The kernel of the current SIMD level; only meaningful at level 1 or 2.
md5_lanes_kernel MD5_Lanes_Kernel_Select();

// The calibration's rule: the smallest batch size n for which 0.8 * n exceeds
// the cost of one eight-lane pass in units of one scalar stream, 9 when no
// batch of 8 pays off, and 3 when the scalar time is not positive.
uint64_t MD5_Lanes_ThresholdFromTimes(double lanes_ns, double scalar_ns);

// Trace instant names indexed by threshold - 1.
extern const char* const MD5_Lanes_ThresholdNames[9];
