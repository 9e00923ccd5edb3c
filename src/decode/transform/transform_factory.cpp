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

using maker = std::unique_ptr<transform_base> (*)(raw_frame*, uint64_t, uint64_t, uint64_t, uint64_t);

template <class T>
std::unique_ptr<transform_base> Make(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    return std::make_unique<T>(frame, x, y, w, h);
}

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

maker Find(const raw_frame* frame, int colour_kind, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    if (!frame || (colour_kind != R && colour_kind != P))
        return nullptr;
    // The DPX bottom-up and alternate end-of-line bits above the row do not
    // take part.
    uint64_t row = frame->Flavor & 0xFF;
    const entry* e = nullptr;
    switch (frame->Kind)
    {
    case RawFrame_DPX:
        e = Row(Dpx, row);
        break;
    case RawFrame_TIFF:
        e = Row(Tiff, row);
        break;
    case RawFrame_EXR:
        e = Row(Exr, row);
        break;
    case RawFrame_AVI:
        e = Row(Avi, row);
        break;
    default:
        break;
    }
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
        height /= tiff::PlaneCount(row);
    if (x > p->Width() || w > p->Width() - x || y > height || h > height - y)
        return nullptr;
    return e->make;
}

} // namespace

std::unique_ptr<transform_base> Transform_Create(raw_frame* frame, int colour_kind, uint64_t, uint64_t x, uint64_t y, uint64_t w,
                                                 uint64_t h)
{
    maker make = Find(frame, colour_kind, x, y, w, h);
    if (!make)
        return std::make_unique<transform_null>();
    return make(frame, x, y, w, h);
}

bool Transform_IsSupported(const raw_frame* frame, int colour_kind)
{
    return Find(frame, colour_kind, 0, 0, 0, 0) != nullptr;
}
