// The raw-frame layouts per format: the plane of a frame laid out as the
// payload of the file to restore (DPX, TIFF and PSD, OpenEXR, AVI v210), from
// the readers' flavour tables. The plane's bytes are the payload itself; the
// readers cut out exactly that many bytes, so the readers, the pixel
// transforms and the frame writer agree through these layouts.
//
// raw_frame itself knows no format: the decoders call RawFrame_Create where a
// frame needs its planes (the own FFV1 decoder on every frame, the libavcodec
// path before packing a picture).
#pragma once

#include "core/raw_frame.h"

// Builds or keeps the planes of a frame for a decoded picture of that width
// and height, from the frame's kind and flavour and the flags word (slices
// per line for the DPX, TIFF and AVI seams; colour spaces above 1 get no
// plane). Existing planes stay when plane 0 already has that width and line
// count (TIFF: the height times the planes of the flavour) and a compatible
// slices-per-line count (0, the requested one, or a request of 1); planes are
// not cleared between frames. A kind or flavour row without a layout leaves
// the frame without planes. Allocation failures (std::bad_alloc, also for
// geometries that overflow) propagate.
void RawFrame_Create(raw_frame& frame, uint64_t width, uint64_t height, raw_frame_create_flags flags);

// Bytes of the payload RawFrame_Create lays out for a frame of that kind,
// flavour word, width and height (the plane's buffer), computed without
// allocating it: 0 when the kind or flavour row has no layout, all ones when
// the size does not fit 64 bits.
uint64_t RawFrame_PayloadSize(raw_frame_kind kind, uint64_t flavor, uint64_t width, uint64_t height);
// The largest of those over every picture layout (DPX, TIFF and PSD,
// OpenEXR) and flavour: the most a picture of that width and height takes in
// a file that a picture reader accepts.
uint64_t RawFrame_PayloadSize_Max(uint64_t width, uint64_t height);
