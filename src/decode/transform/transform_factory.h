// Chooses the pixel transform of one rectangle of a frame from the frame's
// kind and flavour row and the stream's colour kind.
#pragma once

#include "decode/transform/transform_base.h"

#include <memory>

// Colour kind of the decoded lines.
enum transform_colour : int
{
    Transform_Rct = 0,         // RGB stream in reversible colour transform form
    Transform_Passthrough = 1, // YCbCr stream written unchanged
};

// Never null. A combination outside the table gives transform_null, whose
// Failed() is true: the decoder must then fail the frame (the restored file
// would otherwise keep whatever the planes held). bits (the stream's
// bits_per_raw_sample) is not used. Allocation failures propagate.
std::unique_ptr<transform_base> Transform_Create(raw_frame* frame, int colour_kind, uint64_t bits, uint64_t x, uint64_t y, uint64_t w,
                                                 uint64_t h);

// Whether Transform_Create has a class for this frame and colour kind.
bool Transform_IsSupported(const raw_frame* frame, int colour_kind);
