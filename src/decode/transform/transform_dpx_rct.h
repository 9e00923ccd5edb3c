// The sixteen DPX layouts of RGB and RGBA streams (flavour rows 0 to 15):
// the inverse reversible colour transform written straight into the file's
// pixel layout. Rows with one pixel per block go through transform_dpx_pixels,
// the packed and filled word rows (4, 9, 10, 12) through transform_dpx_stream.
#pragma once

#include "decode/transform/transform_dpx_stream.h"
#include "decode/transform/transform_pixels.h"


// Offsets 2^n of the coded depth; green and blue exchanged at 10 and 12 bits
// without alpha.
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGB_8, transform_dpx_pixels<source_rct<8, false, false>, store_bytes<3>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_LE, transform_dpx_pixels<source_rct<10, true, false>, store_word10<false>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGB_10_FilledA_BE, transform_dpx_pixels<source_rct<10, true, false>, store_word10<true>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_LE, transform_dpx_pixels<source_rct<12, true, false>, store_values16<3, 4, false>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGB_12_FilledA_BE, transform_dpx_pixels<source_rct<12, true, false>, store_values16<3, 4, true>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGB_16_LE, transform_dpx_pixels<source_rct<16, false, false>, store_values16<3, 0, false>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGB_16_BE, transform_dpx_pixels<source_rct<16, false, false>, store_values16<3, 0, true>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGBA_8, transform_dpx_pixels<source_rct<8, false, true>, store_bytes<4>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_LE, transform_dpx_pixels<source_rct<12, false, true>, store_values16<4, 4, false>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGBA_12_FilledA_BE, transform_dpx_pixels<source_rct<12, false, true>, store_values16<4, 4, true>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGBA_16_LE, transform_dpx_pixels<source_rct<16, false, true>, store_values16<4, 0, false>>)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_dpx_Raw_RGBA_16_BE, transform_dpx_pixels<source_rct<16, false, true>, store_values16<4, 0, true>>)

// Luma passthrough (YCbCr streams whose luma lines are the file's samples).
INKWASHED_TRANSFORM_CLASS(transform_passthrough_dpx_Raw_Y_8, transform_dpx_pixels<source_luma, store_bytes<1>>)
INKWASHED_TRANSFORM_CLASS(transform_passthrough_dpx_Raw_Y_16_LE, transform_dpx_pixels<source_luma, store_values16<1, 0, false>>)
INKWASHED_TRANSFORM_CLASS(transform_passthrough_dpx_Raw_Y_16_BE, transform_dpx_pixels<source_luma, store_values16<1, 0, true>>)

// TIFF chunky 8 and 16-bit layouts are those of DPX.
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_tiff_Raw_RGB_8_U, transform_jpeg2000rct_dpx_Raw_RGB_8)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_tiff_Raw_RGB_16_U_LE, transform_jpeg2000rct_dpx_Raw_RGB_16_LE)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_tiff_Raw_RGB_16_U_BE, transform_jpeg2000rct_dpx_Raw_RGB_16_BE)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_tiff_Raw_RGBA_8_U, transform_jpeg2000rct_dpx_Raw_RGBA_8)
INKWASHED_TRANSFORM_CLASS(transform_jpeg2000rct_tiff_Raw_RGBA_16_U_LE, transform_jpeg2000rct_dpx_Raw_RGBA_16_LE)
INKWASHED_TRANSFORM_CLASS(transform_passthrough_tiff_Raw_Y_8_U, transform_passthrough_dpx_Raw_Y_8)
INKWASHED_TRANSFORM_CLASS(transform_passthrough_tiff_Raw_Y_16_U_LE, transform_passthrough_dpx_Raw_Y_16_LE)
INKWASHED_TRANSFORM_CLASS(transform_passthrough_tiff_Raw_Y_16_U_BE, transform_passthrough_dpx_Raw_Y_16_BE)
