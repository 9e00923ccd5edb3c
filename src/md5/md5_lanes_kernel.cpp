#include "md5/md5_lanes_kernel.h"

#include "md5/md5_lanes.h"
#include "md5/md5_lanes_pool.h"
#include "core/trace.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <immintrin.h>

// The 64 steps of RFC 1321 in order: step function, the roles of the four
// state vectors, message word, additive constant, rotation. The kernel body
// (Kernel) defines STEP over its operations policy.
#define MD5_LANES_64_STEPS \
    STEP(F, a, b, c, d, 0, 0xd76aa478, 7) \
    STEP(F, d, a, b, c, 1, 0xe8c7b756, 12) \
    STEP(F, c, d, a, b, 2, 0x242070db, 17) \
    STEP(F, b, c, d, a, 3, 0xc1bdceee, 22) \
    STEP(F, a, b, c, d, 4, 0xf57c0faf, 7) \
    STEP(F, d, a, b, c, 5, 0x4787c62a, 12) \
    STEP(F, c, d, a, b, 6, 0xa8304613, 17) \
    STEP(F, b, c, d, a, 7, 0xfd469501, 22) \
    STEP(F, a, b, c, d, 8, 0x698098d8, 7) \
    STEP(F, d, a, b, c, 9, 0x8b44f7af, 12) \
    STEP(F, c, d, a, b, 10, 0xffff5bb1, 17) \
    STEP(F, b, c, d, a, 11, 0x895cd7be, 22) \
    STEP(F, a, b, c, d, 12, 0x6b901122, 7) \
    STEP(F, d, a, b, c, 13, 0xfd987193, 12) \
    STEP(F, c, d, a, b, 14, 0xa679438e, 17) \
    STEP(F, b, c, d, a, 15, 0x49b40821, 22) \
    STEP(G, a, b, c, d, 1, 0xf61e2562, 5) \
    STEP(G, d, a, b, c, 6, 0xc040b340, 9) \
    STEP(G, c, d, a, b, 11, 0x265e5a51, 14) \
    STEP(G, b, c, d, a, 0, 0xe9b6c7aa, 20) \
    STEP(G, a, b, c, d, 5, 0xd62f105d, 5) \
    STEP(G, d, a, b, c, 10, 0x02441453, 9) \
    STEP(G, c, d, a, b, 15, 0xd8a1e681, 14) \
    STEP(G, b, c, d, a, 4, 0xe7d3fbc8, 20) \
    STEP(G, a, b, c, d, 9, 0x21e1cde6, 5) \
    STEP(G, d, a, b, c, 14, 0xc33707d6, 9) \
    STEP(G, c, d, a, b, 3, 0xf4d50d87, 14) \
    STEP(G, b, c, d, a, 8, 0x455a14ed, 20) \
    STEP(G, a, b, c, d, 13, 0xa9e3e905, 5) \
    STEP(G, d, a, b, c, 2, 0xfcefa3f8, 9) \
    STEP(G, c, d, a, b, 7, 0x676f02d9, 14) \
    STEP(G, b, c, d, a, 12, 0x8d2a4c8a, 20) \
    STEP(H, a, b, c, d, 5, 0xfffa3942, 4) \
    STEP(H, d, a, b, c, 8, 0x8771f681, 11) \
    STEP(H, c, d, a, b, 11, 0x6d9d6122, 16) \
    STEP(H, b, c, d, a, 14, 0xfde5380c, 23) \
    STEP(H, a, b, c, d, 1, 0xa4beea44, 4) \
    STEP(H, d, a, b, c, 4, 0x4bdecfa9, 11) \
    STEP(H, c, d, a, b, 7, 0xf6bb4b60, 16) \
    STEP(H, b, c, d, a, 10, 0xbebfbc70, 23) \
    STEP(H, a, b, c, d, 13, 0x289b7ec6, 4) \
    STEP(H, d, a, b, c, 0, 0xeaa127fa, 11) \
    STEP(H, c, d, a, b, 3, 0xd4ef3085, 16) \
    STEP(H, b, c, d, a, 6, 0x04881d05, 23) \
    STEP(H, a, b, c, d, 9, 0xd9d4d039, 4) \
    STEP(H, d, a, b, c, 12, 0xe6db99e5, 11) \
    STEP(H, c, d, a, b, 15, 0x1fa27cf8, 16) \
    STEP(H, b, c, d, a, 2, 0xc4ac5665, 23) \
    STEP(I, a, b, c, d, 0, 0xf4292244, 6) \
    STEP(I, d, a, b, c, 7, 0x432aff97, 10) \
    STEP(I, c, d, a, b, 14, 0xab9423a7, 15) \
    STEP(I, b, c, d, a, 5, 0xfc93a039, 21) \
    STEP(I, a, b, c, d, 12, 0x655b59c3, 6) \
    STEP(I, d, a, b, c, 3, 0x8f0ccc92, 10) \
    STEP(I, c, d, a, b, 10, 0xffeff47d, 15) \
    STEP(I, b, c, d, a, 1, 0x85845dd1, 21) \
    STEP(I, a, b, c, d, 8, 0x6fa87e4f, 6) \
    STEP(I, d, a, b, c, 15, 0xfe2ce6e0, 10) \
    STEP(I, c, d, a, b, 6, 0xa3014314, 15) \
    STEP(I, b, c, d, a, 13, 0x4e0811a1, 21) \
    STEP(I, a, b, c, d, 4, 0xf7537e82, 6) \
    STEP(I, d, a, b, c, 11, 0xbd3af235, 10) \
    STEP(I, c, d, a, b, 2, 0x2ad7d2bb, 15) \
    STEP(I, b, c, d, a, 9, 0xeb86d391, 21)

