/*
 * Interleaves one row of separate component planes into the byte layout of a DPX or TIFF row, and
 * picks the packer that suits a frame. Each kernel struct has a Scalar loop and some add an AVX2
 * Vector loop; the wrappers Scalar, Avx2 and Streaming turn these into functions of one signature,
 * which the table Layouts holds by layout and variant. Interleave_Select maps the frame's kind and
 * flavour to a layout through Choices, checks depth and alpha against Layouts, then takes the
 * variant from the size of plane 0. Packers keep no state between rows.
 */
#include "decode/transform/interleave.h"

#include "decode/transform/rct_avx2.h"
#include "decode/transform/rct_avx2_store.h"
#include "decode/transform/tiff_pack.h"
#include "decode/transform/transform_base.h"
#include "formats/dpx.h"
#include "formats/tiff.h"

#include <cstring>
#include <immintrin.h>

namespace
{

inline uint32_t Sample8(const void* plane, uint64_t i)
{
    return static_cast<const uint8_t*>(plane)[i];
}
// libavutil's planes are aligned, the tests' are not always: read through
// memcpy, which compiles to a plain load.
inline uint32_t Sample16(const void* plane, uint64_t i)
{
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(plane) + 2 * i, 2);
    return v;
}

// Every kernel writes pixels [from, to) of the row; Vector returns where it
// stopped (whole steps only), the scalar loop does the rest.

template <int Components>
struct bytes8
{
    // Pixel i starts at out + Components * i, so with four components pixel 2 fills bytes 8 to 11,
    // the last of them from p[3]. With no Vector member, this kernel cannot be given to Avx2 or
    // Streaming.
    static void Scalar(uint8_t* out, const void* const* p, uint64_t from, uint64_t to)
    {
        for (uint64_t i = from; i < to; ++i)
            for (int c = 0; c < Components; ++c)
                out[Components * i + c] = uint8_t(Sample8(p[c], i));
    }
};

template <bool BigEndian>
struct dpx_words10
{
    static constexpr uint64_t PixelBytes = 4;
    static constexpr uintptr_t StreamAlignment = 4; // lowest set bit of the pixel size

    static void Scalar(uint8_t* out, const void* const* p, uint64_t from, uint64_t to)
    {
        // Masking keeps a sample with stray high bits out of its neighbour's field. Red 0x3FF,
        // green 0 and blue 1 give the word 0xFFC00004; the two lowest bits stay 0.
        for (uint64_t i = from; i < to; ++i)
            Put32<BigEndian>(out + 4 * i, (Sample16(p[0], i) & 0x3FF) << 22 | (Sample16(p[1], i) & 0x3FF) << 12 |
                                              (Sample16(p[2], i) & 0x3FF) << 2);
    }

    // The target attribute lets this one function use AVX2 even when the file is built for a
    // lesser CPU, so it may run only after a check such as Avx2_IsSupported. Streaming also
    // requires out + 4 * from to be a multiple of 32.
    template <bool Streaming>
    __attribute__((target("avx2"))) static uint64_t Vector(uint8_t* out, const void* const* p, uint64_t from, uint64_t to)
    {
        const __m256i mask = _mm256_set1_epi32(0x3FF);
        // Reverses the four bytes of each 32-bit word. The byte shuffle works within 128-bit
        // halves, which is why the same 16 indices appear twice.
        const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15,
                                              14, 13, 12);
        const uint8_t* r = static_cast<const uint8_t*>(p[0]);
        const uint8_t* g = static_cast<const uint8_t*>(p[1]);
        const uint8_t* b = static_cast<const uint8_t*>(p[2]);
        uint64_t i = from;
        // The bound keeps loads and stores inside the row: a step reads 16 bytes per plane and
        // writes 32 bytes, exactly 8 pixels.
        for (; i + 8 <= to; i += 8)
        {
            __m256i vr = _mm256_and_si256(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 2 * i))), mask);
            __m256i vg = _mm256_and_si256(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 2 * i))), mask);
            __m256i vb = _mm256_and_si256(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i))), mask);
            __m256i word =
                _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(vr, 22), _mm256_slli_epi32(vg, 12)), _mm256_slli_epi32(vb, 2));
            if constexpr (BigEndian)
                word = _mm256_shuffle_epi8(word, swap);
            __m256i* o = reinterpret_cast<__m256i*>(out + 4 * i);
            // The streaming store faults on an address that is not a multiple of 32. Each step
            // advances out by 32 bytes, so an aligned first store keeps the later ones aligned.
            if constexpr (Streaming)
                _mm256_stream_si256(o, word);
            else
                _mm256_storeu_si256(o, word);
        }
        return i;
    }
};

