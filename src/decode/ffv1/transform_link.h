// How the FFV1 decoder reaches the pixel transforms: the frame decoder holds
// the factory as a pointer, Transform_Create unless its owner (a test, a tool)
// supplies transforms of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/transform/transform_factory.h"

using transform_create_function = std::unique_ptr<transform_base> (*)(raw_frame* frame, int colour_kind, uint64_t bits, uint64_t x,
                                                                      uint64_t y, uint64_t w, uint64_t h);