namespace
{

// Loads block word columns: w[k] receives message word k of every lane, lane j
// in element j. Two 8 x 8 transpositions of 32-bit words, one for each 32-byte
// half of the blocks.
__attribute__((target("avx2"), always_inline)) inline void Transpose8(__m256i out[8], __m256i r0, __m256i r1, __m256i r2,
                                                                      __m256i r3, __m256i r4, __m256i r5, __m256i r6,
                                                                      __m256i r7)
{
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1); // 0 0 1 1 | 4 4 5 5 of lanes 0, 1
    const __m256i t1 = _mm256_unpackhi_epi32(r0, r1); // 2 2 3 3 | 6 6 7 7
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
    const __m256i t4 = _mm256_unpacklo_epi32(r4, r5);
    const __m256i t5 = _mm256_unpackhi_epi32(r4, r5);
    const __m256i t6 = _mm256_unpacklo_epi32(r6, r7);
    const __m256i t7 = _mm256_unpackhi_epi32(r6, r7);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2); // word 0 of lanes 0-3 | word 4 of lanes 0-3
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2); // words 1 | 5
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3); // words 2 | 6
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3); // words 3 | 7
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6); // the same for lanes 4-7
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    out[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    out[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    out[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    out[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    out[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    out[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    out[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    out[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline void LoadBlock(__m256i w[16], const uint8_t* const p[8])
{
    Transpose8(w, Load(p[0]), Load(p[1]), Load(p[2]), Load(p[3]), Load(p[4]), Load(p[5]), Load(p[6]), Load(p[7]));
    Transpose8(w + 8, Load(p[0] + 32), Load(p[1] + 32), Load(p[2] + 32), Load(p[3] + 32), Load(p[4] + 32),
               Load(p[5] + 32), Load(p[6] + 32), Load(p[7] + 32));
}

__attribute__((target("avx2"), always_inline)) inline __m256i LoadRow(const uint32_t row[8])
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
}

__attribute__((target("avx2"), always_inline)) inline void StoreRow(uint32_t row[8], __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), v);
}

#define MD5_LANES_K(t) _mm256_set1_epi32(static_cast<int>(t##u))

// The step sum a + w + K does not depend on the newest state vector, so it is
// ready before the step function; kept as one value, the compiler cannot
// reassociate the additions and lengthen the chain through the step function.
#define MD5_LANES_KEEP(v) __asm__("" : "+v"(v))

// The block function of both kernels over an operations policy: the four
// step functions F, G, H, I of (b, c, d) and the left rotation Rotl<s>, each
// with the target attribute of its instructions. The body itself needs AVX2
// only; each kernel inlines it whole (flatten) under its own target, so the
// AVX2 kernel never holds an AVX-512 instruction and one binary serves every
// x86-64 processor.
template <class Ops>
__attribute__((target("avx2"), always_inline)) inline void Kernel(uint32_t state[4][8], const uint8_t* const addresses[8],
                                                                  uint64_t blocks)
{
    __m256i a = LoadRow(state[0]), b = LoadRow(state[1]), c = LoadRow(state[2]), d = LoadRow(state[3]);
    const uint8_t* p[8];
    for (int j = 0; j < 8; j++)
        p[j] = addresses[j];

#define STEP(f, a, b, c, d, k, t, s)                                 \
    a = _mm256_add_epi32(a, _mm256_add_epi32(w[k], MD5_LANES_K(t))); \
    MD5_LANES_KEEP(a);                                               \
    a = _mm256_add_epi32(a, Ops::f(b, c, d));                        \
    a = _mm256_add_epi32(Ops::template Rotl<s>(a), b);

    for (uint64_t i = 0; i < blocks; i++)
    {
        __m256i w[16];
        LoadBlock(w, p);
        for (int j = 0; j < 8; j++)
            p[j] += 64;
        const __m256i sa = a, sb = b, sc = c, sd = d;
        MD5_LANES_64_STEPS
        a = _mm256_add_epi32(a, sa);
        b = _mm256_add_epi32(b, sb);
        c = _mm256_add_epi32(c, sc);
        d = _mm256_add_epi32(d, sd);
    }

#undef STEP

    StoreRow(state[0], a);
    StoreRow(state[1], b);
    StoreRow(state[2], c);
    StoreRow(state[3], d);
}

// AVX2: the step functions from and, or, xor; the rotation from two shifts.
struct avx2_ops
{
#define MD5_LANES_AVX2 __attribute__((target("avx2"), always_inline))
    MD5_LANES_AVX2 static __m256i F(__m256i b, __m256i c, __m256i d) { return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))); }
    MD5_LANES_AVX2 static __m256i G(__m256i b, __m256i c, __m256i d) { return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c))); }
    MD5_LANES_AVX2 static __m256i H(__m256i b, __m256i c, __m256i d) { return _mm256_xor_si256(b, _mm256_xor_si256(c, d)); }
    MD5_LANES_AVX2 static __m256i I(__m256i b, __m256i c, __m256i d)
    {
        return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
    }
    template <int s>
    MD5_LANES_AVX2 static __m256i Rotl(__m256i a)
    {
        return _mm256_or_si256(_mm256_slli_epi32(a, s), _mm256_srli_epi32(a, 32 - s));
    }
