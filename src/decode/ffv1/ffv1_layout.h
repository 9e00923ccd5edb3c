// Whether an FFV1 stream is one the pixel transform of a raw frame's layout
// reads: its colour space, planes and bit depth. A stream that is not (chroma
// planes into a luma layout, no alpha into an RGBA layout, another depth)
// cannot be restored into it: its frames fail instead of being written partly
// or wrongly. Only the frame's kind and flavour are read, so the decoders ask
// before they lay the frame's planes out.
#pragma once

#include "core/raw_frame.h"
#include "decode/ffv1/parameters.h"

// Frames of a kind without a file layout (audio, FFV1 planes) always fit:
// their owner supplies the transforms.
bool Ffv1_LayoutFits(const raw_frame& frame, const ffv1_parameters& parameters);
