/*
 * Defaults for wrappers that override only one delivery path: Process and OutOfBand report
 * failure, and Decode fails the frame at once.
 */
#include "matroska/base_wrapper.h"

#include "matroska/output_item.h"

bool base_wrapper::Process(const uint8_t* /*data*/, size_t /*size*/, data_holder* /*holder*/)
{
    return true;
}

bool base_wrapper::OutOfBand(const uint8_t* /*data*/, size_t /*size*/)
{
    return true;
}

void audio_wrapper::SetSampleFormat(uint8_t bit_depth_, uint8_t sign, bool big_endian)
{
    bit_depth = bit_depth_;
    // Signed 16-bit little endian gives 0: above 8 bits the sign code is dropped.
    if (sign == 2)
        format_code = 1;
    else if (bit_depth_ <= 8)
        format_code = sign;
    else
        format_code = big_endian;
}

void base_wrapper::Decode(const uint8_t* /*data*/, size_t /*size*/, data_holder* /*holder*/, raw_frame* /*frame*/, output_item* user)
{
    if (sink)
        sink->FrameReady(user, true);
}
