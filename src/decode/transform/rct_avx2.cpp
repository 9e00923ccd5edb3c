/*
 * Turns rows of FFV1's reversible colour transform back into RGB with AVX2 and packs them at once,
 * as 10-bit samples in 32-bit words or as 16-bit samples. It also supplies the CPU check, the
 * shuffle masks and the store of 16 RGB pixels that the plane packers share. The row functions
 * handle whole vector steps only and return the number of pixels written, so the caller has to
 * finish the rest. Apart from Avx2_IsSupported and the mask getter, the functions here need a CPU
 * with AVX2.
 */
#include "decode/transform/rct_avx2.h"
#include "decode/transform/rct_avx2_store.h"

#include "core/platform.h"

#include <immintrin.h>

namespace
{

template <bool BigEndian>
struct mask_table
{
    // Three output vectors times three components times 32 bytes: the mask for vector t and
    // component c starts at 96 * t + 32 * c.
    alignas(32) uint8_t value[288];
    mask_table()
    {
        for (int t = 0; t < 3; ++t)
            for (int c = 0; c < 3; ++c)
                for (int l = 0; l < 2; ++l)
                    for (int k = 0; k < 8; ++k)
                    {
                        // p counts 16-bit words in a run of 8 RGB pixels, q is the pixel and p % 3
                        // its component. For t = 1, k = 0, p is 8: blue of pixel 2, read from
                        // source bytes 4 and 5, or 5 and 4 when big-endian. Both 128-bit halves
                        // (l) get the same indices.
                        int p = k + 8 * t;
                        int q = p / 3;
                        uint8_t* at = value + 96 * t + 32 * c + 16 * l + 2 * k;
                        if (p % 3 == c)
                        {
                            at[0] = uint8_t(BigEndian ? 2 * q + 1 : 2 * q);
                            at[1] = uint8_t(BigEndian ? 2 * q : 2 * q + 1);
                        }
                        else
                            at[0] = at[1] = 0x80;
                    }
    }
};

template <bool BigEndian>
__attribute__((target("avx2"))) uint64_t Rct10(uint8_t* out, const int32_t* y, const int32_t* cb, const int32_t* cr, uint64_t count)
{
    // The chroma differences are stored with 2^10 added; taking it off makes them signed again.
    const __m256i offset = _mm256_set1_epi32(1024);
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15,
                                          14, 13, 12);
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
        __m256i vcb = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + i)), offset);
        __m256i vcr = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + i)), offset);
        // At this depth without alpha, FFV1 swaps green and blue in the transform, so g holds blue
        // here and goes to the lowest field, while g + vcb is green. The arithmetic shift rounds
        // down: y 500, cb 1034 and cr 1004 give differences 10 and -20, -10 >> 2 = -3, so blue
        // 503, green 513 and red 483.
        __m256i g = _mm256_sub_epi32(vy, _mm256_srai_epi32(_mm256_add_epi32(vcb, vcr), 2));
        __m256i word = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_add_epi32(g, vcr), 22),
                                                       _mm256_slli_epi32(_mm256_add_epi32(g, vcb), 12)),
                                       _mm256_slli_epi32(g, 2));
        if constexpr (BigEndian)
            word = _mm256_shuffle_epi8(word, swap);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), word);
    }
    return i;
}

template <bool BigEndian>
__attribute__((target("avx2"))) uint64_t Rct16(uint8_t* out, const int32_t* y, const int32_t* cb, const int32_t* cr, uint64_t count)
{
    const __m256i offset = _mm256_set1_epi32(65536);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const uint8_t* masks = interleave_16_rgb_avx2<BigEndian>::Get();
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        __m256i c[2][3];
        for (int half = 0; half < 2; ++half)
        {
            uint64_t at = i + 8 * half;
            __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + at));
            __m256i vcb = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + at)), offset);
            __m256i vcr = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + at)), offset);
            __m256i g = _mm256_sub_epi32(vy, _mm256_srai_epi32(_mm256_add_epi32(vcb, vcr), 2));
            // Keeps the low 16 bits, so that values wrap. The pack below saturates instead:
            // without the mask, 65537 would become 65535 rather than 1. Here g really is green,
            // unlike in Rct10.
            c[half][0] = _mm256_and_si256(_mm256_add_epi32(g, vcr), low16);
            c[half][1] = _mm256_and_si256(g, low16);
            c[half][2] = _mm256_and_si256(_mm256_add_epi32(g, vcb), low16);
        }
        __m256i v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = _mm256_permute4x64_epi64(_mm256_packus_epi32(c[0][k], c[1][k]), 0xD8);
        Store_16_Rgb_Vectors<false>(out + 6 * i, v[0], v[1], v[2], masks);
    }
    return i;
}

} // namespace

bool Avx2_IsSupported()
{
    return platform::SimdLevel() >= platform::simd_level::avx2;
}

template <bool BigEndian>
const uint8_t* interleave_16_rgb_avx2<BigEndian>::Get()
{
    // Built on the first call, which C++ makes thread-safe for a local static, and kept until the
    // program ends, so callers may hold the pointer.
    static const mask_table<BigEndian> table;
    return table.value;
}
// The body of Get is in this file, so both byte orders are instantiated here for other files to
// link against.
template struct interleave_16_rgb_avx2<false>;
template struct interleave_16_rgb_avx2<true>;

// values points to 96 bytes, the 16 red, then green, then blue words; they need no alignment.
__attribute__((target("avx2"))) void Store_16_Rgb_Avx2(uint8_t* out, const void* values, const uint8_t* masks)
{
    const __m256i* v = static_cast<const __m256i*>(values);
    Store_16_Rgb_Vectors<false>(out, _mm256_loadu_si256(v), _mm256_loadu_si256(v + 1), _mm256_loadu_si256(v + 2), masks);
}

// Here out must be a multiple of 32. As the stores are weakly ordered, a caller has to issue a
// fence after its last one, as Streaming in interleave.cpp does.
__attribute__((target("avx2"))) void Store_16_Rgb_Avx2_Stream(uint8_t* out, const void* values, const uint8_t* masks)
{
    const __m256i* v = static_cast<const __m256i*>(values);
    Store_16_Rgb_Vectors<true>(out, _mm256_loadu_si256(v), _mm256_loadu_si256(v + 1), _mm256_loadu_si256(v + 2), masks);
}

// The result is count rounded down to a multiple of 8: for 30 pixels it is 24, and the caller does
// the last 6.
uint64_t Rct10_Avx2_LE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count)
{
    return Rct10<false>(out, plane0, plane1, plane2, count);
}
uint64_t Rct10_Avx2_BE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count)
{
    return Rct10<true>(out, plane0, plane1, plane2, count);
}
// Steps are 16 pixels here, so 30 pixels give 16 and leave 14 to the caller.
uint64_t Rct16_Avx2_LE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count)
{
    return Rct16<false>(out, plane0, plane1, plane2, count);
}
uint64_t Rct16_Avx2_BE(uint8_t* out, const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, uint64_t count)
{
    return Rct16<true>(out, plane0, plane1, plane2, count);
}