// 16-bit words, the sample shifted left by Shift (4 for 12-bit DPX).
template <int Components, int Shift, bool BigEndian>
struct words16
{
    static constexpr uint64_t PixelBytes = 2 * Components;
    // Stepping by 6 bytes from an even address reaches a multiple of 32 within 16 pixels, because
    // 6 and 32 share only the factor 2; from an odd address it never does.
    static constexpr uintptr_t StreamAlignment = 2;

    static void Scalar(uint8_t* out, const void* const* p, uint64_t from, uint64_t to)
    {
        for (uint64_t i = from; i < to; ++i)
            for (int c = 0; c < Components; ++c)
                Put16<BigEndian>(out + PixelBytes * i + 2 * c, Sample16(p[c], i) << Shift);
    }

    template <bool Streaming>
    __attribute__((target("avx2"))) static uint64_t Vector(uint8_t* out, const void* const* p, uint64_t from, uint64_t to)
    {
        // Checked only when Vector is instantiated, so the four-component layouts can still use
        // Scalar. Their rows in Layouts must therefore keep null vector variants.
        static_assert(Components == 3, "the vector store interleaves three components");
        // The masks interleave the components and set the byte order in one shuffle, so no
        // separate swap follows. They are fetched before the loop because Get tests on each call
        // whether its static table is built.
        const uint8_t* masks = interleave_16_rgb_avx2<BigEndian>::Get();
        const uint8_t* r = static_cast<const uint8_t*>(p[0]);
        const uint8_t* g = static_cast<const uint8_t*>(p[1]);
        const uint8_t* b = static_cast<const uint8_t*>(p[2]);
        uint64_t i = from;
        for (; i + 16 <= to; i += 16)
        {
            // A left shift of 16-bit lanes drops the bits above the depth.
            __m256i vr = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 2 * i)), Shift);
            __m256i vg = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + 2 * i)), Shift);
            __m256i vb = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * i)), Shift);
            // 16 pixels of 6 bytes make 96 bytes, three whole vectors, so a 32-byte aligned start
            // stays aligned from step to step.
            Store_16_Rgb_Vectors<Streaming>(out + PixelBytes * i, vr, vg, vb, masks);
        }
        return i;
    }
};

struct tiff_bits12
{
    static void Scalar(uint8_t* out, const void* const* p, uint64_t from, uint64_t to)
    {
        uint64_t i = from;
        // Two pixels are 6 samples of 12 bits, 72 bits or 9 bytes. A pixel with an odd index
        // starts in the middle of a byte, so from has to be even; the wrapper passes 0.
        out += i / 2 * 9;
        for (; i + 2 <= to; i += 2, out += 9)
            Pack12_Pair(out, Sample16(p[0], i), Sample16(p[1], i), Sample16(p[2], i), Sample16(p[0], i + 1), Sample16(p[1], i + 1),
                        Sample16(p[2], i + 1));
        // An odd width leaves one pixel of 36 bits, four and a half bytes. The fifth byte comes
        // back as the return value and is stored here, so the row ends at that byte.
        if (i < to)
            out[4] = Pack12_Single(out, Sample16(p[0], i), Sample16(p[1], i), Sample16(p[2], i));
    }
};

