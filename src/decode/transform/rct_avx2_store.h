// The interleaving store of three vectors of sixteen 16-bit values, shared by
// the colour-transform kernels and the plane packers. Only functions compiled
// for AVX2 include and call it.
#pragma once

#include <cstdint>
#include <immintrin.h>

// Writes R0 G0 B0 ... R15 G15 B15 (96 bytes) at out from red, green and blue
// (pixels in order), with the nine masks of an interleave_16_rgb_avx2 table.
// Streaming: the three 32-byte stores are non-temporal, so out must be
// 32-byte aligned and the caller fences after its loop.
template <bool Streaming>
__attribute__((target("avx2"), always_inline)) inline void Store_16_Rgb_Vectors(uint8_t* out, __m256i red, __m256i green, __m256i blue,
                                                                               const uint8_t* masks)
{
    const __m256i* m = reinterpret_cast<const __m256i*>(masks);
    __m256i t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(red, _mm256_load_si256(m + 3 * i)),
                                               _mm256_shuffle_epi8(green, _mm256_load_si256(m + 3 * i + 1))),
                               _mm256_shuffle_epi8(blue, _mm256_load_si256(m + 3 * i + 2)));
    __m256i v0 = _mm256_permute2x128_si256(t[0], t[1], 0x20);
    __m256i v1 = _mm256_permute2x128_si256(t[2], t[0], 0x30);
    __m256i v2 = _mm256_permute2x128_si256(t[1], t[2], 0x31);
    __m256i* o = reinterpret_cast<__m256i*>(out);
    if constexpr (Streaming)
    {
        _mm256_stream_si256(o, v0);
        _mm256_stream_si256(o + 1, v1);
        _mm256_stream_si256(o + 2, v2);
    }
    else
    {
        _mm256_storeu_si256(o, v0);
        _mm256_storeu_si256(o + 1, v1);
        _mm256_storeu_si256(o + 2, v2);
    }
}
