// Whether an FFV1 stream carries what a raw frame's layout holds: the same
// colour space, planes and bit depth. A stream that does not (chroma planes
// into a luma layout, no alpha into an RGBA layout, another depth) cannot be
// restored into it: its frames fail instead of being written partly.
#pragma once

#include "core/raw_frame.h"
#include "decode/ffv1/parameters.h"

// Frames of a kind without a file layout (audio, FFV1 planes) always fit:
// their owner supplies the transforms.
bool Ffv1_LayoutFits(const raw_frame& frame, const ffv1_parameters& parameters);