struct tiff_bits10
{
    static void Scalar(uint8_t* out, const void* const* p, uint64_t from, uint64_t to)
    {
        uint64_t i = from;
        // Four pixels are 12 samples of 10 bits, 120 bits or 15 bytes, the shortest run that ends
        // on a byte boundary. So from has to be a multiple of 4; the wrapper passes 0.
        out += i / 4 * 15;
        for (; i + 4 <= to; i += 4, out += 15)
            Store10_Quad(out,
                         Pack10_Pair(Sample16(p[0], i), Sample16(p[1], i), Sample16(p[2], i), Sample16(p[0], i + 1), Sample16(p[1], i + 1),
                                     Sample16(p[2], i + 1)),
                         Pack10_Pair(Sample16(p[0], i + 2), Sample16(p[1], i + 2), Sample16(p[2], i + 2), Sample16(p[0], i + 3),
                                     Sample16(p[1], i + 3), Sample16(p[2], i + 3)));
        // One to three pixels can remain, and they go through a bit accumulator: acc holds the
        // pending bits and count says how many there are.
        uint32_t acc = 0, count = 0;
        for (; i < to; ++i)
            for (int c = 0; c < 3; ++c)
                PutBits(out, acc, count, Sample16(p[c], i), 10);
        // Moves the last bits to the top of their byte and fills the rest with zeros. One
        // remaining pixel has 30 bits: three full bytes, then 6 bits shifted left by 2. When width
        // is a multiple of 4, count is still 0 and no extra byte is written.
        if (count)
            *out = uint8_t(acc << (8 - count));
    }
};

template <class K>
void Scalar(uint8_t* out, const void* const* planes, uint64_t width)
{
    K::Scalar(out, planes, 0, width);
}

// Vector runs first, as an argument, and returns the first pixel it left undone; Scalar starts
// there. A width of 20 gives 16 pixels to Vector and 4 to Scalar.
template <class K>
void Avx2(uint8_t* out, const void* const* planes, uint64_t width)
{
    K::Scalar(out, planes, K::template Vector<false>(out, planes, 0, width), width);
}

// Non-temporal stores need 32-byte aligned destinations: the head pixels
// before the first aligned address go through the scalar loop. A destination
// that no whole number of pixels brings to an aligned address takes the
// ordinary AVX2 loop.
template <class K>
void Streaming(uint8_t* out, const void* const* planes, uint64_t width)
{
    // The choice is made anew for each row, since rows may start at different alignments. With
    // 6-byte pixels and an address 2 past a multiple of 32, head becomes 5, as 2 + 30 = 32.
    uintptr_t address = reinterpret_cast<uintptr_t>(out);
    // Starting at width means that no aligned pixel was found; the test below then takes the Avx2
    // path. The search also ends at width when the row is too short to reach an aligned address.
    uint64_t head = width;
    if (address % K::StreamAlignment == 0)
    {
        head = 0;
        while (head < width && (address + K::PixelBytes * head) % 32)
            ++head;
    }
    if (head < width)
    {
        K::Scalar(out, planes, 0, head);
        uint64_t done = K::template Vector<true>(out, planes, head, width);
        // Non-temporal stores are weakly ordered. The fence makes them visible before any later
        // store, such as one that tells another thread that these rows are done.
        _mm_sfence();
        K::Scalar(out, planes, done, width);
    }
    else
        Avx2<K>(out, planes, width);
}

struct layout_entry
{
    // Indexed by the value of interleave_variant: scalar, avx2, streaming. The scalar entry must
    // be set, because Interleave_Select falls back to it when a vector entry is null.
    interleave_function variants[3];
    uint8_t depth;
    bool alpha;
};

// scalar: the named packer, which is Scalar<K>.
template <class K>
constexpr layout_entry Vectors(interleave_function scalar, uint8_t depth)
{
    // Alpha is fixed at false because the kernels with a Vector loop take three components.
    return {{scalar, Avx2<K>, Streaming<K>}, depth, false};
}