#undef MD5_LANES_AVX2
};

// AVX-512VL on 256-bit vectors: each step function is one vpternlogd, whose
// immediate is its truth table over (b, c, d) (bit 4b + 2c + d), and the
// rotation one vprold. Not always_inline: the AVX2 body cannot take them in
// by itself; the AVX-512 kernel's flatten inlines them into the whole.
struct avx512_ops
{
#define MD5_LANES_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512bw")))
    MD5_LANES_AVX512 static __m256i F(__m256i b, __m256i c, __m256i d) { return _mm256_ternarylogic_epi32(b, c, d, 0xCA); } // b ? c : d
    MD5_LANES_AVX512 static __m256i G(__m256i b, __m256i c, __m256i d) { return _mm256_ternarylogic_epi32(b, c, d, 0xE4); } // d ? b : c
    MD5_LANES_AVX512 static __m256i H(__m256i b, __m256i c, __m256i d) { return _mm256_ternarylogic_epi32(b, c, d, 0x96); } // b ^ c ^ d
    MD5_LANES_AVX512 static __m256i I(__m256i b, __m256i c, __m256i d) { return _mm256_ternarylogic_epi32(b, c, d, 0x39); } // c ^ (b | ~d)
    template <int s>
    MD5_LANES_AVX512 static __m256i Rotl(__m256i a)
    {
        return _mm256_rol_epi32(a, s);
    }
#undef MD5_LANES_AVX512
};

} // namespace

