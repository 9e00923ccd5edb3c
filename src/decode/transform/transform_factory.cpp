#include "decode/transform/transform_factory.h"

#include "decode/transform/transform_dpx_rct.h"
#include "decode/transform/transform_tiff.h"
#include "decode/transform/transform_v210.h"

namespace
{

using maker = std::unique_ptr<transform_base> (*)(raw_frame*, uint64_t, uint64_t, uint64_t, uint64_t);

template <class T>
std::unique_ptr<transform_base> Make(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    return std::make_unique<T>(frame, x, y, w, h);
}

struct entry
{
    int colour_kind;
    maker make;
};

constexpr int R = Transform_Rct;
constexpr int P = Transform_Passthrough;

const entry Dpx[] = {
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_8>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_LE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_BE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_LE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_12_Packed_BE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_BE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_16_LE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGB_16_BE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_8>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_10_FilledA<false>>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_10_FilledA<true>>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_LE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_12_Packed_BE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_BE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_16_LE>},
    {R, Make<transform_jpeg2000rct_dpx_Raw_RGBA_16_BE>},
    {P, Make<transform_passthrough_dpx_Raw_Y_8>},
    {P, Make<transform_passthrough_dpx_Raw_Y_10_FilledX_BE<2>>},
    {P, Make<transform_passthrough_dpx_Raw_Y_10_FilledX_BE<0>>},
    {P, Make<transform_passthrough_dpx_Raw_Y_12_Packed_BE>},
    {P, Make<transform_passthrough_dpx_Raw_Y_16_LE>},
    {P, Make<transform_passthrough_dpx_Raw_Y_16_BE>},
};

const entry Tiff[] = {
    {R, Make<transform_jpeg2000rct_tiff_Raw_RGB_8_U>},
    {R, Make<transform_jpeg2000rct_tiff_Raw_RGB_16_U_LE>},
    {R, Make<transform_jpeg2000rct_tiff_Raw_RGB_16_U_BE>},
    {R, Make<transform_jpeg2000rct_tiff_Raw_RGBA_8_U>},
    {R, Make<transform_jpeg2000rct_tiff_Raw_RGBA_16_U_LE>},
    {P, Make<transform_passthrough_tiff_Raw_Y_8_U>},
    {P, Make<transform_passthrough_tiff_Raw_Y_16_U_LE>},
    {P, Make<transform_passthrough_tiff_Raw_Y_16_U_BE>},
    {R, Make<transform_jpeg2000rct_tiff_Raw_RGB_12_U>},
    {P, Make<transform_passthrough_tiff_Raw_Y_12_U>},
    {P, Make<transform_passthrough_tiff_Raw_Y_10_U>},
    {R, Make<transform_jpeg2000rct_tiff_Raw_RGB_10_U>},
    {P, Make<transform_passthrough_tiff_generic<14, 14>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<14, 14, 3, false, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 2, 1, false, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 4, 1, false, false>>},
    {P, Make<transform_passthrough_tiff_generic<8, 6>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 2, 3, false, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 4, 3, false, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 6, 3, false, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 8, 3, true, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<16, 16, 3, true, true>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<16, 16, 3, true, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<10, 10, 3, true, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<12, 12, 3, true, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<14, 14, 3, true, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 2, 3, true, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 4, 3, true, false>>},
    {R, Make<transform_jpeg2000rct_tiff_generic<8, 6, 3, true, false>>},
};

const entry Exr[] = {{R, Make<transform_jpeg2000rct_exr_Raw_RGB_16>}};
const entry Avi[] = {{P, Make<transform_passthrough_avi_v210>}};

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
    // be written (the planar TIFF rows stack three colour planes).
    uint64_t height = p->Height();
    if (frame->Kind == RawFrame_TIFF && row >= 20)
        height /= 3;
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