// Indexed by the value of interleave_layout, so the rows must stay in the order of that enum; a
// swapped row would pack pixels in the wrong format without any error.
const layout_entry Layouts[Interleave_LayoutCount] = {
    {{interleave_rgb_8, nullptr, nullptr}, 8, false},
    {{interleave_rgba_8, nullptr, nullptr}, 8, true},
    Vectors<dpx_words10<false>>(interleave_dpx_rgb_10_le, 10),
    Vectors<dpx_words10<true>>(interleave_dpx_rgb_10_be, 10),
    Vectors<words16<3, 4, false>>(interleave_dpx_rgb_12_le, 12),
    Vectors<words16<3, 4, true>>(interleave_dpx_rgb_12_be, 12),
    Vectors<words16<3, 0, false>>(interleave_rgb_16_le, 16),
    Vectors<words16<3, 0, true>>(interleave_rgb_16_be, 16),
    {{interleave_dpx_rgba_12_le, nullptr, nullptr}, 12, true},
    {{interleave_dpx_rgba_12_be, nullptr, nullptr}, 12, true},
    {{interleave_rgba_16_le, nullptr, nullptr}, 16, true},
    {{interleave_rgba_16_be, nullptr, nullptr}, 16, true},
    {{interleave_tiff_rgb_12, nullptr, nullptr}, 12, false},
    {{interleave_tiff_rgb_10, nullptr, nullptr}, 10, false},
};

struct select_entry
{
    raw_frame_kind kind;
    uint8_t flavor;
    interleave_layout layout;
};

// Several flavours can share a layout, as 8-bit RGB does for DPX and TIFF. The search stops at the
// first row with the right kind and flavour, so a second row for the same pair would have no
// effect.
const select_entry Choices[] = {
    {RawFrame_DPX, dpx::Raw_RGB_8, interleave_layout::rgb_8},
    {RawFrame_DPX, dpx::Raw_RGB_10_FilledA_LE, interleave_layout::dpx_rgb_10_le},
    {RawFrame_DPX, dpx::Raw_RGB_10_FilledA_BE, interleave_layout::dpx_rgb_10_be},
    {RawFrame_DPX, dpx::Raw_RGB_12_FilledA_LE, interleave_layout::dpx_rgb_12_le},
    {RawFrame_DPX, dpx::Raw_RGB_12_FilledA_BE, interleave_layout::dpx_rgb_12_be},
    {RawFrame_DPX, dpx::Raw_RGB_16_LE, interleave_layout::rgb_16_le},
    {RawFrame_DPX, dpx::Raw_RGB_16_BE, interleave_layout::rgb_16_be},
    {RawFrame_DPX, dpx::Raw_RGBA_8, interleave_layout::rgba_8},
    {RawFrame_DPX, dpx::Raw_RGBA_12_FilledA_LE, interleave_layout::dpx_rgba_12_le},
    {RawFrame_DPX, dpx::Raw_RGBA_12_FilledA_BE, interleave_layout::dpx_rgba_12_be},
    {RawFrame_DPX, dpx::Raw_RGBA_16_LE, interleave_layout::rgba_16_le},
    {RawFrame_DPX, dpx::Raw_RGBA_16_BE, interleave_layout::rgba_16_be},
    {RawFrame_TIFF, tiff::Raw_RGB_8, interleave_layout::rgb_8},
    {RawFrame_TIFF, tiff::Raw_RGB_16_LE, interleave_layout::rgb_16_le},
    {RawFrame_TIFF, tiff::Raw_RGB_16_BE, interleave_layout::rgb_16_be},
    {RawFrame_TIFF, tiff::Raw_RGBA_8, interleave_layout::rgba_8},
    {RawFrame_TIFF, tiff::Raw_RGBA_16_LE, interleave_layout::rgba_16_le},
    {RawFrame_TIFF, tiff::Raw_RGB_12, interleave_layout::tiff_rgb_12},
    {RawFrame_TIFF, tiff::Raw_RGB_10, interleave_layout::tiff_rgb_10},
};

} // namespace

