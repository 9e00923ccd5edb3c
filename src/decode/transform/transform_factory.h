// Chooses the pixel transform of one rectangle of a frame from the frame's
// kind and flavour row and the stream's colour kind.
#pragma once

#include "decode/transform/transform_base.h"

#include <cstdint>
#include <memory>
#include <optional>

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

// Whether Transform_Create has a class for this frame and colour kind; the
// frame must already be laid out (its planes exist and are not empty).
bool Transform_IsSupported(const raw_frame* frame, int colour_kind);

// The stream the transform of a layout reads: its colour kind and the sample
// depth it is coded with (bits_per_raw_sample). That depth is the flavour
// row's own, except for the TIFF layouts whose samples are narrower than a
// byte: they are restored from 8-bit streams (RGB streams for the grey 2 and
// 4-bit ones, whose sample is the decoded green). Known from the kind and
// flavour row alone, before the decoders lay the frame's planes out; none
// for a kind or row without a transform (Transform_Create then gives
// transform_null for either colour kind).
struct transform_stream
{
    int colour_kind;
    uint32_t coded_bits;
};
std::optional<transform_stream> Transform_Stream(raw_frame_kind kind, uint64_t flavor);