__attribute__((target("avx2"), flatten)) void MD5_Lanes_Kernel_Avx2(uint32_t state[4][8], const uint8_t* const addresses[8], uint64_t blocks)
{
    Kernel<avx2_ops>(state, addresses, blocks);
}

__attribute__((target("avx2,avx512f,avx512vl,avx512bw"), flatten)) void MD5_Lanes_Kernel_Avx512(uint32_t state[4][8],
                                                                                                const uint8_t* const addresses[8],
                                                                                                uint64_t blocks)
{
    Kernel<avx512_ops>(state, addresses, blocks);
}

md5_lanes_kernel MD5_Lanes_Kernel_Select()
{
    return MD5_Lanes_SimdLevel() == 2 ? MD5_Lanes_Kernel_Avx512 : MD5_Lanes_Kernel_Avx2;
}

// --- calibration -------------------------------------------------------------

const char* const MD5_Lanes_ThresholdNames[9] = {
    "MD5 lanes from 1 job",  "MD5 lanes from 2 jobs", "MD5 lanes from 3 jobs",
    "MD5 lanes from 4 jobs", "MD5 lanes from 5 jobs", "MD5 lanes from 6 jobs",
    "MD5 lanes from 7 jobs", "MD5 lanes from 8 jobs", "MD5 lanes not used",
};

uint64_t MD5_Lanes_ThresholdFromTimes(double lanes_ns, double scalar_ns)
{
    if (!(scalar_ns > 0))
        return 3;
    const double batches = lanes_ns / scalar_ns / 0.8;
    if (!(batches < 8)) // also catches NaN
        return 9;
    return static_cast<uint64_t>(batches) + 1;
}

namespace
{
// Keeps the timed computations from being optimised away.
volatile uint32_t measure_sink;
} // namespace

uint64_t md5_lanes::Measure(md5_lanes_kernel kernel)
{
    trace::scope scope("MD5 lanes measure");
    constexpr size_t LaneBytes = 0x8000;
    constexpr uint64_t LaneBlocks = LaneBytes / 64;
    std::vector<uint8_t> buffer(8 * LaneBytes, 0x5A);
    const uint8_t* addresses[8];
    for (size_t j = 0; j < 8; j++)
        addresses[j] = buffer.data() + j * LaneBytes;

    using clock_type = std::chrono::steady_clock;
    auto best_scalar = clock_type::duration::max();
    auto best_lanes = clock_type::duration::max();
    for (int round = 0; round < 5; round++)
    {
        md5_context context;
        MD5_Init(&context);
        uint32_t state[4][8] = {};
        const auto t0 = clock_type::now();
        MD5_Update(&context, addresses[0], LaneBytes);
        const auto t1 = clock_type::now();
        kernel(state, addresses, LaneBlocks);
        const auto t2 = clock_type::now();
        measure_sink = context.a + state[0][0];
        if (round)
        {
            best_scalar = std::min(best_scalar, t1 - t0);
            best_lanes = std::min(best_lanes, t2 - t1);
        }
    }
    const double scalar_ns = std::chrono::duration<double, std::nano>(best_scalar).count();
    const double lanes_ns = std::chrono::duration<double, std::nano>(best_lanes).count();
    const uint64_t threshold = MD5_Lanes_ThresholdFromTimes(lanes_ns, scalar_ns);
    if (scalar_ns > 0)
    {
        trace::Counter("MD5 lanes cost (%)", static_cast<uint64_t>(lanes_ns / scalar_ns * 100));
        trace::Instant(MD5_Lanes_ThresholdNames[threshold - 1]);
    }
    return threshold;
}