void interleave_rgb_8(uint8_t* out, const void* const* planes, uint64_t width)
{
    bytes8<3>::Scalar(out, planes, 0, width);
}
void interleave_rgba_8(uint8_t* out, const void* const* planes, uint64_t width)
{
    bytes8<4>::Scalar(out, planes, 0, width);
}
void interleave_dpx_rgb_10_le(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<dpx_words10<false>>(out, planes, width);
}
void interleave_dpx_rgb_10_be(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<dpx_words10<true>>(out, planes, width);
}
// The sample 0xABC becomes the word 0xABC0, stored as the bytes C0 AB; the big-endian twin stores
// AB C0.
void interleave_dpx_rgb_12_le(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<3, 4, false>>(out, planes, width);
}
void interleave_dpx_rgb_12_be(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<3, 4, true>>(out, planes, width);
}
void interleave_dpx_rgba_12_le(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<4, 4, false>>(out, planes, width);
}
void interleave_dpx_rgba_12_be(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<4, 4, true>>(out, planes, width);
}
void interleave_rgb_16_le(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<3, 0, false>>(out, planes, width);
}
void interleave_rgb_16_be(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<3, 0, true>>(out, planes, width);
}
void interleave_rgba_16_le(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<4, 0, false>>(out, planes, width);
}
void interleave_rgba_16_be(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<words16<4, 0, true>>(out, planes, width);
}
void interleave_tiff_rgb_12(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<tiff_bits12>(out, planes, width);
}
void interleave_tiff_rgb_10(uint8_t* out, const void* const* planes, uint64_t width)
{
    Scalar<tiff_bits10>(out, planes, width);
}

// Does not look at the CPU: before calling an avx2 or streaming packer, the caller must know that
// AVX2 is there. Neither index is range checked.
interleave_function Interleave_Get(interleave_layout layout, interleave_variant variant)
{
    return Layouts[size_t(layout)].variants[size_t(variant)];
}

uint64_t Interleave_Depth(interleave_layout layout)
{
    return Layouts[size_t(layout)].depth;
}

bool Interleave_Alpha(interleave_layout layout)
{
    return Layouts[size_t(layout)].alpha;
}

interleave_variant Interleave_Variant(uint64_t plane_bytes)
{
    if (!Avx2_IsSupported())
        return interleave_variant::scalar;
    // The limit is 32 MiB less one byte. At 4 bytes per pixel, 3840 x 2160 takes 33,177,600 bytes
    // and stays with avx2, while 4096 x 2160 takes 35,389,440 and gets streaming.
    return plane_bytes > 0x1FFFFFF ? interleave_variant::streaming : interleave_variant::avx2;
}

interleave_function Interleave_Select(const raw_frame* frame, uint64_t depth, bool alpha)
{
    const raw_frame::plane* plane = frame ? frame->Plane(0) : nullptr;
    if (!plane)
        return nullptr;
    // The packers write rows top-down; a bottom-up DPX frame goes through
    // the transforms, which place every line.
    if (frame->Kind == RawFrame_DPX && (frame->Flavor & dpx::Flag_VFlip))
        return nullptr;
    for (const select_entry& choice : Choices)
    {
        // Only the low byte of Flavor is compared, so bits above it do not affect the match.
        if (choice.kind != frame->Kind || choice.flavor != (frame->Flavor & 0xFF))
            continue;
        const layout_entry& entry = Layouts[size_t(choice.layout)];
        // A known flavour whose picture has another depth or alpha ends the search: packing it
        // would shift samples wrongly or lose a component.
        if (entry.depth != depth || entry.alpha != alpha)
            return nullptr;
        // The size is that of the whole plane, not of a row, so all rows of a frame get the same
        // variant.
        interleave_function vector = entry.variants[size_t(Interleave_Variant(plane->Buffer().Size()))];
        return vector ? vector : entry.variants[0];
    }
    return nullptr;
}
