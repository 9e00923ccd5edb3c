#include "decode/transform/transform_factory.h"

#include "decode/transform/transform_dpx_rct.h"
#include "decode/transform/transform_tiff.h"
#include "decode/transform/transform_v210.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/tiff.h"

#include <iterator>

namespace
{

template <class T>
std::unique_ptr<transform_base> New(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    return std::make_unique<T>(frame, x, y, w, h);
}

// The depth of the stream a class reads when the class fixes it (the generic
// TIFF writers, whose samples may be narrower than the coded ones), else 0:
// the flavour row's own depth.
template <class T>
constexpr uint32_t CodedBits()
{
    if constexpr (requires { T::CodedBits; })
        return T::CodedBits;
    else
        return 0;
}

struct maker
{
    std::unique_ptr<transform_base> (*make)(raw_frame*, uint64_t, uint64_t, uint64_t, uint64_t);
    uint32_t coded_bits;
};

template <class T>
constexpr maker Make{New<T>, CodedBits<T>()};

// The transform class of one flavour row and the colour kind of the streams
// it takes. The tables below hold one entry per row of the format's flavour
// table, in its order: each names its row, and a static_assert ties the
// table's length and order to the flavour enumeration.
struct entry
{
    uint8_t flavor;
    int colour_kind;
    maker make;
};

template <size_t N>
constexpr bool InFlavorOrder(const entry (&table)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (table[i].flavor != i)
            return false;
    return true;
}

constexpr int R = Transform_Rct;
constexpr int P = Transform_Passthrough;

constexpr entry Dpx[] = {
    {dpx::Raw_RGB_8, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_8>},
    {dpx::Raw_RGB_10_FilledA_LE, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_LE>},
    {dpx::Raw_RGB_10_FilledA_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_BE>},
    {dpx::Raw_RGB_12_FilledA_LE, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_LE>},
    {dpx::Raw_RGB_12_Packed_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_12_Packed_BE>},
    {dpx::Raw_RGB_12_FilledA_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_BE>},
    {dpx::Raw_RGB_16_LE, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_16_LE>},
    {dpx::Raw_RGB_16_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGB_16_BE>},
    {dpx::Raw_RGBA_8, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_8>},
    {dpx::Raw_RGBA_10_FilledA_LE, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_10_FilledA<false>>},
    {dpx::Raw_RGBA_10_FilledA_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_10_FilledA<true>>},
    {dpx::Raw_RGBA_12_FilledA_LE, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_LE>},
    {dpx::Raw_RGBA_12_Packed_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_12_Packed_BE>},
    {dpx::Raw_RGBA_12_FilledA_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_BE>},
    {dpx::Raw_RGBA_16_LE, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_16_LE>},
    {dpx::Raw_RGBA_16_BE, R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_16_BE>},
    {dpx::Raw_Y_8, P, Make<transform_passthrough_dpx_Raw_Y_8>},
    {dpx::Raw_Y_10_FilledA_BE, P, Make<transform_passthrough_dpx_Raw_Y_10_FilledX_BE<2>>},
    {dpx::Raw_Y_10_FilledB_BE, P, Make<transform_passthrough_dpx_Raw_Y_10_FilledX_BE<0>>},
    {dpx::Raw_Y_12_Packed_BE, P, Make<transform_passthrough_dpx_Raw_Y_12_Packed_BE>},
    {dpx::Raw_Y_16_LE, P, Make<transform_passthrough_dpx_Raw_Y_16_LE>},
    {dpx::Raw_Y_16_BE, P, Make<transform_passthrough_dpx_Raw_Y_16_BE>},
};

constexpr entry Tiff[] = {
    {tiff::Raw_RGB_8, R, Make<transform_jpeg2000rct_tiff_Raw_RGB_8_U>},
    {tiff::Raw_RGB_16_LE, R, Make<transform_jpeg2000rct_tiff_Raw_RGB_16_U_LE>},
    {tiff::Raw_RGB_16_BE, R, Make<transform_jpeg2000rct_tiff_Raw_RGB_16_U_BE>},
    {tiff::Raw_RGBA_8, R, Make<transform_jpeg2000rct_tiff_Raw_RGBA_8_U>},
    {tiff::Raw_RGBA_16_LE, R, Make<transform_jpeg2000rct_tiff_Raw_RGBA_16_U_LE>},
    {tiff::Raw_Y_8, P, Make<transform_passthrough_tiff_Raw_Y_8_U>},
    {tiff::Raw_Y_16_LE, P, Make<transform_passthrough_tiff_Raw_Y_16_U_LE>},
    {tiff::Raw_Y_16_BE, P, Make<transform_passthrough_tiff_Raw_Y_16_U_BE>},
    {tiff::Raw_RGB_12, R, Make<transform_jpeg2000rct_tiff_Raw_RGB_12_U>},
    {tiff::Raw_Y_12, P, Make<transform_passthrough_tiff_Raw_Y_12_U>},
    {tiff::Raw_Y_10, P, Make<transform_passthrough_tiff_Raw_Y_10_U>},
    {tiff::Raw_RGB_10, R, Make<transform_jpeg2000rct_tiff_Raw_RGB_10_U>},
    {tiff::Raw_Y_14, P, Make<transform_passthrough_tiff_generic<14, 14>>},
    {tiff::Raw_RGB_14, R, Make<transform_jpeg2000rct_tiff_generic<14, 14, 3, false, false>>},
    {tiff::Raw_Y_2, R, Make<transform_jpeg2000rct_tiff_generic<8, 2, 1, false, false>>},
    {tiff::Raw_Y_4, R, Make<transform_jpeg2000rct_tiff_generic<8, 4, 1, false, false>>},
    {tiff::Raw_Y_6, P, Make<transform_passthrough_tiff_generic<8, 6>>},
    {tiff::Raw_RGB_2, R, Make<transform_jpeg2000rct_tiff_generic<8, 2, 3, false, false>>},
    {tiff::Raw_RGB_4, R, Make<transform_jpeg2000rct_tiff_generic<8, 4, 3, false, false>>},
    {tiff::Raw_RGB_6, R, Make<transform_jpeg2000rct_tiff_generic<8, 6, 3, false, false>>},
    {tiff::Raw_RGB_8_Planar, R, Make<transform_jpeg2000rct_tiff_generic<8, 8, 3, true, false>>},
    {tiff::Raw_RGB_16_LE_Planar, R, Make<transform_jpeg2000rct_tiff_generic<16, 16, 3, true, true>>},
    {tiff::Raw_RGB_16_BE_Planar, R, Make<transform_jpeg2000rct_tiff_generic<16, 16, 3, true, false>>},
    {tiff::Raw_RGB_10_Planar, R, Make<transform_jpeg2000rct_tiff_generic<10, 10, 3, true, false>>},
    {tiff::Raw_RGB_12_Planar, R, Make<transform_jpeg2000rct_tiff_generic<12, 12, 3, true, false>>},
    {tiff::Raw_RGB_14_Planar, R, Make<transform_jpeg2000rct_tiff_generic<14, 14, 3, true, false>>},
    {tiff::Raw_RGB_2_Planar, R, Make<transform_jpeg2000rct_tiff_generic<8, 2, 3, true, false>>},
    {tiff::Raw_RGB_4_Planar, R, Make<transform_jpeg2000rct_tiff_generic<8, 4, 3, true, false>>},
    {tiff::Raw_RGB_6_Planar, R, Make<transform_jpeg2000rct_tiff_generic<8, 6, 3, true, false>>},
};

constexpr entry Exr[] = {{exr::Raw_RGB_16_Float, R, Make<transform_jpeg2000rct_exr_Raw_RGB_16>}};
constexpr entry Avi[] = {{avi::Raw_YUV_422_10_v210, P, Make<transform_passthrough_avi_v210>}};

static_assert(std::size(Dpx) == dpx::Flavor_Max && InFlavorOrder(Dpx), "one DPX transform per flavour row, in row order");
static_assert(std::size(Tiff) == tiff::Flavor_Max && InFlavorOrder(Tiff), "one TIFF transform per flavour row, in row order");
static_assert(std::size(Exr) == exr::Flavor_Max && InFlavorOrder(Exr), "one OpenEXR transform per flavour row, in row order");
static_assert(std::size(Avi) == avi::Flavor_Max && InFlavorOrder(Avi), "one AVI transform per flavour row, in row order");

template <size_t N>
const entry* Row(const entry (&table)[N], uint64_t row)
{
    return row < N ? &table[row] : nullptr;
}

// The table entry of a kind and flavour row, whatever the colour kind. The
// DPX bottom-up and alternate end-of-line bits above the row do not take
// part.
const entry* Entry(raw_frame_kind kind, uint64_t flavor)
{
    const uint64_t row = flavor & 0xFF;
    switch (kind)
    {
    case RawFrame_DPX:
        return Row(Dpx, row);
    case RawFrame_TIFF:
        return Row(Tiff, row);
    case RawFrame_EXR:
        return Row(Exr, row);
    case RawFrame_AVI:
        return Row(Avi, row);
    default:
        return nullptr;
    }
}

// The depth of a row of the flavour tables (the row is inside the table: the
// class tables hold one entry per row).
uint32_t RowBits(raw_frame_kind kind, uint64_t row)
{
    switch (kind)
    {
    case RawFrame_DPX:
        return dpx::Flavors[row].BitDepth;
    case RawFrame_TIFF:
        return tiff::Flavors[row].BitDepth;
    case RawFrame_EXR:
        return exr::Flavors[row].BitDepth;
    case RawFrame_AVI:
        return avi::Flavors[row].BitDepth;
    default:
        return 0;
    }
}

const maker* Find(const raw_frame* frame, int colour_kind, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    if (!frame || (colour_kind != R && colour_kind != P))
        return nullptr;
    const entry* e = Entry(frame->Kind, frame->Flavor);
    if (!e || e->colour_kind != colour_kind)
        return nullptr;
    // A frame whose planes were not laid out (a plane-set selector outside the
    // layouts) has nothing to write into.
    raw_frame::plane* p = frame->Plane(0);
    if (!p || p->Buffer().Empty())
        return nullptr;
    // Nor may a rectangle outside the picture the planes were laid out for
    // be written (the planar TIFF rows stack their component planes).
    uint64_t height = p->Height();
    if (frame->Kind == RawFrame_TIFF)
        height /= tiff::PlaneCount(frame->Flavor);
    if (x > p->Width() || w > p->Width() - x || y > height || h > height - y)
        return nullptr;
    return &e->make;
}

} // namespace

std::unique_ptr<transform_base> Transform_Create(raw_frame* frame, int colour_kind, uint64_t, uint64_t x, uint64_t y, uint64_t w,
                                                 uint64_t h)
{
    const maker* m = Find(frame, colour_kind, x, y, w, h);
    if (!m)
        return std::make_unique<transform_null>();
    return m->make(frame, x, y, w, h);
}

bool Transform_IsSupported(const raw_frame* frame, int colour_kind)
{
    return Find(frame, colour_kind, 0, 0, 0, 0) != nullptr;
}

std::optional<transform_stream> Transform_Stream(raw_frame_kind kind, uint64_t flavor)
{
    const entry* e = Entry(kind, flavor);
    if (!e)
        return std::nullopt;
    const uint32_t bits = e->make.coded_bits ? e->make.coded_bits : RowBits(kind, e->flavor);
    return transform_stream{e->colour_kind, bits};
}
